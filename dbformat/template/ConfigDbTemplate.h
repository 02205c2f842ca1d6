// The template configuration database: a complete new database with every
// table, key, relationship, stored procedure and template row. A new
// configuration database is a byte copy of it. Made at build time from
// schema/ConfigDb.sql (also written as bin/VelmoraConfigurator.src).
#pragma once

#include <span>

namespace dbformat {

std::span<const unsigned char> TemplateDatabase();

// A table of the template, with its columns in their order.
struct TemplateTable {
    const char* name;
    std::span<const char* const> columns;
};

// The tables the schema makes, in the order it makes them (the stored
// procedures' table, which the procedure brings, is not one of them).
std::span<const TemplateTable> TemplateTables();

} // namespace dbformat
