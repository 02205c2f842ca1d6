// Resolving item IDs in a tree of 100,000 leaves: 100 devices of 10 folders
// of 100 items each, every leaf resolved once per iteration.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/tests/addressspace/TestAddressSpace.h"

namespace {

void ResolveItemIds(benchmark::State& state)
{
    auto space = test::Make<test::CTestAddressSpace, IOPCTKAddressSpace>();
    auto* tree = static_cast<test::CTestAddressSpace*>(space.p);
    std::vector<std::u16string> itemIds;
    for (int d = 0; d < 100; ++d) {
        const std::u16string device = u"Device" + std::u16string(win::Utf8ToUtf16(std::to_string(d)));
        auto deviceNode = test::AddFolder(tree->Root(), device);
        for (int f = 0; f < 10; ++f) {
            const std::u16string folder = u"Folder" + std::u16string(win::Utf8ToUtf16(std::to_string(f)));
            auto folderNode = test::AddFolder(deviceNode, folder);
            for (int i = 0; i < 100; ++i) {
                const std::u16string item = u"Item" + std::u16string(win::Utf8ToUtf16(std::to_string(i)));
                test::AddLeaf(folderNode, item);
                itemIds.push_back(device + u"." + folder + u"." + item);
            }
        }
    }
    for (auto _ : state) {
        for (const std::u16string& itemId : itemIds) {
            LPWSTR leafItemId = nullptr;
            DWORD propertyId = 0;
            if (space->NormalizeItemID(itemId.c_str(), &leafItemId, &propertyId) != S_OK) {
                state.SkipWithError("an item ID did not resolve");
                return;
            }
            CoTaskMemFree(leafItemId);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(itemIds.size()));
}
BENCHMARK(ResolveItemIds)->Unit(benchmark::kMillisecond);

}   // namespace
BENCHMARK_MAIN();
