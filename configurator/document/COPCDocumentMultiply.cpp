// Multiply: numbered copies of an item or level beside it, each named,
// prepared by the edition and stored; with the subtree option every copy
// of a level gets copies of the level's children.
#include "configurator/document/COPCDocument.h"

#include <climits>

#include "configurator/uiseam/ConfigStrings.h"

namespace configdoc {

using namespace configdb;
using namespace configuiseam;

namespace {

constexpr int kProgressMultiply = 0;
constexpr UINT kReadOnly = 50245;
constexpr UINT kCountOutOfRange = 61714;

} // namespace

bool COPCDocument::OnMultiply(CTagItem* item)
{
    if (IsReadOnly()) {
        GetConfigUI().MessageBox(LoadConfigString(kReadOnly), MB_OK | MB_ICONSTOP);
        return false;
    }
    if (item == nullptr) item = FindItemInRegistry(m_currentItem);
    if (item == nullptr || item->GetParent() == nullptr || IsItemReadOnly(item) || !CanEdit(item)) return false;
    CTagLevel* level = GetDatabase().FindLevel(item->GetHandle());
    CMultiplyParams params;
    GetItemName(item, params.baseName, false);
    GetItemPath(params.itemPath, item);
    params.hideSubtree = level == nullptr;
    PrepareMultiplyParams(item, params);
    // A count whose last copy would leave the range of the numbers or the
    // addresses is refused before anything is made, as the dialog refuses
    // its own bounds.
    for (;;) {
        if (!RunMultiplyDlg(item, params)) return false;
        const LONG limit = GetMultiplyLimit(item, params);
        if (params.count >= 1 && params.count <= limit) break;
        GetConfigUI().MessageBox(FormatConfigString(kCountOutOfRange, "1", std::to_string(limit).c_str()),
                                 MB_OK | MB_ICONEXCLAMATION);
    }
    const bool subtree = level && params.includeSubtree;

    LONG stored = 0;
    LONG failed = 0;
    {
        CTransactionOb scope(this, TRANSACTION_MULTIPLY);
        std::unique_ptr<IProgressDialog> progress = GetConfigUI().CreateProgressDialog();
        scope.ReserveIDs(item->GetParent(), item->GetTypeID(), params.count);
        const LONG range = subtree ? (CountSubtree(level) + 1) * params.count : params.count;
        GetProgressParams(kProgressMultiply, *progress, range);
        std::string itemPath;
        GetItemPath(itemPath, item);
        try {
            for (int j = 0; j < params.count; ++j) {
                CTagItem* copy = CopyItem(item, nullptr, item->GetParent());
                if (copy == nullptr) {
                    progress->Finish();
                    return false;
                }
                CItemEditGuard guard(copy, *this);
                SetItemName(copy, MakeMultiplyName(j, params));
                PrepareMultipliedItem(item, copy, params);
                std::string copyPath;
                GetItemPath(copyPath, copy);
                FormatProgressText(*progress, 1, itemPath, copyPath);
                bool ok = SaveItem(copy, nullptr, true);
                if (ok && subtree)
                    ok = CopyChildren(GetDatabase().FindLevel(copy->GetHandle()), level, stored, progress.get());
                if (ok) {
                    ++stored;
                    continue;
                }
                ++failed;
                if (!OnMultiplyInsertError(item, copy, params, j)) break;
            }
        } catch (const CUserException&) {
            // Cancelled: what was stored stays, and is reported.
        }
        progress->Finish();
    }
    // Reported once the batch has committed: another program reads the
    // copies while the box is up. A failed commit was reported instead.
    if (m_batchError) return false;
    ReportMultiplyResult(item, params.count, stored, failed);
    return true;
}

LONG COPCDocument::GetMultiplyLimit(CTagItem*, const CMultiplyParams& params)
{
    // The last copy's number must stay an int.
    const long long limit = (long long)INT_MAX - params.firstNumber + 1;
    return LONG(std::clamp<long long>(limit, 0, LONG_MAX));
}

bool COPCDocument::RunMultiplyDlg(CTagItem*, CMultiplyParams& params)
{
    return GetConfigUI().RunMultiplyDialog(params);
}

CTagItem* COPCDocument::CopyItem(CTagItem* source, IDocumentView* sender, CTagLevel* destination)
{
    if (source == nullptr || source->GetTable() == nullptr) return nullptr;
    if (destination == nullptr) destination = source->GetParent();
    if (destination == nullptr || !CanInsertItem(destination, source->GetTypeID())) return nullptr;
    // The stored values, as a new row takes them over.
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = source->GetTable()->GetColumnsInfo(&count);
    CValueArray values(count);
    for (ULONG i = 0; i < count && i < source->GetValues().size(); ++i)
        StoreColumnValue(values[i], source->GetValues()[i], columns[i]);
    return InsertItem(destination, source->GetTypeID(), false, sender, &values);
}

bool COPCDocument::CopyChildren(CTagLevel* destination, CTagLevel* source, LONG& stored, IProgressDialog* progress)
{
    if (destination == nullptr || source == nullptr || !LoadLevelChildren(source)) return false;
    // Copies keep the names of their sources: they go under a new parent.
    auto copyOne = [&](CTagItem* child) -> CTagItem* {
        CTagItem* copy = CopyItem(child, nullptr, destination);
        if (copy == nullptr) return nullptr;
        CItemEditGuard guard(copy, *this);
        if (progress) {
            std::string from, to;
            GetItemPath(from, child);
            GetItemPath(to, copy);
            FormatProgressText(*progress, 1, from, to);
        }
        OnItemCopied(child, copy);
        if (!SaveItem(copy, nullptr, true)) return nullptr;
        ++stored;
        return copy;
    };
    std::vector<CTagItem*> items, levels;
    for (const auto& child : source->GetItems())
        if (child->GetEditState() == EDIT_NONE) items.push_back(child.get());
    for (const auto& child : source->GetLevels())
        if (child->GetEditState() == EDIT_NONE) levels.push_back(child.get());
    for (CTagItem* child : items)
        if (copyOne(child) == nullptr) return false;
    for (CTagItem* child : levels) {
        CTagLevel* childLevel = child->AsLevel();
        if (!LoadLevelChildren(childLevel)) return false;
        CTagItem* copy = copyOne(child);
        if (copy == nullptr || !CopyChildren(GetDatabase().FindLevel(copy->GetHandle()), childLevel, stored, progress))
            return false;
    }
    return true;
}

LONG COPCDocument::CountSubtree(CTagLevel* level)
{
    if (level == nullptr || !LoadLevelChildren(level)) return 0;
    LONG count = LONG(level->GetItems().size() + level->GetLevels().size());
    for (const auto& child : level->GetLevels()) count += CountSubtree(child->AsLevel());
    return count;
}

bool COPCDocument::OnMultiplyInsertError(CTagItem*, CTagItem* failedCopy, const CMultiplyParams& params, int copyIndex)
{
    // The copy's path by the name it was to have: a failed save took its
    // pending values back.
    std::string path;
    GetItemPath(path, failedCopy->GetParent());
    path += GetInvalidNameChar() + MakeMultiplyName(copyIndex, params);
    std::string text = FormatConfigString(50217, path.c_str());
    if (copyIndex < params.count - 1)
        return GetConfigUI().MessageBox(text + LoadConfigString(50218), MB_YESNO | MB_ICONQUESTION) == IDYES;
    GetConfigUI().MessageBox(text, MB_OK | MB_ICONSTOP);
    return true;
}

void COPCDocument::ReportMultiplyResult(CTagItem*, LONG, LONG stored, LONG failed)
{
    std::string text = FormatConfigString(stored == 1 ? 50215 : 50214, std::to_string(stored).c_str()) + "\n";
    if (failed) text += FormatConfigString(50216, std::to_string(failed).c_str());
    GetConfigUI().MessageBox(text, MB_OK | MB_ICONINFORMATION);
}

} // namespace configdoc
