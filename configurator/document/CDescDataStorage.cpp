/*
 * Gathers the distinct row class names of a transfer's top-level entries and checks them against
 * the child tables of a target. Collect fills the list and Render turns it into bytes; Load
 * rebuilds it from such bytes, so IsAcceptedBy can answer without the rows being read.
 */
#include "configurator/document/CDescDataStorage.h"

#include <algorithm>

#include "configurator/document/CDataStorage.h"
#include "configurator/database/CTablesDef.h"

namespace configdoc {

using namespace configdb;

void CDescDataStorage::AddName(const std::string& name)
{
    if (std::find(m_names.begin(), m_names.end(), name) == m_names.end()) m_names.push_back(name);
}

size_t CDescDataStorage::Collect(const CDataStorage& storage)
{
    // Rows below a captured level add no name, since only its top row is matched against the
    // target's child tables.
    for (const auto& item : storage.GetItems()) AddName(item->GetAccessorClass());
    for (const auto& level : storage.GetLevels()) AddName(level->GetAccessorClass());
    return m_names.size();
}

bool CDescDataStorage::IsAcceptedBy(CTagItem* target, CTablesDef& tables) const
{
    // Tested before the null check, so an empty descriptor is accepted even without a target.
    if (m_names.empty()) return true;
    if (target == nullptr || target->GetTable() == nullptr) return false;
    CDABLeaf* node = tables.FindTableNode(target->GetTable()->GetOwnName());
    CDABBranch* branch = node && node->IsLevelTable() ? node->AsBranch() : nullptr;
    if (branch == nullptr) return false;
    std::vector<std::string> accepted;
    for (const auto& child : branch->GetChildren()) accepted.push_back(child->GetTable()->GetAccessorClass());
    // One name without a matching child table refuses the whole transfer.
    return std::all_of(m_names.begin(), m_names.end(), [&](const std::string& name) {
        return std::find(accepted.begin(), accepted.end(), name) != accepted.end();
    });
}

void CDescDataStorage::Write(CArchiveWriter& archive) const
{
    // The count goes first because Read takes it to know how many strings follow.
    archive.WriteDword(DWORD(m_names.size()));
    for (const std::string& name : m_names) archive.WriteString(name);
}

void CDescDataStorage::Read(CArchiveReader& archive)
{
    m_names.clear();
    const DWORD count = archive.ReadCount(1);
    for (DWORD i = 0; i < count; ++i) m_names.push_back(archive.ReadString());
}

std::vector<BYTE> CDescDataStorage::Render() const
{
    CArchiveWriter archive;
    Write(archive);
    return archive.TakeBytes();
}

CDescDataStorage CDescDataStorage::Load(const BYTE* data, size_t size)
{
    CArchiveReader archive(data, size, 0);
    CDescDataStorage descriptor;
    descriptor.Read(archive);
    return descriptor;
}

} // namespace configdoc
