// A row as read from the database, kept in one small block: per column its
// stored type and value (integers, numbers, texts as read), in place of one
// VARIANT per column. The item tree keeps rows it has read this way and
// makes the VARIANTs of a row when they are first asked for; a column's
// VARIANT is the one CDataAccessBase::ReadRow would have given. A row the
// configurator saved is kept the same way, each value exactly as it was.
// Plain value type, movable; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "configurator/database/CDataAccessBase.h"
#include "platform/db/CDbValue.h"

namespace configdb {

class CCompactRow {
public:
    CCompactRow() = default;
    CCompactRow(CCompactRow&&) noexcept = default;
    CCompactRow& operator=(CCompactRow&&) noexcept = default;

    bool IsEmpty() const { return m_data == nullptr; }
    size_t GetColumnCount() const;
    // The value of column i as ReadRow gives it (VT_EMPTY past the end).
    CComVariant GetValue(size_t i, const DAB_COLUMN_INFO& column) const;
    // Every column, as ReadRow gives them.
    void ToValues(const DAB_COLUMN_INFO* columns, size_t count, CValueArray& values) const;

private:
    friend class CCompactRowBuilder;
    // Where column i's value starts in the payload, and its type.
    const char* Locate(size_t i, std::uint8_t& type) const;

    // The column count (a varint), a half byte per column naming its type
    // (the common ones; any other type is a byte before the value), then
    // the values in column order. Integers as zig-zag varints, small ones as
    // read and the common values (0, empty, null, false, true, an empty
    // text) in the type alone; other numbers in 8 bytes; a text as its
    // length (a varint) and UTF-8, or UTF-16 where UTF-8 would be longer or
    // can't keep it (lone surrogates); binary data as its length and bytes.
    std::unique_ptr<char[]> m_data;
};

// Collects the values of one row, column by column, then makes the row;
// reused from row to row.
class CCompactRowBuilder {
public:
    void Clear();
    void Add(const db::CDbValue& value);
    // A value kept as it is, whatever its column: empty, null, a 32-bit
    // integer, a Boolean, a double, a date, a text or a one-dimensional
    // array of bytes from index 0. False for any other
    // kind of value, which a row does not keep (start again with Clear).
    bool AddExact(const VARIANT& value);
    CCompactRow Build() const;

private:
    // Column by column, before its value.
    void AddType(std::uint8_t type);
    void Append(const void* data, size_t size);
    void AppendVarint(std::uint64_t value);
    // As read when exact is false.
    void AppendText(const char16_t* text, size_t length, bool exact);
    void AppendBytes(const std::vector<BYTE>& bytes);

    std::vector<std::uint8_t> m_nibbles; // per column
    std::string m_payload;
};

} // namespace configdb
