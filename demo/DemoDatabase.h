// The demonstration configuration: a database made from the configurator's
// template through its database layer, with one device on a local
// Modbus/TCP simulator, data items of several types and a simulated
// signal, made the runtime's active database.
#pragma once

#include <string>
#include <vector>

namespace demo {

// The item IDs of the demonstration's data items.
std::vector<std::u16string> DemoItemIds();

// Creates the database at path (refused when a file is there) for a device
// at 127.0.0.1:port; nothing is left at path when it fails. Empty on
// success, else what went wrong.
std::string MakeDemoDatabase(const std::string& path, unsigned port);

// Makes the database the runtime's active one; empty on success.
std::string MakeActive(const std::string& path);

} // namespace demo
