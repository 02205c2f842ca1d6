// The transaction lists of one execution of a plan, one entry per device
// (at most CModbusTransactionTable::kMaxDevices), and the reads of values
// and write results across them. Filled on the operation's thread after
// the plan's wait, from the lists the device jobs delivered; then read by
// the thread that stores the values.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "modbus_driver/scanning/CModbusTransactionList.h"

namespace modbus {

class CModbusTransactionTable {
public:
    static constexpr std::size_t kMaxDevices = 100;

    explicit CModbusTransactionTable(DWORD kind) : m_kind(kind) {}

    DWORD Kind() const { return m_kind; }
    // Puts the list in entry index (the device's place in the plan).
    void Store(std::size_t index, std::unique_ptr<CModbusTransactionList> list);
    CModbusTransactionList* Find(IModbusDeviceSettings* device) const;
    // The list in entry index, null when none.
    const CModbusTransactionList* At(std::size_t index) const
    {
        return index < kMaxDevices ? m_lists[index].get() : nullptr;
    }

    // The values of count registers (bits) from address on, with the worst
    // quality and the latest time of the transactions they come from.
    // E_FAIL when some address has no transaction.
    HRESULT GetRegisterValues(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count,
                              BOOL swapBits, FILETIME* time, WORD* quality, WORD* values) const;
    HRESULT GetBitValues(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count, FILETIME* time,
                         WORD* quality, DWORD* values) const;
    // S_OK when the device confirmed the write of every address of the
    // range; E_FAIL when one was not sent, not answered or refused. time,
    // when given, gets the latest time the device was asked among them.
    HRESULT GetWriteResult(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count,
                           FILETIME* time = nullptr) const;

private:
    template <typename Parse>
    HRESULT Collect(IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count, FILETIME* time,
                    WORD* quality, Parse parse) const;

    DWORD m_kind;
    std::array<std::unique_ptr<CModbusTransactionList>, kMaxDevices> m_lists;
    // The list found last: a hint any reader may move (its lists stay
    // while the table is read).
    mutable std::atomic<CModbusTransactionList*> m_lastFound{nullptr};
};

} // namespace modbus
