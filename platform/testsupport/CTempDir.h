// CTempDir: the one owner of a test's temporary folder. It makes a fresh,
// private folder in the system's temporary folder and removes it with all it
// holds when its owner goes away. A folder that cannot be made throws
// std::system_error (a failed test, or a benchmark that ends). Not shared
// between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test {

class CTempDir {
public:
    // The folder's name starts with prefix; a prefix with a blank gives a
    // path with a blank, as installation paths may have.
    explicit CTempDir(std::string_view prefix = "velmora-test");
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // The path of an entry of the folder, in UTF-8 or UTF-16.
    std::string File(std::string_view name) const;
    std::u16string WFile(std::string_view name) const;
    // The names of the entries in the folder, in no particular order.
    std::vector<std::string> Entries() const;

private:
    std::string m_path;
};

} // namespace test
