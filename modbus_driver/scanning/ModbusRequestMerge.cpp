/*
 * Walks the sorted addresses once, growing the current range until the next address would break
 * the size limit or leave too wide a hole.
 */
#include "modbus_driver/scanning/ModbusRequestMerge.h"

namespace modbus {

std::vector<ModbusRun> MergeAddresses(const AddressList& addresses, WORD gap, WORD maximum)
{
    const long limit = maximum == 0 ? 1 : maximum;
    std::vector<ModbusRun> runs;
    for (auto it = addresses.begin(); it != addresses.end();) {
        const long start = *it;
        long end = start + 1; // exclusive
        for (++it; it != addresses.end(); ++it) {
            const long next = *it;
            // With start 10, end 11 and gap 2, address 13 joins, while 14 opens a new range.
            if (next - start >= limit || next - end > long(gap)) break;
            end = next + 1;
        }
        runs.push_back({static_cast<WORD>(start), static_cast<WORD>(end - start)});
    }
    return runs;
}

} // namespace modbus
