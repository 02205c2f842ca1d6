/*
 * Maps a table to an array of column descriptions and builds from it the SQL that selects,
 * inserts, updates and deletes rows. The descriptions come from GetColumnInfo on first use; the
 * schema read from the database adds defaults and presence. To read, open with OpenWhere, OpenAll
 * or OpenQuery, which already stands on the first row, then alternate ReadRow and MoveNext until
 * false, and Close. To write, SaveRow compares old and new values and stores byte arrays in
 * separate UPDATEs after the row. The name index and the last INSERT text are cached and dropped
 * wherever the columns are replaced.
 */
#include "configurator/database/CDataAccessBase.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "configurator/database/CCompactRow.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/database/CReadBlobCmdArray.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/IConfigDocument.h"
#include "configurator/database/ValueTypes.h"
#include "platform/db/CPreparedCommand.h"
#include "platform/db/DbVariant.h"
#include "platform/win/WinString.h"

using configuiseam::LoadConfigString;

namespace configdb {

namespace {

constexpr char kResourceMarker[] = "%RESOURCE_ID%=";

// Leaves the conversion to Automation, whose text for real numbers can depend on the locale; that
// is why FormatSqlValue formats reals, currency and dates itself. Throws when the value has no
// text form.
std::string AutomationText(const VARIANT& value)
{
    CComVariant text;
    HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
    if (FAILED(hr)) ThrowOleDbError(nullptr, hr);
    return VariantText(text);
}

bool IsTextWithCharacters(const VARIANT& v)
{
    // SysStringLen gives 0 for a null BSTR too, so null and empty text are treated alike and end
    // up as NULL in the SQL.
    return v.vt == VT_BSTR && SysStringLen(v.bstrVal) > 0;
}

// Integers are bound too: a statement whose text does not change from row
// to row is compiled once by the connection.
bool IsParameterValue(const VARIANT& v)
{
    // Booleans, currency and empty text are not bound; they go into the statement as literals,
    // which BuildInsert has to consider before it reuses a text.
    switch (v.vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT: return true;
    default: return v.vt == VT_DATE || v.vt == VT_R8 || v.vt == VT_R4 || IsTextWithCharacters(v);
    }
}

bool Differs(const CComVariant& a, const CComVariant& b)
{
    return a != b;
}

// FNV-1a over the name with ASCII letters folded.
size_t NoCaseHash(std::string_view name)
{
    // The folding has to agree with win::EqualNoCase: names that compare equal there must hash
    // alike, or FindColumn would miss a column written in another case.
    size_t hash = 14695981039346656037ull;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(win::AsciiLower(c))) * 1099511628211ull;
    return hash;
}

} // namespace

// Doubles each quote inside the text, so that O'Neil becomes 'O''Neil' and the literal doesn't end
// early.
std::string QuoteSqlString(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// Gives the value as an SQL literal. Empty variants and empty text both become NULL, and an array
// gives no text at all, so callers sort arrays out first. VT_NULL has no case of its own;
// BuildCondition, where it means "no filter", tests for it before calling.
std::string FormatSqlValue(const VARIANT& value)
{
    if (value.vt & VT_ARRAY) return {};
    switch (value.vt) {
    case VT_EMPTY: return "NULL";
    case VT_BSTR: return SysStringLen(value.bstrVal) == 0 ? "NULL" : QuoteSqlString(VariantText(value));
    case VT_R4:
    case VT_R8:
    case VT_CY:
    // These four types are written as plain decimal numbers. A date goes in as its count of days,
    // so noon on day 1 is 1.5 and is written 1.500000000000000.
    case VT_DATE: {
        double d = 0;
        if (value.vt == VT_R4) {
            d = value.fltVal;
        } else if (value.vt == VT_R8) {
            d = value.dblVal;
        } else {
            CComVariant r8;
            HRESULT hr = VariantChangeType(&r8, &value, 0, VT_R8);
            if (FAILED(hr)) ThrowOleDbError(nullptr, hr);
            d = r8.dblVal;
        }
        // "%.15lf" in every locale.
        char buffer[400];
        // The longest double has 309 digits before the point; with sign, point and 15 decimals
        // that makes 326 characters, so the buffer can't overflow. to_chars adds no terminating
        // zero, hence the string is built from the end pointer.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, 15);
        return std::string(buffer, result.ptr);
    }
    default: return AutomationText(value);
    }
}

// Replaces a text that holds the marker by the string resource whose number follows it;
// "%RESOURCE_ID%= 120" loads string 120. The whole text is replaced, including anything before the
// marker or after the digits. Without a marker, or when the number is missing or 0, the text comes
// back as it was.
std::string ResolveResourceName(const std::string& text)
{
    size_t at = text.find(kResourceMarker);
    if (at == std::string::npos) return text;
    // sizeof counts the terminating zero, so one is taken off to land on the first character after
    // the equals sign.
    std::string rest = text.substr(at + sizeof kResourceMarker - 1);
    size_t b = rest.find_first_not_of(" \t\r\n");
    rest = b == std::string::npos ? std::string() : rest.substr(b);
    long number = std::strtol(rest.c_str(), nullptr, 10);
    if (number == 0) return text;
    std::string resolved;
    if (!LoadConfigString(UINT(number), resolved)) return "Error - string not found";
    return resolved;
}

// The destination is cleared before the copy, so value must not be the same variant. A column
// without a name has nothing in the database and holds VT_NULL.
void StoreColumnValue(VARIANT& destination, const VARIANT& value, const DAB_COLUMN_INFO& column)
{
    VariantClear(&destination);
    if (column.name.empty()) {
        destination.vt = VT_NULL;
        return;
    }
    VariantCopy(&destination, &value);
    // A 0 in an integer reference means "refers to nothing" and is kept as VT_EMPTY. It is then
    // written as NULL, and BuildCondition finds such rows with IS NULL, which a stored 0 would not
    // match.
    if ((!column.refTable.empty() || column.role == DAB_ROLE_RECURSIVEPARENT) && column.binding.wType == DBTYPE_I4 &&
        value.vt == VT_I4 && value.lVal == 0)
        VariantClear(&destination);
}

CDataAccessBase::CDataAccessBase() = default;
CDataAccessBase::~CDataAccessBase() = default;

// S_FALSE is a success code: a class that doesn't override this gets an empty column list from
// BuildColumns, not a failure.
HRESULT CDataAccessBase::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO*) const
{
    count = 0;
    return S_FALSE;
}

// Works in two calls: with a null columns pointer it only reports the count, then it fills an
// array that must have room for mapCount entries.
HRESULT CDataAccessBase::FillFromMap(const CColumnMapEntry* map, ULONG mapCount, ULONG& count, DAB_COLUMN_INFO* columns)
{
    count = mapCount;
    if (columns == nullptr) return S_OK;
    for (ULONG i = 0; i < mapCount; ++i) {
        const CColumnMapEntry& e = map[i];
        DAB_COLUMN_INFO& c = columns[i];
        c = DAB_COLUMN_INFO{};
        c.binding = {e.ordinal, e.type, e.size, e.status};
        // An entry without a name keeps just its binding. It still occupies its place in the
        // array, so column indexes stay equal to map indexes.
        if (e.name == nullptr) continue;
        c.name = e.name;
        c.refTable = e.refTable ? e.refTable : "";
        c.captionId = e.caption;
        c.role = e.role;
        c.listPosition = e.position;
        c.shown = e.shown;
        c.width = e.width;
        c.listFormat = e.format;
        c.depth = e.role == DAB_ROLE_RECURSIVEPARENT ? 6 : 64;
    }
    return S_OK;
}

void CDataAccessBase::SetDefinition(int kind, UINT typeId, const std::string& tableName,
                                    const std::string& parentTableName, const std::string& accessorClass, int order,
                                    int image, int selectedImage, bool readOnly, const std::string& formView)
{
    m_kind = kind;
    m_typeId = typeId;
    m_tableName = tableName;
    m_parentTableName = parentTableName;
    m_accessorClass = accessorClass;
    m_order = order;
    m_image = image;
    m_selectedImage = selectedImage;
    m_readOnly = readOnly;
    m_formView = formView;
}

// Makes this object a copy that shares the source's table description. It takes the columns
// already built and marks them as built, so its own GetColumnInfo is not asked.
void CDataAccessBase::CopyDefinitionFrom(const CDataAccessBase& source)
{
    // The source builds its columns on first use; without this call a source not used yet would
    // hand over an empty list that the copy would never rebuild.
    source.BuildColumns();
    m_columns = source.m_columns;
    m_byNameBuilt = false;
    m_insertSql.clear();
    m_listPositions = source.m_listPositions;
    m_columnsBuilt = true;
    m_schemaRead = source.m_schemaRead;
    m_tableMissing = source.m_tableMissing;
    m_kind = source.m_kind;
    m_typeId = source.m_typeId;
    m_tableName = source.m_tableName;
    m_parentTableName = source.m_parentTableName;
    m_accessorClass = source.m_accessorClass;
    m_formView = source.m_formView;
    m_order = source.m_order;
    m_image = source.m_image;
    m_selectedImage = source.m_selectedImage;
    m_readOnly = source.m_readOnly;
    m_visible = source.m_visible;
    // A copy of a copy points to the first source, so the chain is never more than one step long.
    // ReadSchemaInfo calls through this pointer, so that source has to outlive its copies.
    m_master = source.m_master ? source.m_master : const_cast<CDataAccessBase*>(&source);
}

void CDataAccessBase::BuildColumns() const
{
    if (m_columnsBuilt) return;
    // Set before the work: if GetColumnInfo fails, the object stays without columns and does not
    // ask again.
    m_columnsBuilt = true;
    ULONG count = 0;
    if (FAILED(GetColumnInfo(count, nullptr))) return;
    std::vector<DAB_COLUMN_INFO> columns(count);
    if (FAILED(GetColumnInfo(count, columns.data()))) return;
    m_columns = std::move(columns);
    m_byNameBuilt = false;
    m_insertSql.clear();
    // Maps a list position to a column number counted from 1, with 0 for an unused position. The
    // column at index 2 with list position 0 gives m_listPositions[0] = 3. If two columns claim
    // one position, the later one wins.
    m_listPositions.assign(m_columns.size() + 1, 0);
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const auto& c = m_columns[i];
        if (c.name.empty() || c.captionId == -1 || c.listPosition < 0) continue;
        if (size_t(c.listPosition) >= m_listPositions.size()) m_listPositions.resize(size_t(c.listPosition) + 1, 0);
        m_listPositions[size_t(c.listPosition)] = UINT(i + 1);
    }
}

// The pointer leads into the column vector and can go stale when CopyDefinitionFrom, or
// ReadSchemaInfo on a copy, assigns the columns anew.
const DAB_COLUMN_INFO* CDataAccessBase::GetColumnsInfo(ULONG* count) const
{
    BuildColumns();
    if (count) *count = ULONG(m_columns.size());
    return m_columns.empty() ? nullptr : m_columns.data();
}

// Evaluates a column's default once and keeps it for the same document and default text. The
// reference leads to the kept slot, so a later call for that column can change what it shows; copy
// the value to hold on to it. A column number out of range throws std::out_of_range.
const CComVariant& CDataAccessBase::NewRowDefault(ULONG column, IConfigDocument& document) const
{
    BuildColumns();
    const DAB_COLUMN_INFO& c = m_columns.at(column);
    if (m_newRowDefaults.size() != m_columns.size()) m_newRowDefaults.assign(m_columns.size(), CKeptDefault());
    CKeptDefault& kept = m_newRowDefaults[column];
    if (kept.kept && kept.document == &document && kept.text == c.defaultText) return kept.value;
    CComVariant value = document.EvaluateDefault(c.defaultText);
    // Noted before the coercion below, which may turn the date into another type. A default that
    // evaluates to a date is not kept but evaluated for every call, because one that stands for
    // the current time would go stale.
    const bool date = value.vt == VT_DATE;
    if (c.defaultIsResource && value.vt == VT_BSTR) value = ResolveResourceName(VariantText(value)).c_str();
    if (value.vt != VT_EMPTY) CoerceVariant(value, DbTypeToVarType(c.binding.wType), true);
    kept.value = std::move(value);
    kept.document = &document;
    kept.text = c.defaultText;
    kept.kept = !date;
    return kept.value;
}

ULONG CDataAccessBase::GetColumnCount() const
{
    BuildColumns();
    return ULONG(m_columns.size());
}

const std::vector<UINT>& CDataAccessBase::GetListPositionMap() const
{
    BuildColumns();
    return m_listPositions;
}

// Looks a name up, ignoring ASCII case, through pairs of hash and column index sorted on first
// use. Columns without a name are not in the index. When nothing matches, index is set to -1 and
// the result is null.
const DAB_COLUMN_INFO* CDataAccessBase::FindColumn(const std::string& name, int* index) const
{
    BuildColumns();
    if (!m_byNameBuilt) {
        m_byName.clear();
        for (size_t i = 0; i < m_columns.size(); ++i)
            if (!m_columns[i].name.empty()) m_byName.emplace_back(NoCaseHash(m_columns[i].name), int(i));
        std::sort(m_byName.begin(), m_byName.end());
        m_byNameBuilt = true;
    }
    const size_t hash = NoCaseHash(name);
    // Index -1 sorts before every real one, so the search lands on the first entry with this hash.
    // Different names can share a hash, so each candidate's name is still compared; among equal
    // names the lowest column index is found first.
    for (auto it = std::lower_bound(m_byName.begin(), m_byName.end(), std::pair<size_t, int>(hash, -1));
         it != m_byName.end() && it->first == hash; ++it) {
        // Names are mostly written as declared: an exact match first.
        const std::string& own = m_columns[size_t(it->second)].name;
        if (own != name && !win::EqualNoCase(own, name)) continue;
        if (index) *index = it->second;
        return &m_columns[size_t(it->second)];
    }
    if (index) *index = -1;
    return nullptr;
}

// Finds the first column with the role. A column with the role but no name gives an empty string,
// not null, so a caller that puts the name into SQL has to test for both.
const char* CDataAccessBase::FindColumnByRole(LONG role, int* index) const
{
    BuildColumns();
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].role == role) {
            if (index) *index = int(i);
            return m_columns[i].name.c_str();
        }
    }
    if (index) *index = -1;
    return nullptr;
}

// Searches once and keeps the index, including -1 for "none". The name is fetched from the columns
// on each call, because the vector may have been assigned anew since.
const char* CDataAccessBase::GetSequenceColumn(int* index) const
{
    if (!m_sequenceLooked) {
        m_sequenceLooked = true;
        FindColumnByRole(DAB_ROLE_SEQUENCE, &m_sequenceIndex);
    }
    if (index) *index = m_sequenceIndex;
    return m_sequenceIndex < 0 ? nullptr : m_columns[size_t(m_sequenceIndex)].name.c_str();
}

int CDataAccessBase::GetNameColumnIndex() const
{
    // -2 stands for "not looked up yet"; FindColumn replaces it with the index or with -1, so a
    // table without such a column is not searched again.
    if (m_nameIndex == -2) FindColumn("Name", &m_nameIndex);
    return m_nameIndex;
}

// 0 means that the table has no recursive parent column.
LONG CDataAccessBase::GetRecursionDepth() const
{
    int index = -1;
    FindColumnByRole(DAB_ROLE_RECURSIVEPARENT, &index);
    return index < 0 ? 0 : m_columns[size_t(index)].depth;
}

// ---- SQL texts ----

std::string CDataAccessBase::BuildSelect() const
{
    BuildColumns();
    if (m_columns.empty()) return {};
    // ReadRow fetches by ordinal, so result column k has to be the column bound to ordinal k, with
    // gaps filled by NULL. Two columns a and c with ordinals 1 and 3 give the slots 0, 1, 0, 2 and
    // the list "[T1].[a], NULL, [T1].[c]". Columns without a name and long columns also get
    // placeholders, which keeps the later ordinals in step.
    std::vector<UINT> byOrdinal(m_columns.size() + 1, 0);
    for (size_t i = 0; i < m_columns.size(); ++i) {
        DBORDINAL ordinal = m_columns[i].binding.iOrdinal;
        if (ordinal >= byOrdinal.size()) byOrdinal.resize(ordinal + 1, 0);
        byOrdinal[ordinal] = UINT(i + 1);
    }
    std::string list;
    for (size_t k = 1; k < byOrdinal.size(); ++k) {
        if (!list.empty()) list += ", ";
        if (byOrdinal[k] == 0) {
            list += "NULL";
            continue;
        }
        const DAB_COLUMN_INFO& c = m_columns[byOrdinal[k] - 1];
        if (c.name.empty())
            list += c.binding.wType == DBTYPE_BOOL ? "0" : "NULL";
        else if (c.role == DAB_ROLE_LONG)
            list += "NULL";
        else
            list += "[T1].[" + c.name + "]";
    }
    return "SELECT " + list + " FROM " + GetTableName() + " AS [T1] ";
}

std::string CDataAccessBase::BuildSelectWhere(const VARIANT& parentKey, const VARIANT& recursiveKey) const
{
    std::string select = BuildSelect();
    if (m_columns.empty()) return select;
    return select + BuildCondition(parentKey, recursiveKey);
}

// For either key VT_NULL means "don't filter". For the recursive key VT_EMPTY asks for the rows
// without a parent. Parent key 5 with an empty recursive key gives WHERE ([T1].[p] = 5) AND
// ([T1].[r] IS NULL), where p and r stand for the two column names.
std::string CDataAccessBase::BuildCondition(const VARIANT& parentKey, const VARIANT& recursiveKey) const
{
    BuildColumns();
    if (m_columns.empty()) return {};
    const char* p = GetParentIDColumn();
    const char* r = GetRecursiveParentColumn();
    std::string where;
    if ((p && *p) || (r && *r)) {
        if (p && *p && parentKey.vt != VT_NULL)
            where += "([T1].[" + std::string(p) + "] = " + FormatSqlValue(parentKey) + ")";
        if (r && *r && recursiveKey.vt != VT_NULL) {
            if (!where.empty()) where += " AND ";
            if (recursiveKey.vt == VT_EMPTY)
                where += "([T1].[" + std::string(r) + "] IS NULL) ";
            else
                where += "([T1].[" + std::string(r) + "] = " + FormatSqlValue(recursiveKey) + ")";
        }
        if (!where.empty()) where = " WHERE " + where;
    }
    // The order is more than a convenience: the commands for the long columns run with this same
    // condition and are stepped together with the main query, so both must deliver the rows in the
    // same sequence.
    const char* id = GetIDColumn();
    where += " ORDER BY [T1].[" + std::string(id ? id : "") + "]";
    return where;
}

// Builds the INSERT for the columns that need a value and adds the parameters in the order of
// their question marks. Array columns are only listed in arrays, for SaveRow to write later. The
// text is empty when no other column is to be written.
std::string CDataAccessBase::BuildInsert(const CValueArray& oldValues, const CValueArray& newValues,
                                         std::vector<int>& arrays, CCommandParams& params) const
{
    BuildColumns();
    // Each written column as 4 * index + how its value is written: a
    // parameter, NULL, true or false; any other literal is no key.
    thread_local std::vector<size_t> written;
    written.clear();
    bool keyed = true;
    params.Reserve(m_columns.size());
    for (size_t i = 0; i < m_columns.size() && i < newValues.size(); ++i) {
        const DAB_COLUMN_INFO& c = m_columns[i];
        if (c.name.empty()) continue;
        const CComVariant& n = newValues[i];
        const bool changed = i >= oldValues.size() || Differs(n, oldValues[i]);
        // An unchanged value is left out and the database applies its default. Two cases are
        // written all the same: a resource default, since the database would store the marker text
        // itself, and an empty value, since leaving it out would bring the default instead of
        // NULL.
        if (!changed && !c.defaultIsResource && n.vt != VT_EMPTY) continue;
        if (n.vt & VT_ARRAY) {
            arrays.push_back(int(i));
            continue;
        }
        // The form says what appears in the VALUES list: 0 a question mark, 1 NULL, 2 true, 3
        // false. Any other value puts its own literal into the text, which then fits this row
        // alone, so keyed goes false.
        size_t form = 0;
        if (IsParameterValue(n))
            params.Add(n, c.binding.wType);
        else if (n.vt == VT_EMPTY || (n.vt == VT_BSTR && SysStringLen(n.bstrVal) == 0))
            form = 1;
        else if (n.vt == VT_BOOL && (n.boolVal == VARIANT_TRUE || n.boolVal == VARIANT_FALSE))
            form = n.boolVal == VARIANT_TRUE ? 2 : 3;
        else
            keyed = false;
        // Column 3 written as true gives 4 * 3 + 2 = 14; dividing by 4 below returns the column
        // index.
        written.push_back(4 * i + form);
    }
    if (written.empty()) return {};
    const std::string& table = GetTableName();
    // The same columns in the same forms and the same table mean the same text, so the last one is
    // returned. The key holds column indexes, not names, which is why m_insertSql is cleared when
    // the columns are replaced. The parameters of this row have already been added.
    if (keyed && !m_insertSql.empty() && written == m_insertColumns && table == m_insertTable) return m_insertSql;
    // Built in buffers kept from row to row.
    thread_local std::string names;
    thread_local std::string values;
    names.clear();
    values.clear();
    for (size_t key : written) {
        const size_t i = key / 4;
        if (!names.empty()) {
            names += ", ";
            values += ", ";
        }
        names.append("[").append(m_columns[i].name).append("]");
        const CComVariant& n = newValues[i];
        if (IsParameterValue(n))
            values += "?";
        else
            values += FormatSqlValue(n);
    }
    std::string sql;
    sql.reserve(table.size() + names.size() + values.size() + 32);
    sql.append("INSERT INTO ")
        .append(table)
        .append(" (")
        .append(names)
        .append(") VALUES (")
        .append(values)
        .append(") ");
    if (keyed) {
        m_insertColumns = written;
        m_insertTable = table;
        m_insertSql = sql;
    }
    return sql;
}

// Builds an UPDATE of the changed columns only, with parameters in the order of their question
// marks and array columns listed in arrays. The text is empty when nothing but arrays, or nothing
// at all, has changed.
std::string CDataAccessBase::BuildUpdate(const CValueArray& oldValues, const CValueArray& newValues,
                                         std::vector<int>& arrays, CCommandParams& params) const
{
    BuildColumns();
    std::string assignments;
    for (size_t i = 0; i < m_columns.size() && i < newValues.size(); ++i) {
        const DAB_COLUMN_INFO& c = m_columns[i];
        if (c.name.empty()) continue;
        const CComVariant& n = newValues[i];
        const bool hasOld = i < oldValues.size();
        if (hasOld && !Differs(n, oldValues[i])) continue;
        if (n.vt & VT_ARRAY) {
            arrays.push_back(int(i));
            continue;
        }
        std::string assignment;
        // SQLite takes no table name before a column that SET assigns.
        if (IsParameterValue(n)) {
            assignment = "[" + c.name + "] = ? ";
            params.Add(n, c.binding.wType);
        } else {
            // Text with characters was bound above, so the new value here is empty text. It would
            // be written as NULL, which the old empty value already stands for, so there is
            // nothing to assign.
            if (hasOld && oldValues[i].vt == VT_EMPTY && n.vt == VT_BSTR) continue;
            assignment = "[" + c.name + "] = " + FormatSqlValue(n);
        }
        if (!assignments.empty()) assignments += ", ";
        assignments += assignment;
    }
    if (assignments.empty()) return {};
    int idIndex = -1;
    const char* id = GetIDColumn(&idIndex);
    const std::string table = GetTableName();
    // The row is found by its old ID, so it is still found when the ID itself is among the
    // changes. Without an old ID the comparison is with NULL, which matches no row.
    return "UPDATE " + table + " SET " + assignments + " WHERE " + table + ".[" + (id ? id : "") + "]" + " = " +
           (idIndex >= 0 && size_t(idIndex) < oldValues.size() ? FormatSqlValue(oldValues[size_t(idIndex)]) : "NULL");
}

bool CDataAccessBase::DeleteRow(db::CSession& session, const CValueArray& oldValues)
{
    int idIndex = -1;
    const char* id = GetIDColumn(&idIndex);
    db::CDbValue key;
    if (idIndex >= 0 && size_t(idIndex) < oldValues.size()) {
        const HRESULT hr = db::VariantToDbValue(oldValues[size_t(idIndex)], key);
        if (FAILED(hr)) ThrowOleDbError(nullptr, hr);
    }
    db::CPreparedCommand command(session);
    // The key is bound and not written into the text, so deletions from one table share one
    // compiled statement.
    HRESULT hr = command.PrepareShared("DELETE FROM " + GetTableName() + " WHERE ( " + (id ? id : "") + " = ? ) ");
    if (FAILED(hr)) ThrowOleDbError(&command, hr);
    command.BindValue(1, key);
    hr = command.Execute();
    if (FAILED(hr)) ThrowOleDbError(&command, hr);
    return hr == S_OK;
}

// ---- Reading ----

bool CDataAccessBase::OpenQuery(db::CSession& session, const std::string& sql)
{
    // Also drops the long column commands of an earlier OpenWhere; left in place, they would be
    // stepped along with a query they don't belong to.
    Close();
    return OpenRows(session, sql);
}

// Doesn't close what is open, because OpenWhere has already set up the long columns that this call
// prepares; the callers close first. True means that the first row is ready for ReadRow, false
// that the result is empty.
bool CDataAccessBase::OpenRows(db::CSession& session, const std::string& sql)
{
    m_command = std::make_unique<db::CCommand>(session);
    m_command->SetCommandText(win::Utf8ToUtf16(sql));
    HRESULT hr = m_command->Execute(m_rowset);
    if (FAILED(hr) || !m_rowset) {
        // The exception is made before Close, since it draws on the command that Close destroys.
        // E_FAIL covers an execution that succeeded but gave no rowset.
        COLEDBException e(m_command.get(), FAILED(hr) ? hr : E_FAIL);
        Close();
        e.AddError(50013);
        throw e;
    }
    if (m_longColumns) {
        try {
            m_longColumns->Prepare(session);
        } catch (const COLEDBException&) {
            Close();
            throw;
        }
    }
    return MoveNext();
}

bool CDataAccessBase::OpenWhere(db::CSession& session, const VARIANT& parentKey, const VARIANT& recursiveKey)
{
    Close();
    BuildColumns();
    const std::string condition = BuildCondition(parentKey, recursiveKey);
    // The main SELECT gives NULL for a long column; its own command, with
    // the same condition, brings the value.
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const DAB_COLUMN_INFO& c = m_columns[i];
        if (c.role != DAB_ROLE_LONG || c.name.empty()) continue;
        if (!m_longColumns) {
            m_longColumns = std::make_unique<CReadBlobCmdArray>();
            m_longColumns->SetTableName(GetTableName());
            m_longColumns->SetCondition(condition);
        }
        m_longColumns->AddColumn(c, int(i));
    }
    return OpenRows(session, BuildSelect() + condition);
}

bool CDataAccessBase::OpenAll(db::CSession& session)
{
    // A new variant is VT_EMPTY, which for the recursive key would select only rows without a
    // parent; VT_NULL switches both filters off.
    CComVariant null;
    null.vt = VT_NULL;
    return OpenWhere(session, null, null);
}

bool CDataAccessBase::MoveNext()
{
    if (!m_rowset) return false;
    HRESULT hr = m_rowset->MoveNext();
    if (FAILED(hr)) ThrowOleDbError(m_rowset.get(), hr, 50014);
    if (hr != S_OK) return false;
    // The long column commands move whenever the main rowset moves, so that their values belong to
    // the current row.
    return !m_longColumns || m_longColumns->MoveNext();
}

// Has to change together with StoreColumnValue: a row read from the database and a value stored by
// the program must agree on what counts as empty, or SaveRow would see differences that aren't
// there.
CComVariant ColumnVariant(const db::CDbValue& raw, const DAB_COLUMN_INFO& column)
{
    CComVariant value;
    if (column.name.empty()) {
        value.vt = VT_NULL;
        return value;
    }
    // StoreColumnValue's rule, without a second copy of every text.
    value = RawValueToVariant(raw, column.binding.wType);
    if ((!column.refTable.empty() || column.role == DAB_ROLE_RECURSIVEPARENT) && column.binding.wType == DBTYPE_I4 &&
        value.vt == VT_I4 && value.lVal == 0)
        value.Clear();
    return value;
}

// Fills values with one entry per column. A column that can't be fetched reads as null and raises
// no error.
bool CDataAccessBase::ReadRow(CValueArray& values) const
{
    BuildColumns();
    if (m_columns.empty() || !m_rowset) return false;
    values.resize(m_columns.size());
    db::CDbValue raw;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const DAB_COLUMN_INFO& c = m_columns[i];
        if (c.name.empty())
            raw = db::CDbValue::Null();
        else if (FAILED(m_rowset->GetValue(c.binding.iOrdinal, raw)))
            raw = db::CDbValue::Null();
        values[i] = ColumnVariant(raw, c);
    }
    // Comes last, because the main SELECT gave NULL for the long columns and the loop has just
    // stored that.
    if (m_longColumns) m_longColumns->ReadValues(values);
    return true;
}

// Adds one entry per column, those without a name included, so that positions in the compact row
// equal column indexes. Values are added as the rowset gave them; ColumnVariant's rules are not
// applied here.
bool CDataAccessBase::ReadRow(CCompactRowBuilder& builder) const
{
    BuildColumns();
    if (m_columns.empty() || !m_rowset) return false;
    builder.Clear();
    db::CDbValue raw;
    CComVariant longValue;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const DAB_COLUMN_INFO& c = m_columns[i];
        longValue.Clear();
        if (m_longColumns && m_longColumns->ReadValue(int(i), longValue)) {
            builder.AddExact(longValue); // VT_EMPTY or bytes: both are kept
            continue;
        }
        if (c.name.empty() || FAILED(m_rowset->GetValue(c.binding.iOrdinal, raw))) raw = db::CDbValue::Null();
        builder.Add(raw);
    }
    return true;
}

void CDataAccessBase::Close()
{
    // The rowset goes before the command that produced it.
    m_longColumns.reset();
    m_rowset.reset();
    m_command.reset();
}

// Gives -1 for a copy, whose table is counted through its master, and also when the query fails; a
// database error is not thrown.
LONG CDataAccessBase::GetRowCount(db::CSession& session) const
{
    if (m_master) return -1;
    db::CCommand command(session);
    command.SetCommandText(win::Utf8ToUtf16("SELECT COUNT(*) FROM " + GetTableName()));
    std::unique_ptr<db::CRowset> rowset;
    if (FAILED(command.Execute(rowset)) || !rowset || rowset->MoveNext() != S_OK) return -1;
    db::CDbValue value;
    if (FAILED(rowset->GetValue(1, value)) || value.Type() != db::DbValueType::Integer) return -1;
    return LONG(value.GetInteger());
}

// ---- Writing ----

bool CDataAccessBase::SaveRow(db::CSession& session, const CValueArray& oldValues, const CValueArray& newValues,
                              bool isNew)
{
    // Returns false when nothing differs and nothing was written. No transaction is opened here,
    // so a caller that needs the row and its arrays to succeed or fail together has to hold one
    // around the call.
    std::vector<int> arrays;
    CCommandParams params;
    std::string sql =
        isNew ? BuildInsert(oldValues, newValues, arrays, params) : BuildUpdate(oldValues, newValues, arrays, params);
    // An unfit array is refused before anything of the row is written.
    std::vector<BYTE> bytes;
    for (int index : arrays)
        if (!GetByteArray(newValues[size_t(index)], bytes)) ThrowOleDbError(nullptr, DISP_E_TYPEMISMATCH);
    if (sql.empty()) {
        if (arrays.empty()) return false;
        WriteArrayColumns(newValues, session, arrays);
        return true;
    }
    // Rows of one table and column set share one compiled statement, kept
    // by the connection from row to row.
    db::CPreparedCommand command(session);
    HRESULT hr = command.PrepareShared(std::move(sql));
    if (FAILED(hr)) ThrowOleDbError(&command, hr);
    // A question mark without a value would be taken by SQLite as NULL, so a mismatch is refused
    // before anything is bound.
    if (size_t(command.GetParameterCount()) != params.GetCount()) ThrowOleDbError(nullptr, DB_E_PARAMNOTOPTIONAL);
    hr = params.Bind(command);
    if (FAILED(hr)) ThrowOleDbError(nullptr, hr);
    hr = command.Execute();
    if (FAILED(hr)) ThrowOleDbError(&command, hr);
    // The arrays follow the row because their UPDATEs look for it by its new ID, which is in the
    // table only once the statement above has run.
    if (!arrays.empty()) WriteArrayColumns(newValues, session, arrays);
    return true;
}

void CDataAccessBase::WriteArrayColumns(const CValueArray& newValues, db::CSession& session,
                                        const std::vector<int>& indexes)
{
    BuildColumns();
    // All arrays are converted before the first UPDATE, so one of the wrong type throws while
    // nothing has been written by this method.
    std::vector<std::vector<BYTE>> columnBytes(indexes.size());
    for (size_t k = 0; k < indexes.size(); ++k) {
        const size_t i = size_t(indexes[k]);
        if (i >= m_columns.size() || i >= newValues.size() || !GetByteArray(newValues[i], columnBytes[k]))
            ThrowOleDbError(nullptr, DISP_E_TYPEMISMATCH);
    }
    int idIndex = -1;
    const char* id = GetIDColumn(&idIndex);
    const std::string table = GetTableName();
    const std::string where =
        " WHERE " + table + ".[" + (id ? id : "") + "]" + " = " +
        (idIndex >= 0 && size_t(idIndex) < newValues.size() ? FormatSqlValue(newValues[size_t(idIndex)]) : "NULL");
    for (size_t k = 0; k < indexes.size(); ++k) {
        // SQLite takes the bytes whole as the one parameter.
        db::CCommand command(session);
        command.SetCommandText(
            win::Utf8ToUtf16("UPDATE " + table + " SET [" + m_columns[size_t(indexes[k])].name + "] = ?" + where));
        command.AddParameter(db::CDbValue::Blob(std::move(columnBytes[k])));
        LONG rows = 0;
        const HRESULT hr = command.Execute(&rows);
        if (FAILED(hr)) ThrowOleDbError(&command, hr);
    }
}

bool CDataAccessBase::ExecuteCommand(db::CSession& session, const std::string& sql, LONG* rowsAffected)
{
    db::CCommand command(session);
    command.SetCommandText(win::Utf8ToUtf16(sql));
    LONG rows = 0;
    HRESULT hr = command.Execute(&rows);
    if (FAILED(hr)) ThrowOleDbError(&command, hr);
    // The count is handed over only on success; after an exception the caller's variable is
    // unchanged.
    if (rowsAffected) *rowsAffected = rows;
    return hr == S_OK;
}

// ---- Schema ----

void CDataAccessBase::ResetSchemaInfo()
{
    // Makes the next ReadSchemaInfo go to the database. On a copy that isn't enough, since it
    // takes its columns from the master: the master has to be reset.
    m_schemaRead = false;
    m_tableMissing = false;
    for (auto& c : m_columns) c.present = false;
}

// Completes the declared columns with what the database says, matching names without regard to
// case. Database columns that aren't declared are ignored, and declared ones that aren't found
// keep present = false, which ValidateColumns reports.
void CDataAccessBase::ReadSchemaFromDatabase(db::CSession& session)
{
    BuildColumns();
    for (auto& c : m_columns) c.present = false;
    std::vector<db::CDbColumnInfo> schema;
    HRESULT hr = session.GetColumns(win::Utf8ToUtf16(m_tableName), schema);
    if (FAILED(hr)) ThrowOleDbError(&session, hr, 50005);
    for (const auto& row : schema) {
        const std::string name = win::Utf16ToUtf8(row.name);
        for (auto& c : m_columns) {
            if (c.name.empty() || !win::EqualNoCase(c.name, name)) continue;
            c.hasDefault = row.hasDefault;
            c.nullable = row.nullable;
            c.defaultText = win::Utf16ToUtf8(row.defaultText);
            // This flag makes BuildInsert write the column even when it is unchanged, and
            // NewRowDefault replace the marker by its string.
            c.defaultIsResource = c.defaultText.find(kResourceMarker) != std::string::npos;
            c.present = true;
            break;
        }
    }
    m_schemaRead = true;
    // A table without any columns in the answer is taken as missing.
    m_tableMissing = schema.empty();
}

bool CDataAccessBase::ReadSchemaInfo(db::CSession& session)
{
    if (m_master) {
        if (!m_master->ReadSchemaInfo(session)) return false;
        // The master reads the database at most once until it is reset, and its copies take over
        // the result. The caches built from the old columns are dropped with them.
        m_columns = m_master->m_columns;
        m_byNameBuilt = false;
        m_insertSql.clear();
        m_schemaRead = true;
        m_tableMissing = m_master->m_tableMissing;
        return true;
    }
    if (!m_schemaRead) ReadSchemaFromDatabase(session);
    return true;
}

// False with an empty list means that the table itself is missing; false with names means that
// those columns are. The root kind passes without a look at the database, and in that case the
// list is not cleared. A copy passes once the schema is read, as the column check is made on its
// master.
bool CDataAccessBase::ValidateColumns(db::CSession& session, std::vector<std::string>& missingColumns)
{
    if (m_kind == DAB_KIND_ROOT) return true;
    missingColumns.clear();
    if (!ReadSchemaInfo(session)) return false;
    if (m_master) return true;
    if (m_tableMissing) return false;
    for (const auto& c : m_columns)
        if (!c.name.empty() && !c.present) missingColumns.push_back(c.name);
    return missingColumns.empty();
}

} // namespace configdb
