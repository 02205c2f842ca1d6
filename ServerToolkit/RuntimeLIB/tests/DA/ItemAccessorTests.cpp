// The item's accessors answer a null out pointer with E_POINTER, as the
// group's and the alarm evaluator's do, and write through nothing.
#include <functional>

#include "ServerToolkit/RuntimeLIB/DA/COPCItem.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ScannerTestSupport.h"

// A table of calls runs each accessor with a null pointer on one item, and a final call with a
// real pointer shows that the item still answers. The item gets a tag and an ID first, so that it
// is not a bare item that refuses.
TEST(COPCItem, AccessorsAnswerANullOutPointerWithEPointer)
{
    CComObject<COPCItem>* item = nullptr;
    ASSERT_EQ(CComObject<COPCItem>::CreateInstance(&item), S_OK);
    // CreateInstance returns the object without a reference; this pointer takes the first one and
    // frees the item at the end.
    CComPtr<IOPCTKItem> hold(item);
    CComObject<COPCTag>* tag = nullptr;
    ASSERT_EQ(CComObject<COPCTag>::CreateInstance(&tag), S_OK);
    CComPtr<IOPCTKTag> holdTag(tag);
    item->SetTag(holdTag);
    item->SetItemID(u"Device1.Value");

    const struct {
        const char* name;
        // Wrapping the calls in functions without arguments lets accessors with different out
        // types share one table.
        std::function<HRESULT()> call;
    } accessors[] = {
        {"GetServerHandle", [&] { return item->GetServerHandle(nullptr); }},
        {"GetClientHandle", [&] { return item->GetClientHandle(nullptr); }},
        {"GetCanonicalDataType", [&] { return item->GetCanonicalDataType(nullptr); }},
        {"GetRequestedType", [&] { return item->GetRequestedType(nullptr); }},
        {"GetAccessRights", [&] { return item->GetAccessRights(nullptr); }},
        {"GetAccessPath", [&] { return item->GetAccessPath(nullptr); }},
        {"GetEUInfo", [&] { return item->GetEUInfo(nullptr); }},
        {"GetEUSpan", [&] { return item->GetEUSpan(nullptr); }},
        {"GetEUType", [&] { return item->GetEUType(nullptr); }},
        {"GetItemID", [&] { return item->GetItemID(nullptr); }},
        {"GetAttributes", [&] { return item->GetAttributes(nullptr); }},
        {"GetTag", [&] { return item->GetTag(nullptr); }},
        {"GetGroup", [&] { return item->GetGroup(nullptr); }},
        {"GetChangedFlag", [&] { return item->GetChangedFlag(nullptr); }},
        {"GetDeadband", [&] { return item->GetDeadband(nullptr); }},
    };
    for (const auto& a : accessors) {
        // The name tells which accessor failed, as the check below is the same line for all of
        // them.
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.call(), E_POINTER);
    }
    // The same accessors still answer a real pointer.
    OPCHANDLE handle = 1;
    // The handle starts at 1, so reading 0, the handle of an item that was given none, proves that
    // the accessor wrote it.
    EXPECT_EQ(item->GetServerHandle(&handle), S_OK);
    EXPECT_EQ(handle, OPCHANDLE(0));
}
