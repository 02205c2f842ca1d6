/*
 * Keeps a bounded, newest-first list of paths and carries it between the profile store and a menu.
 * Load and Save map list positions to numbered values; Add and Remove touch memory only, so a
 * change lasts once Save has run. UpdateMenu rebuilds the menu items from the current entries.
 */
#include "configurator/app/frame/CRecentFileList.h"

#include <algorithm>

#include <wx/menu.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/database/RegistryOptions.h"

namespace configapp {
namespace {

constexpr char kSection[] = "Recent File List";

std::string EntryName(size_t index)
{
    return "File" + std::to_string(index + 1);
}

} // namespace

void CRecentFileList::Load()
{
    m_entries.clear();
    for (size_t i = 0; i < m_size; ++i) {
        std::string path = configdb::GetProfileString(kSection, EntryName(i), "");
        // Blank and repeated values are skipped and the gap closes: a, blank, a, b loads as a, b.
        if (!path.empty() && std::find(m_entries.begin(), m_entries.end(), path) == m_entries.end())
            m_entries.push_back(std::move(path));
    }
}

void CRecentFileList::Save() const
{
    for (size_t i = 0; i < m_size; ++i)
        configdb::WriteProfileString(kSection, EntryName(i), i < m_entries.size() ? m_entries[i].c_str() : nullptr);
}

void CRecentFileList::Add(const std::string& path)
{
    if (path.empty() || m_size == 0) return;
    std::erase(m_entries, path);
    m_entries.insert(m_entries.begin(), path);
    if (m_entries.size() > m_size) m_entries.resize(m_size);
}

void CRecentFileList::Remove(size_t index)
{
    if (index < m_entries.size()) m_entries.erase(m_entries.begin() + std::ptrdiff_t(index));
}

void CRecentFileList::UpdateMenu(wxMenu& menu, UINT firstId)
{
    size_t position = 0;
    wxMenuItem* first = menu.FindChildItem(WxId(firstId), &position);
    if (first == nullptr) return;
    // Taken before the loop below destroys the placeholder; on later calls the item at firstId may
    // be a path.
    if (m_emptyCaption.empty()) m_emptyCaption = first->GetItemLabel().utf8_string();
    for (UINT id = firstId; id < firstId + m_size; ++id)
        if (menu.FindChildItem(WxId(id)) != nullptr) menu.Destroy(WxId(id));
    // Both branches put an item at firstId again, which the next call needs to find its position.
    if (m_entries.empty()) {
        menu.Insert(position, WxId(firstId), wxString::FromUTF8(m_emptyCaption))->Enable(false);
        return;
    }
    for (size_t i = 0; i < m_entries.size(); ++i) {
        wxString name = wxString::FromUTF8(DisplayName(m_entries[i]));
        // A doubled ampersand shows as a literal one instead of marking a mnemonic.
        name.Replace("&", "&&");
        menu.Insert(position + i, WxId(firstId + UINT(i)), wxString::Format("&%zu %s", i + 1, name));
    }
}

std::string CRecentFileList::DisplayName(const std::string& path, size_t maxLength)
{
    if (path.size() <= maxLength) return path;
    // "/..." and the shortest tail from a folder separator that fits.
    static constexpr char kElision[] = "/...";
    const size_t nameStart = path.find_last_of('/');
    // With a limit of 30, "/home/user/projects/plant/line.mdb" (34 bytes) would give 33 from the
    // separator at 5, then 28 from the one at 10: "/.../projects/plant/line.mdb".
    for (size_t separator = path.find('/', 1); separator != std::string::npos && separator <= nameStart;
         separator = path.find('/', separator + 1))
        if (sizeof kElision - 1 + path.size() - separator <= maxLength) return kElision + path.substr(separator);
    return nameStart == std::string::npos ? path : path.substr(nameStart + 1);
}

} // namespace configapp
