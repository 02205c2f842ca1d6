/*
 * Makes a uniquely named folder, builds paths and lists names in it, and deletes it with its
 * contents at the end.
 */
#include "platform/testsupport/CTempDir.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/win/WinString.h"

namespace test {

CTempDir::CTempDir(std::string_view prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder " + pattern);
    m_path = std::move(pattern);
}

CTempDir::~CTempDir()
{
    // The error_code overload is used so that a failed removal does not throw out of the
    // destructor, which would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string CTempDir::File(std::string_view name) const
{
    return m_path + "/" + std::string(name);
}

std::u16string CTempDir::WFile(std::string_view name) const
{
    return win::Utf8ToUtf16(File(name));
}

std::vector<std::string> CTempDir::Entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace test
