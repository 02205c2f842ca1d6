// A fresh state directory for one test: created in the temp folder, set as
// VELMORA_STATE_DIR before the registry is touched, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class CRegistryTestDir {
public:
    CRegistryTestDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "registry-test-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
        ::setenv("VELMORA_STATE_DIR", m_path.c_str(), 1);
    }
    ~CRegistryTestDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    CRegistryTestDir(const CRegistryTestDir&) = delete;
    CRegistryTestDir& operator=(const CRegistryTestDir&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};
