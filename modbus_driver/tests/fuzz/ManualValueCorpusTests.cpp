// Replays the manual-value fuzzer's seed corpus, so that every test run
// covers it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Defined in ManualValueFuzzer.cpp, which must be linked into this test; C linkage has to match
// there or the name is not found.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(ManualValueFuzzer, SeedCorpusRuns)
{
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(MANUAL_VALUE_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        ++files;
    }
    // A corpus directory without entries would leave the loop unrun and the test green, having
    // covered nothing.
    EXPECT_GT(files, 0u);
}
