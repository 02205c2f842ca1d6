// Finding and replacing texts in the column values of one item.
#include "configurator/document/COPCDocument.h"

#include "configurator/document/TextSearch.h"
#include "configurator/database/ValueTypes.h"

namespace configdoc {

using namespace configdb;

// Appends one result per search, -1 if found and 0 if not, without clearing what the caller
// already has in the list.
void COPCDocument::FindTextInItem(CTagItem* item, const std::vector<std::string>& searches, std::vector<int>& results,
                                  bool matchCase, bool wholeWord)
{
    // A null item, one without a table or one of a read-only table counts as having no columns, so
    // each search still gets its 0 and the results stay in step with the searches.
    const ULONG count =
        item && item->GetTable() && !item->GetTable()->IsReadOnly() ? item->GetTable()->GetColumnCount() : 0;
    for (const std::string& search : searches) {
        int result = 0;
        for (ULONG i = 0; i < count && result == 0; ++i) {
            CComVariant value;
            GetItemValue(value, item, int(i), true);
            if (value.vt == VT_BSTR && FindTextInString(VariantText(value), search, matchCase, wholeWord)) result = -1;
        }
        results.push_back(result);
    }
}

// Applies the pairs in order and saves once at the end. Surplus searches or replacements are
// ignored: three searches with two replacements give two counts.
bool COPCDocument::ReplaceTextInItem(CTagItem* item, const std::vector<std::string>& searches,
                                     const std::vector<std::string>& replacements, std::vector<int>& counts,
                                     bool matchCase, bool wholeWord, bool showErrors)
{
    counts.clear();
    const ULONG columns = item && item->GetTable() ? item->GetTable()->GetColumnCount() : 0;
    bool changed = false;
    for (size_t pair = 0; pair < searches.size() && pair < replacements.size(); ++pair) {
        int total = 0;
        for (ULONG i = 0; i < columns; ++i) {
            CComVariant value;
            // The value is read again for each pair, after earlier pairs have stored theirs.
            GetItemValue(value, item, int(i), true);
            int replaced = 0;
            if (value.vt == VT_BSTR) {
                std::string text = VariantText(value);
                replaced = ReplaceTextInString(text, searches[pair], replacements[pair], matchCase, wholeWord);
                if (replaced) value = CComVariant(text.c_str());
            } else {
                replaced =
                    ReplaceTextInValue(item, int(i), value, searches[pair], replacements[pair], matchCase, wholeWord);
            }
            if (replaced == 0) continue;
            // Editing starts only at the first hit, so an item without one is never touched. If it
            // cannot start, counts lacks the current pair.
            if (item->GetEditState() == EDIT_NONE && !BeginEditItem(item)) return false;
            SetItemValueAt(item, int(i), value, true);
            total += replaced;
            changed = true;
        }
        counts.push_back(total);
    }
    // A failed save cancels the edit, but counts still holds the replacements that were tried.
    if (changed && !SaveItem(item, nullptr, showErrors)) {
        CancelItemEdit(item);
        return false;
    }
    return true;
}

} // namespace configdoc
