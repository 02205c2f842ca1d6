// A memory address space whose tree has what item-ID resolution must get
// right (names that differ in case, equal names, a deleted leaf, a leaf and a
// branch of one name, names with characters outside the valid set, a linked
// branch, a branch with a separator of its own, a leaf without a node map,
// a deep chain), and the resolution of one item ID through the direct walk
// and through the operations side by side. Shared by the tests and the
// fuzzer.
#pragma once

#include <memory>
#include <string>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryFolder.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryLeaf.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKRootBranch.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/tests/support/NodeTestSupport.h"

namespace test {

// A folder whose children follow "/" instead of ".".
class CSlashFolder : public COPCMemoryFolder {
public:
    STDMETHOD(GetSeparator)(LPWSTR* separator) override { return StringToCoTaskMem(u"/", separator); }
};

constexpr int kDeepLevels = 60;

struct CResolutionTree {
    CResolutionTree()
    {
        space = Make<COPCMemoryAddressSpace, IOPCTKAddressSpace>(&object);
        object->Initialize();
        CComPtr<IOPCTKRootBranch> rootBranch;
        object->GetRootBranch(&rootBranch);
        CComQIPtr<IOPCTKBranch> root(rootBranch.p);
        auto device = AddNode<COPCMemoryFolder, IOPCTKBranch>(root, u"Device1");
        auto folder = AddNode<COPCMemoryFolder, IOPCTKBranch>(device, u"Folder");
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(folder, u"Value");
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(folder, u"Pump (2) - A_b");
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(folder, u"twin");
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(folder, u"TWIN");
        COPCMemoryLeaf* gone = nullptr;
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(folder, u"Gone", &gone);
        gone->MarkDeleted();
        auto both = AddNode<COPCMemoryFolder, IOPCTKBranch>(device, u"Both");
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(both, u"Inner");
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(device, u"Both");
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(device, u"Tank#3");
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(device, u"$$Hidden");
        COPCMemoryLeaf* orphan = nullptr;
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(device, u"Orphan", &orphan);
        orphan->SetOwner(nullptr);
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(root, u"Dev.1");
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(root, u"TopLeaf");
        // A device linked to a template: the template's children follow the
        // device's own.
        auto linkedTemplate = AddNode<COPCMemoryFolder, IOPCTKBranch>(root, u"Template");
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(linkedTemplate, u"Shared");
        auto templateFolder = AddNode<COPCMemoryFolder, IOPCTKBranch>(linkedTemplate, u"Sub");
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(templateFolder, u"Deep");
        auto linked = AddNode<COPCMemoryFolder, IOPCTKBranch>(root, u"Device2");
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(linked, u"Own");
        linked->SetLink(linkedTemplate);
        auto slash = AddNode<CSlashFolder, IOPCTKBranch>(root, u"Slash");
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(slash, u"Leaf");
        CComPtr<IOPCTKBranch> level = root;
        for (int i = 0; i < kDeepLevels; ++i)
            level = AddNode<COPCMemoryFolder, IOPCTKBranch>(level, u"L" + std::u16string(1, char16_t(u'A' + i % 26)));
        AddNode<COPCMemoryLeaf, IOPCTKLeaf>(level, u"End");
    }
    ~CResolutionTree()
    {
        CComPtr<IOPCTKRootBranch> root;
        object->GetRootBranch(&root);
        if (CComQIPtr<IOPCTKBranch> branch(root.p); branch) branch->Clear();
    }

    COPCMemoryAddressSpace* object = nullptr;
    CComPtr<IOPCTKAddressSpace> space;
};

// The item ID of the deep chain's leaf.
inline std::u16string DeepItemId()
{
    std::u16string itemId;
    for (int i = 0; i < kDeepLevels; ++i) itemId += u"L" + std::u16string(1, char16_t(u'A' + i % 26)) + u".";
    return itemId + u"End";
}

// What one way of resolving an item ID answers.
struct CResolution {
    HRESULT normalizeResult = E_FAIL;
    std::u16string leafItemId;
    DWORD propertyId = 0;
    HRESULT leafResult = E_FAIL;
    CComPtr<IOPCTKLeaf> leaf;

    bool operator==(const CResolution& other) const
    {
        return normalizeResult == other.normalizeResult && leafItemId == other.leafItemId &&
               propertyId == other.propertyId && leafResult == other.leafResult && leaf == other.leaf;
    }
};

// The answers of the address space's own entry points (direct walk where it
// applies) and of its operations alone.
inline CResolution ResolvePublicly(COPCMemoryAddressSpace* space, const std::u16string& itemId)
{
    CResolution result;
    LPWSTR leafItemId = nullptr;
    result.normalizeResult = space->NormalizeItemID(itemId.c_str(), &leafItemId, &result.propertyId);
    result.leafItemId = StringFromCoTaskMem(leafItemId);
    result.leafResult = space->GetLeafByItemID(itemId.c_str(), &result.leaf);
    return result;
}

inline CResolution ResolveThroughOperations(COPCMemoryAddressSpace* space, const std::u16string& itemId)
{
    CResolution result;
    LPWSTR leafItemId = nullptr;
    result.normalizeResult = space->COPCAddressSpace::NormalizeItemID(itemId.c_str(), &leafItemId, &result.propertyId);
    result.leafItemId = StringFromCoTaskMem(leafItemId);
    result.leafResult = space->GetLeafByItemIDThroughOperations(itemId.c_str(), &result.leaf);
    return result;
}

// True when the direct walk answered itemId itself.
inline bool ResolvedDirectly(COPCMemoryAddressSpace* space, const std::u16string& itemId)
{
    CComPtr<IOPCTKLeaf> leaf;
    std::u16string leafItemId;
    DWORD propertyId = 0;
    return space->ResolveDirectly(itemId, std::addressof(leaf), &leafItemId, &propertyId) == S_OK;
}

} // namespace test
