// The recent-file list of the File menu: the last databases opened, newest
// first, kept in the per-user "Recent File List" section ("File1" on). The
// menu shows them in place of its "Recent File" item when it opens; that
// item stays, disabled, while the list is empty. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

class wxMenu;

namespace configapp {

class CRecentFileList {
public:
    static constexpr size_t kDefaultSize = 4;
    // The longest menu text of an entry before its folders are shortened.
    static constexpr size_t kMaxDisplayLength = 30;

    explicit CRecentFileList(size_t size = kDefaultSize) : m_size(size) {}

    void Load();
    // Writes every entry; an empty place's value is deleted.
    void Save() const;
    // The path comes first; an entry of the same path goes, the oldest
    // falls off.
    void Add(const std::string& path);
    void Remove(size_t index);
    const std::vector<std::string>& GetEntries() const { return m_entries; }
    // The entries' items (first id, one after another) in place of those
    // the menu holds, or the placeholder, disabled, without entries.
    void UpdateMenu(wxMenu& menu, UINT firstId);

    // A long path as "/.../folder/name" (or the name alone) within the length.
    static std::string DisplayName(const std::string& path, size_t maxLength = kMaxDisplayLength);

private:
    size_t m_size;
    std::vector<std::string> m_entries;
    std::string m_emptyCaption;
};

} // namespace configapp
