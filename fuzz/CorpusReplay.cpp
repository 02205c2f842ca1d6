// Replays a fuzz target's seed corpus: every file of the folder kFuzzCorpus
// goes once through the target's LLVMFuzzerTestOneInput, so that each test
// run covers the inputs that once found a fault. Compiled once and linked
// into every replay program; each program names its folder in a source of
// its own that the build writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern const char* const kFuzzCorpus;

TEST(FuzzCorpus, EveryInputRuns)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(kFuzzCorpus))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no seed inputs in " << kFuzzCorpus;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        // Named first: an input that crashes the target ends the program.
        std::fprintf(stderr, "input %s\n", path.c_str());
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << "cannot read " << path;
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}
