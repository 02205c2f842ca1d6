// The system clipboard as the document uses it. The application implements
// it over its toolkit's clipboard; tests share one object between two
// documents. User-interface thread only.
#pragma once

#include "platform/com/AtlComPtr.h"
#include "platform/com/ObjIdl.h"

namespace configdoc {

class IClipboard {
public:
    virtual ~IClipboard() = default;
    // Puts the data object on the clipboard, which keeps a reference until
    // other data replace it; false when the clipboard can't be opened.
    virtual bool SetDataObject(IDataObject* data) = 0;
    // What the clipboard holds; null when it is empty or can't be opened.
    virtual CComPtr<IDataObject> GetDataObject() = 0;
};

} // namespace configdoc
