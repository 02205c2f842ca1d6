// libFuzzer target: a block taken as transfer data and as its descriptor.
// Nothing may read outside the block or allocate by a count it can't hold;
// a block that reads writes back to bytes that read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "configurator/document/CDataStorage.h"
#include "configurator/document/CDescDataStorage.h"

using namespace configdoc;

namespace {

// Deeper than the table model nests.
constexpr int kDepth = 72;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        auto storage = CDataStorage::Load(data, size, kDepth);
        const std::vector<BYTE> written = storage->Render();
        if (CDataStorage::Load(written.data(), written.size(), kDepth)->Render() != written) std::abort();
    } catch (const CArchiveError&) {
    }
    try {
        CDescDataStorage::Load(data, size).Render();
    } catch (const CArchiveError&) {
    }
    return 0;
}
