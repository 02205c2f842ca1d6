#include "configurator/database/CCompactRow.h"

#include <cstring>

#include "configurator/database/ValueTypes.h"

namespace configdb {

namespace {

// As read: converted for the column as ReadRow converts (an integer that
// fits in 32 bits takes 4 bytes). Exact: the VARIANT as it was kept.
enum : std::uint8_t {
    kNull,
    kInteger,
    kInteger32,
    kDouble,
    kDate,
    kText,
    kExactEmpty,
    kExactNull,
    kExactI4,
    kExactTrue,
    kExactFalse,
    kExactR8,
    kExactDate,
    kExactText,
    kBytes // binary data, as read or kept: a VT_UI1 array either way
};

template <typename T> T ReadAt(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

size_t PayloadSize(std::uint8_t type, const char* at)
{
    switch (type) {
    case kNull:
    case kExactEmpty:
    case kExactNull:
    case kExactTrue:
    case kExactFalse: return 0;
    case kInteger32:
    case kExactI4: return 4;
    case kText:
    case kExactText: return sizeof(std::uint32_t) + ReadAt<std::uint32_t>(at) * sizeof(char16_t);
    case kBytes: return sizeof(std::uint32_t) + ReadAt<std::uint32_t>(at);
    default: return 8;
    }
}

} // namespace

size_t CCompactRow::GetColumnCount() const
{
    return m_data ? ReadAt<std::uint32_t>(m_data.get()) : 0;
}

const char* CCompactRow::Locate(size_t i, std::uint8_t& type) const
{
    const size_t count = GetColumnCount();
    const auto* types = reinterpret_cast<const std::uint8_t*>(m_data.get() + sizeof(std::uint32_t));
    const char* at = m_data.get() + sizeof(std::uint32_t) + count;
    for (size_t k = 0; k < i; ++k) at += PayloadSize(types[k], at);
    type = types[i];
    return at;
}

CComVariant CCompactRow::GetValue(size_t i, const DAB_COLUMN_INFO& column) const
{
    if (i >= GetColumnCount()) return {};
    std::uint8_t type = kNull;
    const char* at = Locate(i, type);
    switch (type) {
    case kExactEmpty: return {};
    case kExactNull: {
        CComVariant out;
        out.vt = VT_NULL;
        return out;
    }
    case kExactI4: return CComVariant(static_cast<int>(ReadAt<std::int32_t>(at)));
    case kExactTrue: return CComVariant(true);
    case kExactFalse: return CComVariant(false);
    case kExactR8: return CComVariant(ReadAt<double>(at));
    case kExactDate: {
        CComVariant out;
        out.vt = VT_DATE;
        out.date = ReadAt<double>(at);
        return out;
    }
    case kExactText: {
        CComVariant out;
        out.bstrVal =
            SysAllocStringByteLen(at + sizeof(std::uint32_t), UINT(ReadAt<std::uint32_t>(at) * sizeof(char16_t)));
        out.vt = out.bstrVal ? VT_BSTR : VT_EMPTY;
        return out;
    }
    case kInteger: return ColumnVariant(db::CDbValue::Integer(ReadAt<LONGLONG>(at)), column);
    case kInteger32: return ColumnVariant(db::CDbValue::Integer(ReadAt<std::int32_t>(at)), column);
    case kDouble: return ColumnVariant(db::CDbValue::Double(ReadAt<double>(at)), column);
    case kDate: return ColumnVariant(db::CDbValue::Date(ReadAt<double>(at)), column);
    case kText: {
        const auto length = ReadAt<std::uint32_t>(at);
        const char* text = at + sizeof(std::uint32_t);
        const DBTYPE wType = column.binding.wType;
        if (!column.name.empty() && (wType == DBTYPE_STR || wType == DBTYPE_WSTR)) {
            // ColumnVariant's result for a text, without a copy in between.
            CComVariant out;
            out.bstrVal = SysAllocStringByteLen(text, UINT(length * sizeof(char16_t)));
            out.vt = out.bstrVal ? VT_BSTR : VT_EMPTY;
            return out;
        }
        std::u16string copy(length, u'\0');
        std::memcpy(copy.data(), text, length * sizeof(char16_t));
        return ColumnVariant(db::CDbValue::Text(std::move(copy)), column);
    }
    case kBytes: {
        const char* bytes = at + sizeof(std::uint32_t);
        return ColumnVariant(db::CDbValue::Blob(std::vector<BYTE>(bytes, bytes + ReadAt<std::uint32_t>(at))), column);
    }
    default: return ColumnVariant(db::CDbValue::Null(), column);
    }
}

void CCompactRow::ToValues(const DAB_COLUMN_INFO* columns, size_t count, CValueArray& values) const
{
    values.clear();
    values.resize(count);
    for (size_t i = 0; i < count; ++i) values[i] = GetValue(i, columns[i]);
}

void CCompactRowBuilder::Clear()
{
    m_types.clear();
    m_payload.clear();
}

void CCompactRowBuilder::Append(const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    m_payload.insert(m_payload.end(), bytes, bytes + size);
}

void CCompactRowBuilder::AppendText(const char16_t* text, size_t length)
{
    const auto count = std::uint32_t(length);
    Append(&count, sizeof count);
    Append(text, length * sizeof(char16_t));
}

void CCompactRowBuilder::Add(const db::CDbValue& value)
{
    switch (value.Type()) {
    case db::DbValueType::Null: m_types.push_back(kNull); break;
    case db::DbValueType::Integer: {
        const LONGLONG v = value.GetInteger();
        if (v >= INT32_MIN && v <= INT32_MAX) {
            m_types.push_back(kInteger32);
            const auto small = std::int32_t(v);
            Append(&small, sizeof small);
        } else {
            m_types.push_back(kInteger);
            Append(&v, sizeof v);
        }
        break;
    }
    case db::DbValueType::Double:
    case db::DbValueType::Date: {
        m_types.push_back(value.Type() == db::DbValueType::Date ? kDate : kDouble);
        const double v = value.GetDouble();
        Append(&v, sizeof v);
        break;
    }
    case db::DbValueType::Text:
        m_types.push_back(kText);
        AppendText(value.GetText().data(), value.GetText().size());
        break;
    case db::DbValueType::Blob: AppendBytes(value.GetBytes()); break;
    }
}

void CCompactRowBuilder::AppendBytes(const std::vector<BYTE>& bytes)
{
    m_types.push_back(kBytes);
    const auto count = std::uint32_t(bytes.size());
    Append(&count, sizeof count);
    Append(bytes.data(), bytes.size());
}

bool CCompactRowBuilder::AddExact(const VARIANT& value)
{
    double number = 0;
    switch (value.vt) {
    case VT_EMPTY: m_types.push_back(kExactEmpty); return true;
    case VT_NULL: m_types.push_back(kExactNull); return true;
    case VT_BSTR:
        // A null BSTR would come back as an empty one.
        if (value.bstrVal == nullptr) return false;
        m_types.push_back(kExactText);
        AppendText(value.bstrVal, SysStringLen(value.bstrVal));
        return true;
    case VT_I4: {
        m_types.push_back(kExactI4);
        const std::int32_t integer = value.lVal;
        Append(&integer, sizeof integer);
        return true;
    }
    case VT_BOOL:
        // Only the two values that come back as they were.
        if (value.boolVal != VARIANT_TRUE && value.boolVal != VARIANT_FALSE) return false;
        m_types.push_back(value.boolVal ? kExactTrue : kExactFalse);
        return true;
    case VT_R8:
    case VT_DATE:
        m_types.push_back(value.vt == VT_R8 ? kExactR8 : kExactDate);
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

CCompactRow CCompactRowBuilder::Build() const
{
    CCompactRow row;
    const auto count = std::uint32_t(m_types.size());
    const size_t size = sizeof count + m_types.size() + m_payload.size();
    row.m_data = std::make_unique_for_overwrite<char[]>(size);
    char* at = row.m_data.get();
    std::memcpy(at, &count, sizeof count);
    if (!m_types.empty()) std::memcpy(at + sizeof count, m_types.data(), m_types.size());
    if (!m_payload.empty()) std::memcpy(at + sizeof count + m_types.size(), m_payload.data(), m_payload.size());
    return row;
}

} // namespace configdb
