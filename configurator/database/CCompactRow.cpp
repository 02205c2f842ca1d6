/*
 * Packs the column values of one row into a single byte block and unpacks them again.
 * CCompactRowBuilder gathers half-byte types and value bytes in two separate buffers as columns
 * are added in order; Build then joins them behind the column count. There is no offset table:
 * Locate walks from the first column and uses Skip to step over the values before the wanted one.
 * A type the builder writes must therefore be measured by Skip and decoded by GetValue in the same
 * layout.
 */
#include "configurator/database/CCompactRow.h"

#include <array>
#include <cstring>
#include <iterator>

#include "configurator/database/ValueTypes.h"
#include "platform/win/TextAppend.h"

namespace configdb {

namespace {

// As read: converted for the column as ReadRow converts. Exact: the VARIANT
// as it was kept.
enum : std::uint8_t {
    // These numbers are the type bytes in the block. kSmallInteger must stay last, because the
    // bytes from it up to 255 stand for integer values.
    kNull,
    kInteger, // zig-zag varint
    kDouble,
    kDate,
    kText8,  // length, UTF-8
    kText16, // length, UTF-16
    kTextEmpty,
    kExactEmpty,
    kExactNull,
    kExactI4, // zig-zag varint
    kExactZero,
    kExactTrue,
    kExactFalse,
    kExactR8,
    kExactDate,
    kExactText8,
    kExactText16,
    kExactTextEmpty,
    kBytes, // binary data, as read or kept: a VT_UI1 array either way
    // An integer as read from kSmallMin on, in the type byte alone, up to
    // the last type.
    kSmallInteger
};
constexpr int kSmallMin = -32;
// kSmallInteger is 19, so this is 255 - 19 - 32 = 204: integers from -32 to 204 need no value
// bytes.
constexpr int kSmallMax = 255 - kSmallInteger + kSmallMin;
constexpr std::uint8_t Small(int value)
{
    // -32 gives 19, 0 gives 51 and 204 gives 255. A value outside the range would land on another
    // type's byte, so callers check it first.
    return std::uint8_t(kSmallInteger + value - kSmallMin);
}

// The types a column's half byte names; any other is kExtended, its type
// byte first in its value.
constexpr std::uint8_t kCommonTypes[] = {kNull,      kInteger,    kText8,      kTextEmpty,  Small(0),
                                         Small(-1),  Small(1),    kExactEmpty, kExactNull,  kExactZero,
                                         kExactTrue, kExactFalse, kExactI4,    kExactText8, kExactTextEmpty};
constexpr std::uint8_t kExtended = std::size(kCommonTypes);
// Half bytes 0 to 14 index kCommonTypes, which leaves 15 as the one escape value.
static_assert(kExtended == 15);
// Each type's half byte.
constexpr auto kNibbles = [] {
    std::array<std::uint8_t, 256> nibbles{};
    // Filled with the escape first, so a type that is not in kCommonTypes is stored with its own
    // byte.
    nibbles.fill(kExtended);
    for (std::uint8_t i = 0; i < kExtended; ++i) nibbles[kCommonTypes[i]] = i;
    return nibbles;
}();

// Column i's type, at its value (past the type byte of an extended one).
std::uint8_t TypeAt(const std::uint8_t* nibbles, size_t i, const char*& at)
{
    // Even columns use the low half of a byte and odd ones the high half: column 3 is in byte 1,
    // shifted right by 4.
    const std::uint8_t nibble = (nibbles[i / 2] >> (i % 2 * 4)) & 0x0F;
    if (nibble != kExtended) return kCommonTypes[nibble];
    return std::uint8_t(*at++);
}

// Moves the sign to the lowest bit so that small negative numbers also make short varints: 0, -1,
// 1, -2 become 0, 1, 2, 3.
std::uint64_t ZigZag(std::int64_t value)
{
    return (std::uint64_t(value) << 1) ^ std::uint64_t(value >> 63);
}

// The lowest bit selects the sign: 3 gives 1 ^ -1 = -2, and 4 gives 2 ^ 0 = 2.
std::int64_t UnZigZag(std::uint64_t value)
{
    return std::int64_t(value >> 1) ^ -std::int64_t(value & 1);
}

// Up to 10 bytes at out; how many.
size_t WriteVarint(std::uint64_t value, char* out)
{
    size_t size = 0;
    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC
    // 02.
    for (; value >= 0x80; value >>= 7) out[size++] = char(value | 0x80);
    out[size++] = char(value);
    return size;
}

// Moves at past the number. The shift limit ends the loop after ten bytes, the longest form
// WriteVarint makes.
std::uint64_t ReadVarint(const char*& at)
{
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const auto byte = std::uint8_t(*at++);
        value |= std::uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

double ReadDouble(const char* at)
{
    // Copied bytewise because a value may start at an unaligned address in the block.
    double value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The start of the next value.
const char* Skip(std::uint8_t type, const char* at)
{
    switch (type) {
    case kInteger:
    case kExactI4: ReadVarint(at); return at;
    case kDouble:
    case kDate:
    case kExactR8:
    case kExactDate: return at + sizeof(double);
    case kText8:
    case kExactText8:
    case kBytes: {
        const std::uint64_t length = ReadVarint(at);
        return at + length;
    }
    case kText16:
    case kExactText16: {
        const std::uint64_t length = ReadVarint(at);
        return at + length * sizeof(char16_t);
    }
    // Types held wholly in the type byte or half byte, small integers included, have no value
    // bytes to step over.
    default: return at;
    }
}

// The text at at (its length first), for a text type.
std::u16string_view ReadText(std::uint8_t type, const char* at)
{
    // The length counts bytes for the UTF-8 types and UTF-16 units for the others. The returned
    // view points into a buffer of this thread that the next call may overwrite, so callers copy
    // it at once.
    const auto length = size_t(ReadVarint(at));
    if (type == kText16 || type == kExactText16) {
        // Copied: the row keeps no alignment.
        thread_local std::u16string units;
        units.resize(length);
        std::memcpy(units.data(), at, length * sizeof(char16_t));
        return units;
    }
    thread_local std::u16string decoded;
    decoded.clear();
    win::AppendUtf16(decoded, std::string_view(at, length));
    return decoded;
}

CComVariant TextVariant(std::u16string_view text)
{
    CComVariant out;
    // A failed allocation leaves the result VT_EMPTY, while an empty text still gets a BSTR of
    // length 0.
    out.bstrVal = SysAllocStringLen(text.empty() ? u"" : text.data(), UINT(text.size()));
    out.vt = out.bstrVal ? VT_BSTR : VT_EMPTY;
    return out;
}

// The bytes of text in UTF-8, or 0 when UTF-8 can't keep it (a lone
// surrogate).
size_t Utf8Length(const char16_t* text, size_t length)
{
    size_t bytes = 0;
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            ++bytes;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate counts only together with the low one after it; the pair takes four
            // bytes, and the extra step of i passes its second half.
            if (i + 1 == length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return 0;
            bytes += 4;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return 0;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

} // namespace

size_t CCompactRow::GetColumnCount() const
{
    // A row that was never built has no block and counts as having no columns.
    const char* at = m_data.get();
    return at ? size_t(ReadVarint(at)) : 0;
}

// Needs a built row and i below the column count, as nothing here checks either; GetValue does so
// before calling.
const char* CCompactRow::Locate(size_t i, std::uint8_t& type) const
{
    const char* at = m_data.get();
    const auto count = size_t(ReadVarint(at));
    const auto* nibbles = reinterpret_cast<const std::uint8_t*>(at);
    // The half bytes are rounded up to whole bytes, so 5 columns take 3 bytes before the first
    // value.
    at += (count + 1) / 2;
    for (size_t k = 0; k < i; ++k) {
        const std::uint8_t before = TypeAt(nibbles, k, at); // moves at past a type byte
        at = Skip(before, at);
    }
    type = TypeAt(nibbles, i, at);
    return at;
}

CComVariant CCompactRow::GetValue(size_t i, const DAB_COLUMN_INFO& column) const
{
    if (i >= GetColumnCount()) return {};
    std::uint8_t type = kNull;
    const char* at = Locate(i, type);
    // Undoes Small: type byte 56 gives 56 - 19 - 32 = 5. The test comes before the switch because
    // these bytes have no enumerators of their own.
    if (type >= kSmallInteger)
        return ColumnVariant(db::CDbValue::Integer(int(type - kSmallInteger) + kSmallMin), column);
    switch (type) {
    case kExactEmpty: return {};
    case kExactNull: {
        CComVariant out;
        out.vt = VT_NULL;
        return out;
    }
    case kExactI4: return CComVariant(static_cast<int>(UnZigZag(ReadVarint(at))));
    case kExactZero: return CComVariant(0);
    case kExactTrue: return CComVariant(true);
    case kExactFalse: return CComVariant(false);
    case kExactR8: return CComVariant(ReadDouble(at));
    case kExactDate: {
        CComVariant out;
        out.vt = VT_DATE;
        out.date = ReadDouble(at);
        return out;
    }
    // The exact types skip ColumnVariant, so a saved value keeps its own VARIANT type whatever the
    // column says.
    case kExactText8:
    case kExactText16: return TextVariant(ReadText(type, at));
    case kExactTextEmpty: return TextVariant({});
    case kInteger: return ColumnVariant(db::CDbValue::Integer(UnZigZag(ReadVarint(at))), column);
    case kDouble: return ColumnVariant(db::CDbValue::Double(ReadDouble(at)), column);
    case kDate: return ColumnVariant(db::CDbValue::Date(ReadDouble(at)), column);
    case kText8:
    case kText16:
    case kTextEmpty: {
        const std::u16string_view text = type == kTextEmpty ? std::u16string_view() : ReadText(type, at);
        const DBTYPE wType = column.binding.wType;
        // ColumnVariant's result for a text, without a copy in between.
        if (!column.name.empty() && (wType == DBTYPE_STR || wType == DBTYPE_WSTR)) return TextVariant(text);
        return ColumnVariant(db::CDbValue::Text(std::u16string(text)), column);
    }
    case kBytes: {
        const auto length = size_t(ReadVarint(at));
        return ColumnVariant(db::CDbValue::Blob(std::vector<BYTE>(at, at + length)), column);
    }
    default: return ColumnVariant(db::CDbValue::Null(), column);
    }
}

void CCompactRow::ToValues(const DAB_COLUMN_INFO* columns, size_t count, CValueArray& values) const
{
    values.clear();
    values.resize(count);
    // Each GetValue call walks the row from its start again. Columns beyond those stored come out
    // as VT_EMPTY.
    for (size_t i = 0; i < count; ++i) values[i] = GetValue(i, columns[i]);
}

void CCompactRowBuilder::Clear()
{
    m_nibbles.clear();
    m_payload.clear();
}

// Has to run before the value's bytes are appended, because an extended type puts its byte into
// the payload directly in front of them.
void CCompactRowBuilder::AddType(std::uint8_t type)
{
    const std::uint8_t nibble = kNibbles[type];
    m_nibbles.push_back(nibble);
    if (nibble == kExtended) m_payload += char(type);
}

void CCompactRowBuilder::Append(const void* data, size_t size)
{
    m_payload.append(static_cast<const char*>(data), size);
}

void CCompactRowBuilder::AppendVarint(std::uint64_t value)
{
    char bytes[10];
    m_payload.append(bytes, WriteVarint(value, bytes));
}

void CCompactRowBuilder::AppendText(const char16_t* text, size_t length, bool exact)
{
    // Handled first, so that a 0 from Utf8Length below can only mean a lone surrogate.
    if (length == 0) {
        AddType(exact ? kExactTextEmpty : kTextEmpty);
        return;
    }
    const size_t utf8 = Utf8Length(text, length);
    // UTF-8 wins a tie: one unit that needs 2 bytes stays UTF-8, one that needs 3 bytes is kept as
    // UTF-16 in 2.
    if (utf8 == 0 || utf8 > length * sizeof(char16_t)) {
        AddType(exact ? kExactText16 : kText16);
        AppendVarint(length);
        Append(text, length * sizeof(char16_t));
        return;
    }
    AddType(exact ? kExactText8 : kText8);
    AppendVarint(utf8);
    win::AppendUtf8(m_payload, std::u16string_view(text, length));
}

void CCompactRowBuilder::Add(const db::CDbValue& value)
{
    switch (value.Type()) {
    case db::DbValueType::Null: AddType(kNull); break;
    case db::DbValueType::Integer: {
        const LONGLONG v = value.GetInteger();
        // 204 is stored in its type byte alone; 205 becomes kInteger followed by the varint of
        // 410.
        if (v >= kSmallMin && v <= kSmallMax) {
            AddType(Small(int(v)));
        } else {
            AddType(kInteger);
            AppendVarint(ZigZag(v));
        }
        break;
    }
    case db::DbValueType::Double:
    case db::DbValueType::Date: {
        AddType(value.Type() == db::DbValueType::Date ? kDate : kDouble);
        const double v = value.GetDouble();
        Append(&v, sizeof v);
        break;
    }
    case db::DbValueType::Text: AppendText(value.GetText().data(), value.GetText().size(), false); break;
    case db::DbValueType::Blob: AppendBytes(value.GetBytes()); break;
    }
}

void CCompactRowBuilder::AppendBytes(const std::vector<BYTE>& bytes)
{
    AddType(kBytes);
    AppendVarint(bytes.size());
    Append(bytes.data(), bytes.size());
}

// The refusals come before anything is appended for the value, so false leaves the builder one
// column short and the columns before it in place.
bool CCompactRowBuilder::AddExact(const VARIANT& value)
{
    double number = 0;
    switch (value.vt) {
    case VT_EMPTY: AddType(kExactEmpty); return true;
    case VT_NULL: AddType(kExactNull); return true;
    case VT_BSTR:
        // A null BSTR would come back as an empty one.
        if (value.bstrVal == nullptr) return false;
        AppendText(value.bstrVal, SysStringLen(value.bstrVal), true);
        return true;
    case VT_I4:
        if (value.lVal == 0) {
            AddType(kExactZero);
        } else {
            AddType(kExactI4);
            AppendVarint(ZigZag(value.lVal));
        }
        return true;
    case VT_BOOL:
        // Only the two values that come back as they were.
        if (value.boolVal != VARIANT_TRUE && value.boolVal != VARIANT_FALSE) return false;
        AddType(value.boolVal ? kExactTrue : kExactFalse);
        return true;
    case VT_R8:
    case VT_DATE:
        AddType(value.vt == VT_R8 ? kExactR8 : kExactDate);
        number = value.vt == VT_R8 ? value.dblVal : value.date;
        Append(&number, sizeof number);
        return true;
    default: {
        thread_local std::vector<BYTE> bytes;
        if (!GetByteArray(value, bytes)) return false;
        AppendBytes(bytes);
        return true;
    }
    }
}

// Reads the collected columns without clearing them. For the integer 5 and a null the block is 02
// 0F 38: two columns, half bytes 15 and 0, then the type byte 56 of the small integer.
CCompactRow CCompactRowBuilder::Build() const
{
    char count[10];
    const size_t countSize = WriteVarint(m_nibbles.size(), count);
    const size_t typeSize = (m_nibbles.size() + 1) / 2;
    CCompactRow row;
    row.m_data = std::make_unique_for_overwrite<char[]>(countSize + typeSize + m_payload.size());
    char* at = row.m_data.get();
    std::memcpy(at, count, countSize);
    at += countSize;
    // The block is allocated uninitialized, and the half bytes are merged in with OR, so their
    // bytes must start at zero.
    std::memset(at, 0, typeSize);
    for (size_t i = 0; i < m_nibbles.size(); ++i) at[i / 2] = char(at[i / 2] | (m_nibbles[i] << (i % 2 * 4)));
    if (!m_payload.empty()) std::memcpy(at + typeSize, m_payload.data(), m_payload.size());
    return row;
}

} // namespace configdb
