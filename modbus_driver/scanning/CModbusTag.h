// CModbusTag: the driver's tag, made by the driver's address space for each
// data item a client uses. The memory tag with the item's Modbus location:
// it registers its registers or coils with read and write operations,
// decodes its value from a read's transactions and encodes a written value
// into the planned requests.
// Threads as COPCMemoryTag; the Modbus fields are written by Initialize
// before the tag is published and by LoadConfiguration under the value
// lock, and read under it.
#pragma once

#include <atomic>

#include "ServerToolkit/RuntimeLIB/scanner/public/COPCMemoryTag.h"
#include "modbus_driver/interfaces/IModbusDeviceSettings.h"
#include "modbus_driver/interfaces/IModbusOperations.h"
#include "modbus_driver/protocol/ModbusValueEncoding.h"
#include "modbus_driver/scanning/CModbusTransaction.h"

class CModbusTag : public COPCMemoryTag, public IModbusTag {
public:
    BEGIN_COM_MAP(CModbusTag)
    COM_INTERFACE_ENTRY(IModbusTag)
    COM_INTERFACE_ENTRY_CHAIN(COPCMemoryTag)
    END_COM_MAP()

    STDMETHOD(Initialize)
    (IOPCTKAddressSpace* addressSpace, DWORD count, COPCBranchPos** branchPositions,
     COPCLeafPos* leafPosition) override;
    STDMETHOD(AddToReadOperation)(IOPCTKReadOperation* operation, DWORD count, DWORD* subItemIds) override;
    STDMETHOD(AddToWriteOperation)(IOPCTKWriteOperation* operation, DWORD count, DWORD* subItemIds) override;
    STDMETHOD(GetPropertyValue)
    (IOPCTKReadOperation* operation, DWORD propertyId, FILETIME* time, WORD* quality, VARIANT* value) override;
    STDMETHOD(WritePropertyValue)
    (IOPCTKWriteOperation* operation, DWORD propertyId, FILETIME time, WORD quality, VARIANT* value) override;
    HRESULT LoadConfiguration() override;

    // Where the value lies, as a read plans it once for many polls; the
    // generation moves whenever a reload sets the location anew. device
    // is borrowed: the plan's group holds it.
    struct CReadPlace {
        IModbusDeviceSettings* device = nullptr;
        modbus::ModbusValueLayout layout;
        WORD startingAddress = 0;
        unsigned generation = 0;
    };
    CReadPlace GetReadPlace();
    bool IsReadPlace(unsigned generation) const { return m_generation.load(std::memory_order_acquire) == generation; }
    // The value (property 0) as GetPropertyValue gives it, with the device's
    // part taken from a poll's answer, the value (of the layout planned) having
    // its first register or bit the index-th of the data. Any thread; lock-free.
    HRESULT ReadFromAnswer(IOPCTKReadOperation* operation, const modbus::ModbusValueLayout& layout,
                           const modbus::CModbusAnswer& answer, std::size_t index, FILETIME* time, WORD* quality,
                           VARIANT* value);

private:
    struct CLocation {
        CComPtr<IModbusDeviceSettings> device;
        modbus::ModbusValueLayout layout;
        WORD startingAddress = 0;
    };

    HRESULT ReadModbusFields(CLocation& location);
    // Whether this batch asks the device: not simulated, not manual, and the
    // value (sub-item 0) among the ids; a reload since the last look is
    // taken in first.
    bool WantsDeviceIo(DWORD count, const DWORD* subItemIds);
    CLocation GetLocation();

    CLocation m_location;                  // value lock
    std::atomic<unsigned> m_generation{0}; // moved under the value lock
};
