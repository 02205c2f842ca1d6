// Item IDs in a tree of 100,000 leaves (100 devices of 10 folders of 100
// items) of the memory address space, each row beside a plain baseline built
// in the same program; ratio = ours / baseline.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryFolder.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryLeaf.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/tests/support/NodeTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// The product gives 100 * 10 * 100 = 100,000 leaves, and MemoryPerLeaf divides by the same
// product, so a changed size carries through to its figures by itself.
constexpr int kDevices = 100, kFolders = 10, kItems = 100;

std::u16string Numbered(const char16_t* stem, int n)
{
    return stem + std::u16string(win::Utf8ToUtf16(std::to_string(n)));
}

// Reads the allocator's running total of bytes in use. One reading means little by itself; callers
// take one before and one after and use the difference.
size_t HeapBytes()
{
    return mallinfo2().uordblks;
}

// The memory address space with its folders; AddLeaves fills them, keeping
// the item IDs of the leaves when asked.
struct CTree {
    CTree()
    {
        auto made = test::Make<COPCMemoryAddressSpace, IOPCTKAddressSpace>(&object);
        space = made;
        object->Initialize();
        CComPtr<IOPCTKRootBranch> root;
        object->GetRootBranch(&root);
        CComQIPtr<IOPCTKBranch> rootBranch(root.p);
        for (int d = 0; d < kDevices; ++d) {
            auto device = test::AddNode<COPCMemoryFolder, IOPCTKBranch>(rootBranch, Numbered(u"Device", d));
            // Folders are appended device by device, so folder f of device d lies at d * kFolders
            // + f; folder 3 of device 2 is entry 23. AddLeaves relies on this order.
            for (int f = 0; f < kFolders; ++f)
                folders.push_back(test::AddNode<COPCMemoryFolder, IOPCTKBranch>(device, Numbered(u"Folder", f)));
        }
    }
    // The body runs before any member is destroyed, so the folder references go while space still
    // holds the address space.
    ~CTree() { folders.clear(); }
    void AddLeaves(bool keepIds)
    {
        for (int d = 0; d < kDevices; ++d)
            for (int f = 0; f < kFolders; ++f)
                for (int i = 0; i < kItems; ++i) {
                    test::AddNode<COPCMemoryLeaf, IOPCTKLeaf>(folders[size_t(d * kFolders + f)], Numbered(u"Item", i));
                    // The memory benchmark passes false here, as the kept strings would otherwise
                    // be counted as heap used by the leaves.
                    if (keepIds)
                        itemIds.push_back(Numbered(u"Device", d) + u"." + Numbered(u"Folder", f) + u"." +
                                          Numbered(u"Item", i));
                }
    }

    // Borrowed pointer: the reference held by space keeps the object alive.
    COPCMemoryAddressSpace* object = nullptr;
    CComPtr<IOPCTKAddressSpace> space;
    std::vector<CComPtr<IOPCTKBranch>> folders;
    std::vector<std::u16string> itemIds;
};

// The resolution baseline: a tree of std::map nodes walked on '.'; the
// item ID found is handed back task-allocated, as NormalizeItemID does.
struct CMapNode {
    // The transparent std::less<> lets find take a u16string_view, so the walk builds no string
    // for each part of the ID.
    std::map<std::u16string, CMapNode, std::less<>> children;
};

// Follows one map level per part: "Device3.Folder7.Item42" takes three lookups. A missing part
// ends the walk with false and leaves found unwritten.
bool WalkMapTree(const CMapNode& root, std::u16string_view itemId, LPWSTR* found)
{
    const CMapNode* node = &root;
    for (std::u16string_view rest = itemId;;) {
        const size_t dot = rest.find(u'.');
        // Without a further dot, substr(0, npos) yields the whole rest, so the last part needs no
        // case of its own.
        auto it = node->children.find(rest.substr(0, dot));
        if (it == node->children.end()) return false;
        node = &it->second;
        if (dot == std::u16string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // Only a node without children counts as an item, so "Device3" alone fails. The copy is made
    // in the timed walk, so both sides pay for an allocation.
    return node->children.empty() && SUCCEEDED(StringToCoTaskMem(std::u16string(itemId), found));
}

// Both resolvers run over the same IDs in each iteration and are timed apart by hand. The time the
// library reports covers the two loops together; the counters tell them apart.
void ResolveItemIds(benchmark::State& state)
{
    CTree tree;
    tree.AddLeaves(true);
    CMapNode mapRoot;
    for (const std::u16string& itemId : tree.itemIds) {
        CMapNode* node = &mapRoot;
        for (size_t start = 0;;) {
            const size_t dot = itemId.find(u'.', start);
            // operator[] adds the node if it is missing, so shared devices and folders are created
            // once. On the last part dot is npos, and substr cuts the oversized length at the end
            // of the string.
            node = &node->children[itemId.substr(start, dot - start)];
            if (dot == std::u16string::npos) break;
            start = dot + 1;
        }
    }
    double oursSeconds = 0, theirsSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (const std::u16string& itemId : tree.itemIds) {
            LPWSTR leafItemId = nullptr;
            DWORD propertyId = 0;
            if (tree.space->NormalizeItemID(itemId.c_str(), &leafItemId, &propertyId) != S_OK)
                return state.SkipWithError("an item ID did not resolve");
            CoTaskMemFree(leafItemId);
        }
        oursSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (const std::u16string& itemId : tree.itemIds) {
            LPWSTR found = nullptr;
            if (!WalkMapTree(mapRoot, itemId, &found)) return state.SkipWithError("the map walk failed");
            CoTaskMemFree(found);
        }
        theirsSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double resolved = double(state.iterations()) * double(tree.itemIds.size());
    state.SetItemsProcessed(int64_t(resolved));
    // Microseconds per ID: 0.2 s over two iterations is 0.2 * 1e6 / 200,000 = 1.
    state.counters["ours_us"] = oursSeconds * 1e6 / resolved;
    state.counters["map_walk_us"] = theirsSeconds * 1e6 / resolved;
    state.counters["ratio"] = oursSeconds / theirsSeconds;
}
BENCHMARK(ResolveItemIds)->Unit(benchmark::kMillisecond);

// The memory baseline: an item with its name, parent, reference count,
// access rights, data types and numeric property values (its texts are
// empty), indexed by name in a hash map of its folder.
struct CNamedItem {
    std::u16string name;
    // Stays null in this benchmark; it is there for the space it takes.
    CNamedItem* parent = nullptr;
    LONG refs = 1;
    DWORD accessRights = 3;
    VARTYPE canonicalType = VT_R8, secondType = VT_R8;
    DWORD foregroundColor = 0xFFFFFF, backgroundColor = 0, blink = 0;
};

// Each side has its own block, so the first tree is gone before the baseline is built. Both take
// the first reading with empty folders in place, which leaves the folders themselves out of the
// figure.
void MemoryPerLeaf(benchmark::State& state)
{
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        {
            CTree tree;
            const size_t before = HeapBytes();
            tree.AddLeaves(false);
            ours = double(HeapBytes() - before) / double(kDevices * kFolders * kItems);
        }
        {
            std::vector<std::unordered_map<std::u16string, std::unique_ptr<CNamedItem>>> folders(
                size_t(kDevices * kFolders));
            const size_t before = HeapBytes();
            for (auto& folder : folders)
                for (int i = 0; i < kItems; ++i) {
                    auto item = std::make_unique<CNamedItem>();
                    item->name = Numbered(u"Item", i);
                    // The key is a copy of the name, so the baseline stores each name twice. The
                    // buckets that the map allocates as it grows are counted as well.
                    folder.emplace(item->name, std::move(item));
                }
            theirs = double(HeapBytes() - before) / double(kDevices * kFolders * kItems);
        }
    }
    state.counters["ours_B"] = ours;
    state.counters["named_item_B"] = theirs;
    state.counters["ratio"] = ours / theirs;
}
// One iteration is enough: the figures are assigned, not summed, so a further one would only
// overwrite them.
BENCHMARK(MemoryPerLeaf)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
