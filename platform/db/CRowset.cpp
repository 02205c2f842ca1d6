/*
 * Walks the result of one statement forward and hands out the columns of the current row. MoveNext
 * steps the statement and sets m_position, which CheckRowAndOrdinal consults before a value is
 * read, so MoveNext must have returned S_OK first. GetValue returns one column in its stored type.
 * GetData converts several columns into the caller's buffers through ReadInteger, ReadDouble and
 * CopyText, giving each binding a status and the call one combined result.
 */
#include "platform/db/CRowset.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/db/CSqliteConnection.h"
#include "platform/db/DbVariant.h"
#include "platform/win/WinString.h"

namespace db {

namespace {

// Strips blanks only, not tabs or line ends. The view points into SQLite's own memory for the
// column, so it must be used up before the column is converted again or the statement steps.
std::string_view TrimmedText(sqlite3_stmt* s, int col)
{
    std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(s, col)),
                          size_t(sqlite3_column_bytes(s, col)));
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// A stored value as a number; texts only when they are numbers throughout.
DBSTATUS ReadDouble(sqlite3_stmt* s, int col, int type, double& out)
{
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        out = sqlite3_column_double(s, col);
        return DBSTATUS_S_OK;
    }
    if (type == SQLITE_TEXT) {
        std::string_view text = TrimmedText(s, col);
        // The parse must reach the end of the text: " 12.5 " gives 12.5, while "12kg" stops at the
        // k and is refused. In that case out may already hold 12, so only the status tells whether
        // it counts.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return DBSTATUS_S_OK;
    }
    return DBSTATUS_E_CANTCONVERTVALUE;
}

// Accepts whole numbers only: "12.0" stops at the point and fails, as does a number too large for
// 64 bits.
bool ParseInteger(std::string_view text, LONGLONG& out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

DBSTATUS ReadInteger(sqlite3_stmt* s, int col, int type, LONGLONG lo, LONGLONG hi, LONGLONG& out)
{
    // Integers and texts of whole digits are taken exactly, without a detour through double, which
    // can't hold each integer above 2^53.
    bool exact = type == SQLITE_INTEGER;
    if (exact)
        out = sqlite3_column_int64(s, col);
    else if (type == SQLITE_TEXT)
        exact = ParseInteger(TrimmedText(s, col), out);
    if (!exact) {
        double d = 0;
        DBSTATUS status = ReadDouble(s, col, type, d);
        if (status != DBSTATUS_S_OK) return status;
        // Rounds by the current mode, by default to the nearest even number on a tie: 2.5 becomes
        // 2 and 3.5 becomes 4.
        d = std::nearbyint(d);
        // The negated form also refuses NaN, which the text "nan" yields and for which both
        // comparisons are false.
        if (!(d >= double(lo) && d <= double(hi))) return DBSTATUS_E_DATAOVERFLOW;
        out = LONGLONG(d);
    }
    // The exact path has had no range check yet: 70000 read for a SHORT ends here as an overflow.
    return out < lo || out > hi ? DBSTATUS_E_DATAOVERFLOW : DBSTATUS_S_OK;
}

// Copies a text with its terminator into a buffer of maxBytes bytes, cut at
// a character boundary when it does not fit.
template <typename Char> DBSTATUS CopyText(const Char* text, size_t units, void* buffer, ULONG maxBytes, ULONG* pLength)
{
    // The length is that of the whole text in bytes, without the terminator, even when the copy is
    // cut; a caller can size a larger buffer from it.
    if (pLength) *pLength = ULONG(units * sizeof(Char));
    // One unit is set aside for the terminator: 7 bytes of UTF-16 hold 3 units, so room is 2. A
    // buffer smaller than one unit would wrap around here; GetData refuses such bindings
    // beforehand.
    size_t room = maxBytes / sizeof(Char) - 1;
    DBSTATUS status = DBSTATUS_S_OK;
    if (units > room) {
        status = DBSTATUS_S_TRUNCATED;
        units = room;
        // text[units] is the first unit left out. In UTF-8 a continuation byte there means the cut
        // splits a character, so it moves back to the lead byte: "aé" (61 C3 A9) in a 3-byte
        // buffer first keeps 2 bytes, then only "a".
        if constexpr (sizeof(Char) == 1) {
            while (units > 0 && (static_cast<unsigned char>(text[units]) & 0xC0) == 0x80) --units;
        } else {
            // In UTF-16 a low surrogate left out would leave its high half at the end, so that
            // half is dropped too.
            if (units > 0 && text[units] >= 0xDC00 && text[units] <= 0xDFFF) --units;
        }
    }
    auto* out = static_cast<Char*>(buffer);
    std::memcpy(out, text, units * sizeof(Char));
    out[units] = Char(0);
    return status;
}

// A column of the current row that is not NULL and not binary.
CDbValue ColumnValue(sqlite3_stmt* s, int col, int type)
{
    if (type == SQLITE_INTEGER) return CDbValue::Integer(sqlite3_column_int64(s, col));
    if (type == SQLITE_FLOAT) return CDbValue::Double(sqlite3_column_double(s, col));
    auto text = static_cast<const char16_t*>(sqlite3_column_text16(s, col));
    // SQLite counts bytes, the string counts 16-bit units, hence the division by 2. Passing the
    // length keeps embedded zeros.
    return CDbValue::Text(std::u16string(text, size_t(sqlite3_column_bytes16(s, col)) / 2));
}

} // namespace

CRowset::CRowset(std::shared_ptr<CSqliteConnection> connection, std::unique_ptr<sqlite::CSqliteStatement> stmt)
    : m_connection(std::move(connection)), m_stmt(std::move(stmt))
{
}

CRowset::~CRowset() = default;

DBORDINAL CRowset::GetColumnCount() const
{
    return DBORDINAL(sqlite3_column_count(m_stmt->Handle()));
}

std::u16string CRowset::GetColumnName(DBORDINAL ordinal) const
{
    // Ordinals start at 1, SQLite's columns at 0. An ordinal out of range gives an empty name and
    // no error record.
    const char* name =
        ordinal >= 1 && ordinal <= GetColumnCount() ? sqlite3_column_name(m_stmt->Handle(), int(ordinal - 1)) : nullptr;
    return name ? win::Utf8ToUtf16(name) : std::u16string();
}

HRESULT CRowset::MoveNext()
{
    ClearErrorRecords();
    // The statement must not be stepped again after its end, as SQLite would then restart it from
    // the first row.
    if (m_position == Position::AfterLast) return DB_S_ENDOFROWSET;
    int rc = m_connection->Step(m_stmt->Handle());
    if (rc == SQLITE_ROW) {
        m_position = Position::OnRow;
        return S_OK;
    }
    // A failed step ends the rowset as well: the error is reported once, and later calls return
    // DB_S_ENDOFROWSET.
    m_position = Position::AfterLast;
    return rc == SQLITE_DONE ? DB_S_ENDOFROWSET : AddSqliteError(m_connection->Handle(), rc);
}

HRESULT CRowset::CheckRowAndOrdinal(DBORDINAL ordinal)
{
    // SQLite's column functions are defined only while the statement stands on a row, so this test
    // comes before them.
    if (m_position != Position::OnRow) return AddError(DB_E_BADROWHANDLE, u"the rowset is not on a row");
    if (ordinal < 1 || ordinal > GetColumnCount())
        return AddError(DB_E_BADORDINAL, "column ordinal " + std::to_string(ordinal) + " is out of range");
    return S_OK;
}

HRESULT CRowset::GetValue(DBORDINAL ordinal, CDbValue& value)
{
    ClearErrorRecords();
    // Cleared first, so a failing call doesn't leave the value of an earlier one.
    value = CDbValue::Null();
    HRESULT hr = CheckRowAndOrdinal(ordinal);
    if (FAILED(hr)) return hr;
    sqlite3_stmt* s = m_stmt->Handle();
    int col = int(ordinal - 1);
    int type = sqlite3_column_type(s, col);
    if (type == SQLITE_BLOB) {
        const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(s, col));
        const int size = sqlite3_column_bytes(s, col);
        // For an empty blob SQLite returns a null pointer and size 0, which makes an empty Blob
        // value, distinct from Null.
        value = CDbValue::Blob(std::vector<BYTE>(bytes, bytes + size));
    } else if (type != SQLITE_NULL) {
        value = ColumnValue(s, col, type);
    }
    return S_OK;
}

HRESULT CRowset::GetData(const CDbBinding* bindings, size_t count)
{
    ClearErrorRecords();
    if (count > 0 && !bindings) return AddError(E_INVALIDARG, u"no bindings were given");
    // Each binding is checked before the first buffer is written, so a bad one later in the list
    // leaves the caller's buffers untouched.
    for (size_t i = 0; i < count; ++i) {
        const CDbBinding& b = bindings[i];
        HRESULT hr = CheckRowAndOrdinal(b.iOrdinal);
        if (FAILED(hr)) return hr;
        bool supported = b.wType == DBTYPE_I2 || b.wType == DBTYPE_BOOL || b.wType == DBTYPE_I4 ||
                         b.wType == DBTYPE_I8 || b.wType == DBTYPE_R8 || b.wType == DBTYPE_DATE ||
                         b.wType == DBTYPE_VARIANT || (b.wType == DBTYPE_STR && b.cbMaxLen >= 1) ||
                         (b.wType == DBTYPE_WSTR && b.cbMaxLen >= 2);
        if (!b.pValue || !supported)
            return AddError(DB_E_BADBINDINFO,
                            "binding " + std::to_string(i + 1) + " has no buffer or an unsupported type");
    }
    // Types first: reading a column as text changes the type SQLite reports.
    sqlite3_stmt* s = m_stmt->Handle();
    std::vector<int> types(count);
    for (size_t i = 0; i < count; ++i) types[i] = sqlite3_column_type(s, int(bindings[i].iOrdinal - 1));

    bool errors = false, truncated = false;
    for (size_t i = 0; i < count; ++i) {
        const CDbBinding& b = bindings[i];
        int col = int(b.iOrdinal - 1);
        DBSTATUS status = DBSTATUS_S_OK;
        // Stays 0 for types of fixed size and for NULL; only CopyText sets a length.
        if (b.pLength) *b.pLength = 0;
        if (types[i] == SQLITE_NULL) {
            status = DBSTATUS_S_ISNULL;
            if (b.wType == DBTYPE_VARIANT &&
                FAILED(DbValueToVariant(CDbValue::Null(), static_cast<VARIANT*>(b.pValue))))
                status = DBSTATUS_E_CANTCONVERTVALUE;
            // Without a status the caller could not tell NULL from a value, so this counts as an
            // error. The remaining columns are still read.
            if (!b.pStatus) {
                errors = true;
                AddError(DB_E_ERRORSOCCURRED,
                         "column " + std::to_string(b.iOrdinal) + " is NULL and is bound without a status");
            }
        } else if (types[i] == SQLITE_BLOB) {
            // Binary columns are not converted here, not even to a variant; GetValue returns them.
            status = DBSTATUS_E_CANTCONVERTVALUE;
        } else {
            switch (b.wType) {
            case DBTYPE_I2:
            case DBTYPE_I4:
            case DBTYPE_I8: {
                LONGLONG n = 0;
                LONGLONG lo = b.wType == DBTYPE_I2   ? std::numeric_limits<SHORT>::min()
                              : b.wType == DBTYPE_I4 ? std::numeric_limits<LONG>::min()
                                                     : std::numeric_limits<LONGLONG>::min();
                LONGLONG hi = b.wType == DBTYPE_I2   ? std::numeric_limits<SHORT>::max()
                              : b.wType == DBTYPE_I4 ? std::numeric_limits<LONG>::max()
                                                     : std::numeric_limits<LONGLONG>::max();
                status = ReadInteger(s, col, types[i], lo, hi, n);
                // The range check has made the narrowing casts exact; on failure the buffer keeps
                // what it held.
                if (status == DBSTATUS_S_OK) {
                    if (b.wType == DBTYPE_I2)
                        *static_cast<SHORT*>(b.pValue) = SHORT(n);
                    else if (b.wType == DBTYPE_I4)
                        *static_cast<LONG*>(b.pValue) = LONG(n);
                    else
                        *static_cast<LONGLONG*>(b.pValue) = n;
                }
                break;
            }
            case DBTYPE_BOOL: {
                double d = 0;
                status = ReadDouble(s, col, types[i], d);
                // True is -1, all bits set, as in VARIANT_TRUE. The number is not rounded first,
                // so 0.5 is true as well.
                if (status == DBSTATUS_S_OK) *static_cast<SHORT*>(b.pValue) = d != 0 ? SHORT(-1) : SHORT(0);
                break;
            }
            case DBTYPE_R8:
            // A date is taken as a plain number, with no parsing of calendar text: "2024-01-31"
            // stops at the first hyphen and can't be converted.
            case DBTYPE_DATE: status = ReadDouble(s, col, types[i], *static_cast<double*>(b.pValue)); break;
            case DBTYPE_STR: {
                auto text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
                status = CopyText(text, size_t(sqlite3_column_bytes(s, col)), b.pValue, b.cbMaxLen, b.pLength);
                break;
            }
            case DBTYPE_WSTR: {
                auto text = static_cast<const char16_t*>(sqlite3_column_text16(s, col));
                status = CopyText(text, size_t(sqlite3_column_bytes16(s, col)) / 2, b.pValue, b.cbMaxLen, b.pLength);
                break;
            }
            case DBTYPE_VARIANT:
                if (FAILED(DbValueToVariant(ColumnValue(s, col, types[i]), static_cast<VARIANT*>(b.pValue))))
                    status = DBSTATUS_E_CANTCONVERTVALUE;
                break;
            }
        }
        // A failed column adds its own record and the loop goes on, so one call reports the
        // failures of the whole row.
        if (status == DBSTATUS_E_CANTCONVERTVALUE || status == DBSTATUS_E_DATAOVERFLOW) {
            errors = true;
            AddError(DB_E_ERRORSOCCURRED, "column " + std::to_string(b.iOrdinal) +
                                              (status == DBSTATUS_E_DATAOVERFLOW
                                                   ? " holds a value out of the bound type's range"
                                                   : " holds a value that can't be converted to the bound type"));
        }
        truncated = truncated || status == DBSTATUS_S_TRUNCATED;
        if (b.pStatus) *b.pStatus = status;
    }
    // An error outranks a cut text: with one column truncated and another out of range the call
    // returns DB_E_ERRORSOCCURRED, and the statuses tell which is which.
    return errors ? DB_E_ERRORSOCCURRED : truncated ? DB_S_ERRORSOCCURRED : S_OK;
}

} // namespace db
