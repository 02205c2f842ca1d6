/*
 * Moves single values between form variables and the columns of one item, in the direction fixed
 * when the exchange object is built. The DBX_ functions test the mode first: the list pass skips
 * plain values, a save wraps the variable in a variant for SetValue, and a load reads the column
 * and changes it to the variable's type. Reference columns differ, because their state lives in
 * the combo box itself: row keys travel as client data and the current entry is found again by its
 * text. The radio helpers translate between button positions and stored codes.
 */
#include "configurator/app/views/forms/CDBExchange.h"

#include <algorithm>
#include <cctype>

#include <wx/choice.h>

#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/ValueTypes.h"

namespace configapp {

using configdb::CUserException;

namespace {

constexpr UINT IDS_FIELD_NOT_FOUND = 50020;
constexpr UINT IDS_NOT_ASSIGNED = 50380;

// Shows the message before throwing, so a caller that catches CUserException need not report it
// again. Being noreturn, it lets the helpers below go on after the check as if the column exists.
[[noreturn]] void ReportMissingField(CDBExchange& dx, const std::string& column)
{
    configuiseam::GetConfigUI().MessageBox(
        configuiseam::FormatConfigString(IDS_FIELD_NOT_FOUND, column.c_str(), dx.GetTableName().c_str()),
        configuiseam::MB_OK | configuiseam::MB_ICONSTOP);
    throw CUserException();
}

void DBX_SetValue(CDBExchange& dx, const std::string& column, const VARIANT& value, bool raw)
{
    if (!dx.SetValue(column, value, raw)) ReportMissingField(dx, column);
}

// The column's value changed to type; a failure is shown and thrown.
CComVariant DBX_GetValue(CDBExchange& dx, const std::string& column, VARTYPE type, bool raw)
{
    CComVariant value;
    if (!dx.GetValue(column, value, raw)) ReportMissingField(dx, column);
    configdb::CoerceVariant(value, type, true);
    return value;
}

} // namespace

// Document and item are borrowed and must outlive the exchange. FindItem's result is not checked
// here, so m_item may stay null; the methods below test for that and then answer false or an empty
// name.
CDBExchange::CDBExchange(configdoc::COPCDocument& document, configdb::CTagItem* item, bool save, bool fillLists)
    : m_document(document), m_item(item), m_save(save), m_fillLists(fillLists)
{
    if (m_item == nullptr) m_item = document.GetDatabase().FindItem(document.GetCurrentItem());
}

bool CDBExchange::GetValue(const std::string& column, CComVariant& out, bool raw)
{
    const int index = m_item ? m_item->FindColumnIndex(column) : -1;
    if (index < 0) return false;
    // Read into a local first, so that out changes in one step and stays untouched on the early
    // return above.
    CComVariant value;
    m_document.GetItemValue(value, m_item, index, raw, false);
    out = value;
    return true;
}

bool CDBExchange::SetValue(const std::string& column, const VARIANT& value, bool raw)
{
    const int index = m_item ? m_item->FindColumnIndex(column) : -1;
    return index >= 0 && m_document.SetItemValueAt(m_item, index, value, raw);
}

std::string CDBExchange::GetTableName() const
{
    return m_item && m_item->GetTable() ? m_item->GetTable()->GetOwnName() : std::string();
}

// The column description is checked before the box is cleared, so a column without a referenced
// table leaves existing entries alone.
bool CDBExchange::FillCombo(const std::string& column, wxChoice& combo, bool notAssigned)
{
    const configdb::DAB_COLUMN_INFO* info =
        m_item && m_item->GetTable() ? m_item->GetTable()->FindColumn(column) : nullptr;
    if (info == nullptr || info->refTable.empty()) return false;
    if (combo.GetCount() > 0) combo.Clear();
    FillComboFromTable(*info, combo, notAssigned);
    return true;
}

void CDBExchange::FillComboFromTable(const configdb::DAB_COLUMN_INFO& column, wxChoice& combo, bool notAssigned)
{
    // This entry carries key 0, which DBX_Reference turns into an empty value on a save.
    if (notAssigned)
        combo.Append(wxString::FromUTF8(configuiseam::LoadConfigString(IDS_NOT_ASSIGNED)), reinterpret_cast<void*>(0));
    const auto* index = m_document.GetDatabase().GetIndex(column.refTable);
    if (index == nullptr) return;
    for (configdb::CTagItem* row : *index) {
        std::string path;
        m_document.BuildLocationPath(path, row);
        const LONG key = m_document.GetItemKey(row);
        // The key is stored inside the client data pointer itself; nothing is allocated or freed.
        // Text and key go in with one call, so a sorted box keeps them together wherever it places
        // the entry.
        combo.Append(wxString::FromUTF8(path), reinterpret_cast<void*>(static_cast<intptr_t>(key)));
    }
}

void DBX_Long(CDBExchange& dx, const std::string& column, long& value, bool raw)
{
    if (dx.IsFillLists()) return;
    if (dx.IsSave()) {
        DBX_SetValue(dx, column, CComVariant(int(value)), raw);
        return;
    }
    value = DBX_GetValue(dx, column, VT_I4, raw).lVal;
}

void DBX_DWord(CDBExchange& dx, const std::string& column, unsigned long& value, bool raw)
{
    if (dx.IsFillLists()) return;
    if (dx.IsSave()) {
        // The value goes out as a signed int with the same 32 bits: 3600000 stays 3600000, while
        // 4294967295 would go out as -1.
        DBX_SetValue(dx, column, CComVariant(int(static_cast<unsigned int>(value))), raw);
        return;
    }
    value = DBX_GetValue(dx, column, VT_UI4, raw).ulVal;
}

void DBX_Text(CDBExchange& dx, const std::string& column, std::string& value, bool raw)
{
    if (dx.IsFillLists()) return;
    if (dx.IsSave()) {
        DBX_SetValue(dx, column, CComVariant(value.c_str()), raw);
        return;
    }
    value = configdb::VariantText(DBX_GetValue(dx, column, VT_BSTR, raw));
}

void DBX_Double(CDBExchange& dx, const std::string& column, double& value, bool raw)
{
    if (dx.IsFillLists()) return;
    if (dx.IsSave()) {
        DBX_SetValue(dx, column, CComVariant(value), raw);
        return;
    }
    value = DBX_GetValue(dx, column, VT_R8, raw).dblVal;
}

// Unlike the plain types this one also works in the list pass: it fills the box and then goes on
// to select the current entry.
void DBX_Reference(CDBExchange& dx, const std::string& column, wxChoice* combo, bool notAssigned)
{
    if (dx.IsSave()) {
        const int selected = combo ? combo->GetSelection() : wxNOT_FOUND;
        // With no box or no selection the column is left as it is, which differs from choosing the
        // entry with key 0.
        if (selected == wxNOT_FOUND) return;
        const auto key = static_cast<LONG>(reinterpret_cast<intptr_t>(combo->GetClientData(selected)));
        CComVariant value;
        // For key 0 the variant stays empty, so the reference is cleared instead of pointing at a
        // row numbered 0.
        if (key != 0) value = CComVariant(int(key));
        dx.SetValue(column, value, true);
        return;
    }
    if (combo == nullptr) return;
    if (dx.IsFillLists()) dx.FillCombo(column, *combo, notAssigned);
    // An empty box has nothing to select, so the column is not even read and cannot raise the
    // missing-field message.
    if (combo->GetCount() == 0) return;
    // Read with raw false, unlike the key written above, because the result is compared with the
    // entries' display text.
    std::string text = configdb::VariantText(DBX_GetValue(dx, column, VT_BSTR, false));
    if (text.empty() && notAssigned) text = configuiseam::LoadConfigString(IDS_NOT_ASSIGNED);
    SelectEntryByPrefix(*combo, text);
}

// Entries are tried from the top, so with "Pump 1" and "Pump 10" in that order the text "pump 1"
// selects the first. An empty text is a prefix of any entry and selects entry 0. When nothing
// matches, the selection is not changed.
int SelectEntryByPrefix(wxChoice& combo, const std::string& text)
{
    auto lower = [](std::string s) {
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which UTF-8 bytes above 127 would be as plain char.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    const std::string prefix = lower(text);
    for (unsigned int i = 0; i < combo.GetCount(); ++i) {
        if (lower(combo.GetString(i).utf8_string()).rfind(prefix, 0) == 0) {
            combo.SetSelection(int(i));
            return int(i);
        }
    }
    return -1;
}

// An index of -1, meaning no button is chosen, matches no pair in the forms' tables and so ends in
// the exception, with value unchanged.
void RadioValueFromIndex(int index, long& value, const CRadioPair* pairs, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (pairs[i].first == index) {
            value = pairs[i].second;
            return;
        }
    }
    throw CUserException();
}

void RadioIndexFromValue(int& index, long value, const CRadioPair* pairs, size_t count)
{
    index = -1;
    for (size_t i = 0; i < count; ++i) {
        if (pairs[i].second == value) {
            index = pairs[i].first;
            return;
        }
    }
}

} // namespace configapp
