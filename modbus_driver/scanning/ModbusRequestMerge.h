// Merging the addresses an operation needs into request ranges. Pure.
#pragma once

#include <vector>

#include "platform/win/WinTypes.h"

namespace modbus {

struct ModbusRun {
    WORD start;
    WORD quantity;
    bool operator==(const ModbusRun&) const = default;
};

// Addresses in ascending order, each once.
using AddressList = std::vector<WORD>;

// Ranges in ascending order that cover every address: none covers more than
// maximum addresses (0 counts as 1), and none bridges more than gap
// addresses that nobody needs.
std::vector<ModbusRun> MergeAddresses(const AddressList& addresses, WORD gap, WORD maximum);

} // namespace modbus
