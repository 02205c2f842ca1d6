// The form of the generators' tables, shared by the files that hold them.
// Private to configauto.
#pragma once

#include <cstddef>
#include <string>

#include "configurator/autoconfig/CItemGenerators.h"

namespace configauto {

inline constexpr char kMessagePrefix[] = "Corvello";
inline constexpr char kAlarmDefinition[] = "Corvello";

// One row of a table: its offset in the generator's block and its values;
// a type of 0 takes the table's.
struct CItemGenerators::CRowDef {
    LONG offset;
    const char* name;
    const char* description;
    LONG modbusType;
    LONG length;
    const char* conversion;
    const char* alarm;
    const char* prefix;
};

// A table generator: its progress caption, its ID reservation, the location
// and type of its rows, the stride of its block per loop and the rows.
struct CItemGenerators::CTableDef {
    const char* caption;
    LONG reservation;
    LONG locationType;
    LONG modbusType;
    LONG stride;
    const CRowDef* rows;
    size_t count;
};

using CRowDef = CItemGenerators::CRowDef;
using CTableDef = CItemGenerators::CTableDef;

constexpr CRowDef Item(LONG offset, const char* name, const char* description, const char* conversion = "")
{
    return {offset, name, description, 0, 1, conversion, "", kMessagePrefix};
}
constexpr CRowDef Typed(LONG offset, const char* name, LONG type, const char* description, const char* conversion = "")
{
    return {offset, name, description, type, 1, conversion, "", kMessagePrefix};
}
constexpr CRowDef Text(LONG offset, const char* name, LONG length, const char* description)
{
    return {offset, name, description, 0, length, "", "", kMessagePrefix};
}
// A coil that raises the digital alarm, its message prefix given.
constexpr CRowDef Alarm(LONG offset, const char* name, const char* description, const char* prefix)
{
    return {offset, name, description, 0, 1, "", kAlarmDefinition, prefix};
}

template <size_t N>
constexpr CTableDef Table(const char* caption, LONG reservation, LONG location, LONG type, LONG stride,
                          const CRowDef (&rows)[N])
{
    return {caption, reservation, location, type, stride, rows, N};
}

// printf-style formatting of a generator's names and descriptions.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace configauto
