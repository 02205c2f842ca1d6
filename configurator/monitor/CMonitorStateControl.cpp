/*
 * Carries a change of a check box into two places, the item's monitor flag and the connection's
 * group. A single change runs from OnCheckChanging to SetMonitorState, which writes the flag, then
 * changes the group, and turns the flag back if the group refuses. A bulk command sets m_bulk and
 * sends its items the same way through the rows, but SetMonitorState then leaves the group alone,
 * and the collected changes follow in one removal and one addition.
 */
#include "configurator/monitor/CMonitorStateControl.h"

#include <optional>

#include "configurator/database/COLEDBException.h"
#include "configurator/database/CTransactionOb.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/uiseam/IProgressDialog.h"

namespace configmonitor {

using configdb::CTagItem;

namespace {

// Operation kind of the progress dialog: "Updating...".
constexpr int kUpdatingProgress = 7;

} // namespace

// A lookup that ended with an empty ID counts as having none, so both tests are needed.
bool CMonitorStateControl::HasOPCItemID(const CTagItem* item)
{
    return item->IsOPCItemIDResolved() && !item->GetOPCItemID().empty();
}

bool CMonitorStateControl::IsMonitored(CTagItem* item)
{
    CComVariant value;
    // Any non-zero number counts, so a stored Boolean true, which converts to -1, is monitored. A
    // missing column, or a value that does not convert, such as Null, falls back to the item's own
    // flag.
    if (!m_document.GetItemValueByName(item, GetMonitorColumnName(), value, true) || FAILED(value.ChangeType(VT_I4)))
        return item->GetMonitorFlag();
    return value.lVal != 0;
}

bool CMonitorStateControl::OnCheckChanging(CTagItem* item, bool wasChecked, bool checked)
{
    // A selection change also notifies: the item is already where it belongs.
    if (item == nullptr || wasChecked == checked) return true;
    return SetMonitorState(item, checked);
}

bool CMonitorStateControl::SetMonitorState(CTagItem* item, bool checked)
{
    if (!SetMonitorFlag(item, checked)) {
        ReportItemError(item, 50261);
        return false;
    }
    if (!m_bulk) {
        bool changed = true;
        if (checked) {
            // Asking for the text may resolve the ID. If it does not, the change still succeeds
            // with the flag alone, and the item waits for the list's periodic retry.
            if (!HasOPCItemID(item)) m_rows.RefreshItemIDText(item);
            if (HasOPCItemID(item)) changed = AddToGroup({item});
        } else {
            changed = RemoveFromGroup({item->GetHandle()}) && m_rows.RefreshItemIDText(item);
        }
        if (!changed) {
            // The box keeps its state, so the flag must too, and an item the
            // group could not take now is not added once the server is back.
            if (checked) RemoveFromGroup({item->GetHandle()});
            SetMonitorFlag(item, !checked);
            ReportItemError(item, 50262);
            return false;
        }
    }
    m_rows.OnMonitorStateChanged(item);
    return true;
}

bool CMonitorStateControl::SetMonitorFlag(CTagItem* item, bool on)
{
    CComVariant value;
    if (!m_document.GetItemValueByName(item, GetMonitorColumnName(), value, true)) {
        item->SetMonitorFlag(on);
        return true;
    }
    if (FAILED(value.ChangeType(VT_I4))) return false;
    // Equal states skip the write, so no edit is opened; a stored -1 already counts as on and
    // stays -1.
    if ((value.lVal != 0) == on) return true;
    std::optional<configuiseam::CWaitCursor> wait;
    if (!m_bulk) wait.emplace();
    m_document.BeginEditItem(item, m_view);
    m_document.SetItemValue(item, GetMonitorColumnName(), CComVariant(on ? 1 : 0), true);
    if (!m_document.SaveItem(item, m_view, true)) {
        // A failed save must not leave the item in the edit begun above.
        m_document.CancelItemEdit(item, m_view);
        return false;
    }
    return true;
}

void CMonitorStateControl::ReportItemError(CTagItem* item, UINT messageId)
{
    std::string path;
    m_document.GetItemPath(path, item);
    configuiseam::ShowError(configuiseam::FormatConfigString(messageId, item->GetTypeName().c_str(), path.c_str()));
}

bool CMonitorStateControl::AddToGroup(const std::vector<CTagItem*>& items)
{
    return items.empty() || m_document.AddMonitoredItems(items);
}

bool CMonitorStateControl::RemoveFromGroup(const std::vector<DWORD>& handles)
{
    return handles.empty() || m_document.RemoveMonitoredItems(handles);
}

void CMonitorStateControl::SetSelectedMonitorState(const std::vector<CTagItem*>& selected, bool checked)
{
    if (selected.empty()) return;
    m_bulk = true;
    struct CBulkEnd {
        bool& flag;
        // Clears the flag on every way out, exceptions included; if it stayed set, later single
        // changes would not reach the group.
        ~CBulkEnd() { flag = false; }
    } bulkEnd{m_bulk};
    std::unique_ptr<configuiseam::IProgressDialog> progress = configuiseam::GetConfigUI().CreateProgressDialog();
    m_document.GetProgressParams(kUpdatingProgress, *progress, LONG(selected.size()));
    std::vector<CTagItem*> adds;
    std::vector<DWORD> removals;
    {
        configdb::CTransactionOb transaction(&m_document, configdb::TRANSACTION_MONITOR);
        try {
            for (CTagItem* item : selected) {
                if (item == nullptr) continue;
                std::string path;
                m_document.GetItemPath(path, item);
                m_document.FormatProgressText(*progress, 1, path, std::string());
                // A refusal ends the run, but the items collected before it still reach the group
                // below.
                if (!m_rows.SetRowCheck(item, checked)) break;
                if (!checked) {
                    removals.push_back(item->GetHandle());
                } else if (HasOPCItemID(item)) {
                    adds.push_back(item);
                } else {
                    removals.push_back(item->GetHandle());
                    m_rows.RefreshItemIDText(item);
                    if (HasOPCItemID(item)) adds.push_back(item);
                }
            }
        } catch (const configdb::CUserException&) {
            // Cancelled: the changes collected so far are still made.
        }
        // Removal goes first, because an item whose ID was resolved just now is in both lists.
        // Both calls are made while the transaction object is alive.
        RemoveFromGroup(removals);
        AddToGroup(adds);
    }
    progress->Finish();
}

} // namespace configmonitor
