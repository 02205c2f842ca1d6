// What a drop hands a view, without an X drag: the bundle a drag source
// offers, received by a drop target's data object and decoded.
#pragma once

#include <gtest/gtest.h>

#include "configurator/app/views/dragdrop/CDragData.h"

namespace configapp::test {

inline CComPtr<IDataObject> DeliverDrag(IDataObject* source)
{
    CDragDataObject offered(source, {});
    const wxDataFormat bundleFormat(CDragDataObject::BundleName());
    std::vector<BYTE> bundle(offered.GetDataSize(bundleFormat));
    EXPECT_TRUE(offered.GetDataHere(bundleFormat, bundle.data()));
    CDragDataObject received;
    EXPECT_TRUE(received.SetData(bundleFormat, bundle.size(), bundle.data()));
    const auto formats = DecodeDragBundle(received.GetReceived().data(), received.GetReceived().size());
    EXPECT_TRUE(formats);
    return formats ? MakeDropData(*formats) : nullptr;
}

} // namespace configapp::test
