#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/win/HeapArenas.h"

namespace {

char* HeapEnd()
{
    return static_cast<char*>(::sbrk(0));
}

// Small blocks, left untouched, until the heap grows; they are freed and
// the heap trimmed when it ends.
class CSmallBlocks {
public:
    ~CSmallBlocks()
    {
        for (char* block : m_blocks) delete[] block;
        ::malloc_trim(0);
    }
    // The heap's end before and after the first growth, or nothing when
    // the heap does not grow (another allocator serves the process).
    std::optional<std::pair<char*, char*>> AllocateUntilGrowth()
    {
        for (int i = 0; i < 400000; ++i) {
            char* before = HeapEnd();
            m_blocks.push_back(new char[200]);
            if (char* after = HeapEnd(); after != before) return std::pair(before, after);
        }
        return std::nullopt;
    }

private:
    std::vector<char*> m_blocks;
};

size_t ResidentPages(char* from, char* to)
{
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    auto* start = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(from) & ~(page - 1));
    std::vector<unsigned char> resident((size_t(to - start) + page - 1) / page);
    if (::mincore(start, size_t(to - start), resident.data()) != 0) return 0;
    size_t count = 0;
    for (unsigned char flags : resident) count += flags & 1;
    return count;
}

// Bulk growth applies only to a process on the one arena, as the server
// programs choose.
class BulkHeapGrowth : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!win::UseOneHeapArena()) GTEST_SKIP() << "the environment sets the allocator's tunables";
    }
};

} // namespace

TEST_F(BulkHeapGrowth, EachGrowthIsResidentOnceFollowed)
{
    CSmallBlocks blocks;
    blocks.AllocateUntilGrowth(); // no room left at the top
    win::CBulkHeapGrowth growth(64 << 20);
    const auto grown = blocks.AllocateUntilGrowth();
    if (!grown) GTEST_SKIP() << "the heap does not grow by its break here";
    const auto [before, after] = *grown;
    const auto page = size_t(::sysconf(_SC_PAGESIZE));
    // The step is the bulk one, and the blocks touched little of it.
    ASSERT_GE(size_t(after - before), size_t(2) << 20);
    ASSERT_LT(ResidentPages(before, after), size_t(after - before) / page / 2);
    growth.Follow();
    EXPECT_EQ(ResidentPages(before, after), (size_t(after - before) + page - 1) / page);
}

// The larger steps last while any bulk allocation runs; below the minimum
// the heap grows as ever.
TEST_F(BulkHeapGrowth, LargerStepsOnlyWhileABulkAllocationRuns)
{
    constexpr ptrdiff_t kLarge = ptrdiff_t(2) << 20;
    auto step = [] {
        CSmallBlocks blocks;
        blocks.AllocateUntilGrowth();
        const auto grown = blocks.AllocateUntilGrowth();
        return grown ? grown->second - grown->first : ptrdiff_t(-1);
    };
    if (step() < 0) GTEST_SKIP() << "the heap does not grow by its break here";
    EXPECT_LT(step(), kLarge);
    {
        win::CBulkHeapGrowth small(win::CBulkHeapGrowth::kMinBytes - 1);
        EXPECT_LT(step(), kLarge);
    }
    {
        std::optional<win::CBulkHeapGrowth> first(std::in_place, size_t(64) << 20);
        win::CBulkHeapGrowth second(size_t(64) << 20);
        EXPECT_GE(step(), kLarge);
        first.reset();
        EXPECT_GE(step(), kLarge) << "one bulk allocation still runs";
    }
    EXPECT_LT(step(), kLarge);
}
