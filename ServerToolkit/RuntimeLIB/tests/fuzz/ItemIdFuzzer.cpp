// libFuzzer target: item IDs, branch paths and browse filters as a client
// sends them, against a small tree (Device1.Folder.Value, Device1.Both as a
// branch and a leaf, Device1.Tank#3, Dev.1 at the root). The input is
// UTF-16LE: up to the first line break the item ID or path, after it the
// filter, also matched by itself as a name and against the tree's names.
// Every position and string handed out is given back. The item ID is also
// resolved in a memory address space (ItemIdResolutionSupport.h) through
// its direct walk and through its operations, which must answer alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ServerToolkit/RuntimeLIB/addressspace/WildcardMatch.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ItemIdResolutionSupport.h"

namespace {

struct CTree {
    CTree()
    {
        auto device = test::AddFolder(tree->Root(), u"Device1");
        auto folder = test::AddFolder(device, u"Folder");
        test::AddLeaf(folder, u"Value");
        auto both = test::AddFolder(device, u"Both");
        test::AddLeaf(both, u"Inner");
        test::AddLeaf(device, u"Both");
        test::AddLeaf(device, u"Tank#3");
        test::AddLeaf(tree->Root(), u"Dev.1");
    }
    CComPtr<IOPCTKAddressSpace> space = test::Make<test::CTestAddressSpace, IOPCTKAddressSpace>();
    test::CTestAddressSpace* tree = static_cast<test::CTestAddressSpace*>(space.p);
};

void ReleasePositions(IOPCTKAddressSpace* space, DWORD count, COPCBranchPos** list, COPCLeafPos* leaf)
{
    if (leaf) space->ReleaseLeafPos(leaf);
    for (DWORD i = count; i > 0; --i) space->ReleaseBranchPos(list[i - 1]);
    CoTaskMemFree(list);
}

void Resolve(IOPCTKAddressSpace* space, const std::u16string& itemId)
{
    LPWSTR leafItemId = nullptr;
    DWORD propertyId = 0;
    if (SUCCEEDED(space->NormalizeItemID(itemId.c_str(), &leafItemId, &propertyId))) {
        // The leaf's own ID names the same leaf again.
        LPWSTR again = nullptr;
        DWORD againProperty = 0;
        if (FAILED(space->NormalizeItemID(leafItemId, &again, &againProperty)) || againProperty != 0 ||
            std::u16string(again) != leafItemId)
            std::abort();
        CoTaskMemFree(again);
    }
    CoTaskMemFree(leafItemId);

    DWORD count = 0;
    COPCBranchPos** list = nullptr;
    COPCLeafPos* leaf = nullptr;
    if (SUCCEEDED(space->ResolveItemID(itemId.c_str(), &count, &list, &leaf))) {
        LPWSTR text = nullptr;
        space->GetLeafItemID(nullptr, leaf, &text);
        CoTaskMemFree(text);
        VARIANT value;
        VariantInit(&value);
        DWORD id = 0;
        for (int i = 0; i < 64 && space->GetNextPropertyID(leaf, id, &id) == S_OK && id != 0; ++i) {
            space->GetPropertyValue(leaf, id, 0, &value);
            VariantClear(&value);
        }
    }
    ReleasePositions(space, count, list, leaf);

    count = 0;
    list = nullptr;
    if (SUCCEEDED(space->ResolveBranchPath(itemId.c_str(), &count, &list))) {
        LPWSTR text = nullptr;
        if (count) space->GetBranchItemID(nullptr, list[count - 1], &text);
        CoTaskMemFree(text);
    }
    ReleasePositions(space, count, list, nullptr);

    DWORD propertyIds[] = {1, 2, 100, 5000};
    LPWSTR* itemIds = nullptr;
    HRESULT* errors = nullptr;
    if (SUCCEEDED(
            space->LookupItemIDs(itemId.c_str(), DWORD(std::size(propertyIds)), propertyIds, &itemIds, &errors))) {
        for (DWORD i = 0; i < std::size(propertyIds); ++i) CoTaskMemFree(itemIds[i]);
        CoTaskMemFree(itemIds);
        CoTaskMemFree(errors);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CTree tree;
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
    const size_t lineBreak = text.find(u'\n');
    const std::u16string itemId = text.substr(0, lineBreak);
    const std::u16string filter = lineBreak == std::u16string::npos ? std::u16string() : text.substr(lineBreak + 1);

    Resolve(tree.space, itemId);
    static test::CResolutionTree memoryTree;
    if (!(test::ResolvePublicly(memoryTree.object, itemId) ==
          test::ResolveThroughOperations(memoryTree.object, itemId)))
        std::abort();
    for (const char16_t* name : {u"Device1", u"Tank#3", u"Dev.1", u""}) tree.space->MatchFilter(name, filter.c_str());
    WildcardMatch(itemId.c_str(), filter.c_str(), TRUE);
    WildcardMatch(itemId.c_str(), filter.c_str(), FALSE);
    // A text without pattern characters matches itself.
    if (itemId.find_first_of(u"?*#[") == std::u16string::npos && itemId.find(u'\0') == std::u16string::npos &&
        !WildcardMatch(itemId.c_str(), itemId.c_str(), TRUE))
        std::abort();
    return 0;
}
