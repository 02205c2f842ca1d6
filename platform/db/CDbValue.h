// One value that travels to or from the database: a command parameter or a
// column read by ordinal. Plain value type; copy freely.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win/WinTypes.h"

namespace db {

enum class DbValueType { Null, Integer, Double, Date, Text, Blob };

class CDbValue {
public:
    CDbValue() = default;
    static CDbValue Null() { return CDbValue(); }
    static CDbValue Integer(LONGLONG value)
    {
        CDbValue v;
        v.m_type = DbValueType::Integer;
        v.m_integer = value;
        return v;
    }
    static CDbValue Double(double value)
    {
        CDbValue v;
        v.m_type = DbValueType::Double;
        v.m_double = value;
        return v;
    }
    // An OLE automation date: days since 1899-12-30, time as the fraction.
    static CDbValue Date(double oleDate)
    {
        CDbValue v;
        v.m_type = DbValueType::Date;
        v.m_double = oleDate;
        return v;
    }
    static CDbValue Text(std::u16string value)
    {
        CDbValue v;
        v.m_type = DbValueType::Text;
        v.m_text = std::move(value);
        return v;
    }
    static CDbValue Blob(std::vector<BYTE> bytes)
    {
        CDbValue v;
        v.m_type = DbValueType::Blob;
        v.m_bytes = std::move(bytes);
        return v;
    }

    DbValueType Type() const { return m_type; }
    bool IsNull() const { return m_type == DbValueType::Null; }
    LONGLONG GetInteger() const { return m_integer; }
    double GetDouble() const { return m_double; } // Double and Date
    const std::u16string& GetText() const { return m_text; }
    const std::vector<BYTE>& GetBytes() const { return m_bytes; }

    bool operator==(const CDbValue&) const = default;

private:
    DbValueType m_type = DbValueType::Null;
    LONGLONG m_integer = 0;
    double m_double = 0;
    std::u16string m_text;
    std::vector<BYTE> m_bytes;
};

} // namespace db
