// The document's clipboard over the desktop's (wxClipboard on GTK).
//
// Putting data: a wxDataObject offers the formats of the document's data
// object by their registered names and renders each one, once, the first
// time another program asks for it. wx deletes it when another owner takes
// the clipboard, which releases the document's data object. A request for
// a format the data object answers but does not offer (the confirmation of
// a completed paste) is served too, though the list of targets never shows
// it, so readers of every target can't send it.
//
// Reading: a data object that asks the desktop's clipboard for its targets
// and their contents, the unlisted ones included (wxClipboard reads only
// listed targets). A request this process serves itself gets no request
// event from GTK: the reader allows the unlisted target before asking.
// The reader is kept until the desktop reports that the clipboard changed
// owner, so the menu states asked on every idle pass cost no round trip.
// User-interface thread only.
#pragma once

#include <optional>

#include "configurator/document/IClipboard.h"

namespace configapp {

class CWxClipboard final : public configdoc::IClipboard {
public:
    bool SetDataObject(IDataObject* data) override;
    CComPtr<IDataObject> GetDataObject() override;

private:
    CComPtr<IDataObject> m_read;      // what the clipboard held when last read
    std::optional<unsigned> m_readAt; // the count of changes then
};

} // namespace configapp
