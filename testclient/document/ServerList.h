// The servers the Select OPC Server dialog offers: the keys directly below
// HKEY_CLASSES_ROOT that have an "OPC" subkey, read through the registry.
#pragma once

#include <string>
#include <vector>

namespace testclient {

// The names in the order the registry enumerates them (UTF-8); the dialog's
// list sorts them.
std::vector<std::string> ListOpcServers();

} // namespace testclient
