// The template configuration database: a complete new database with every
// table, key, relationship, stored procedure and template row. A new
// configuration database is a byte copy of it. Made at build time from
// schema/ConfigDb.sql (also written as bin/VelmoraConfigurator.src).
#pragma once

#include <span>

namespace configdb {

std::span<const unsigned char> TemplateDatabase();

} // namespace configdb
