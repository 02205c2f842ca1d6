#include "configurator/database/CCompactRow.h"

#include <cstring>

namespace configdb {

namespace {

enum : std::uint8_t { kNull, kInteger, kDouble, kDate, kText };

template <typename T> T ReadAt(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

size_t PayloadSize(std::uint8_t type, const char* at)
{
    switch (type) {
    case kNull: return 0;
    case kText: return sizeof(std::uint32_t) + ReadAt<std::uint32_t>(at) * sizeof(char16_t);
    default: return 8;
    }
}

} // namespace

size_t CCompactRow::GetColumnCount() const { return m_data ? ReadAt<std::uint32_t>(m_data.get()) : 0; }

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
    case kInteger: return ColumnVariant(db::CDbValue::Integer(ReadAt<LONGLONG>(at)), column);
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

void CCompactRowBuilder::Add(const db::CDbValue& value)
{
    auto append = [this](const void* data, size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        m_payload.insert(m_payload.end(), bytes, bytes + size);
    };
    switch (value.Type()) {
    case db::DbValueType::Null: m_types.push_back(kNull); break;
    case db::DbValueType::Integer: {
        m_types.push_back(kInteger);
        const LONGLONG v = value.GetInteger();
        append(&v, sizeof v);
        break;
    }
    case db::DbValueType::Double:
    case db::DbValueType::Date: {
        m_types.push_back(value.Type() == db::DbValueType::Date ? kDate : kDouble);
        const double v = value.GetDouble();
        append(&v, sizeof v);
        break;
    }
    case db::DbValueType::Text: {
        m_types.push_back(kText);
        const std::u16string& text = value.GetText();
        const auto length = std::uint32_t(text.size());
        append(&length, sizeof length);
        append(text.data(), text.size() * sizeof(char16_t));
        break;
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
