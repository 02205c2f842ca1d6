// Whole files for the CSV tests, and the comparison with a golden file in
// CSV_GOLDEN_DIR (rewritten when VELMORA_UPDATE_GOLDEN is set).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace csvtest {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void ExpectGolden(const std::string& name, const std::string& actual)
{
    const std::string path = std::string(CSV_GOLDEN_DIR) + "/" + name;
    if (std::getenv("VELMORA_UPDATE_GOLDEN")) WriteFile(path, actual);
    EXPECT_EQ(actual, ReadFile(path)) << "golden file " << path;
}

} // namespace csvtest
