// CModbusDeviceBranch: the node of one Devices row, a branch under the root.
// It holds what the communication layer needs to reach and drive the device
// (address, port, unit, time-outs, suspension, merge gaps, the limits of its
// device type) and offers it through IModbusDeviceSettings, and the base
// that offset items of a parameterised template below it add.
//
// The loader fills it with LoadRow on its own thread while the request jobs
// read the settings on the devices' threads: the numbers are atomics read
// without a lock, the address text is guarded by m_lock. A changed address,
// port or suspension setting is taken by the next connection to the device.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryFolder.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/ItemIDSyntax.h"
#include "modbus_driver/interfaces/IModbusAddressBase.h"
#include "modbus_driver/interfaces/IModbusDeviceParameters.h"
#include "modbus_driver/interfaces/IModbusDeviceRemoval.h"
#include "modbus_driver/interfaces/IModbusDeviceSettings.h"
#include "modbus_driver/tables/TableRows.h"

struct IOPCTKConfiguration;

class CModbusDeviceBranch : public COPCMemoryFolder,
                            public IModbusDeviceSettings,
                            public IModbusAddressBase,
                            public IModbusDeviceRemoval {
public:
    CModbusDeviceBranch();

    BEGIN_COM_MAP(CModbusDeviceBranch)
    COM_INTERFACE_ENTRY(IModbusDeviceSettings)
    COM_INTERFACE_ENTRY(IModbusAddressBase)
    COM_INTERFACE_ENTRY(IModbusDeviceRemoval)
    COM_INTERFACE_ENTRY(IOPCTKFolder)
    COM_INTERFACE_ENTRY(IOPCTKBranch)
    COM_INTERFACE_ENTRY(IOPCTKNodeObject)
    COM_INTERFACE_ENTRY(IOPCTKNode)
    END_COM_MAP()

    // Fills the node from its row; the parameter set of a "Custom" device
    // comes from the configuration.
    void LoadRow(const CDeviceRow& row, IOPCTKConfiguration* configuration);
    // Takes the capability and diagnostic blocks of the device type from the
    // built-in tables (an unknown type: "Other (any)"), and for type 0 the
    // blocks and swap flags from the parameter set; E_FAIL for a type-0
    // device without one, which keeps the "Other (any)" blocks.
    HRESULT ApplyDeviceType();

    // IModbusDeviceSettings
    STDMETHOD(GetUnitAddress)(BYTE* unit) override;
    STDMETHOD(GetReadLimits)(LONG registerType, WORD* maximum, WORD* mergeGap) override;
    STDMETHOD(GetWriteLimits)(LONG registerType, WORD* maximum, WORD* gap) override;
    STDMETHOD(GetReadTimeout)(DWORD* ms) override;
    STDMETHOD(GetWriteTimeout)(DWORD* ms) override;
    STDMETHOD(GetWordSwap)(LONG* wordSwap) override;
    STDMETHOD(GetSwapBits)(LONG* swapBits) override;
    STDMETHOD(GetTimeoutsToSuspend)(DWORD* count) override;
    STDMETHOD(GetSuspendPeriod)(DWORD* ms) override;
    STDMETHOD(GetIPAddress)(LPWSTR* address) override;
    STDMETHOD(GetTCPPort)(WORD* port) override;
    STDMETHOD(GetSuspendPeriodBeforeRead)(DWORD* ms) override;

    // IModbusAddressBase
    STDMETHOD(GetStartingAddressBase)(WORD* base) override;

    // IModbusDeviceRemoval: S_OK from the moment the node forgets its
    // connection for good (ForgetConnection).
    STDMETHOD(IsRemoved)() override;

    // Marking the device itself removed first discards its socket and
    // device state in the Modbus scanner (when one can be reached).
    STDMETHOD(ApplyToSubtree)(BOOL recurse, BOOL markSelf) override;
    ItemIDSyntax GetItemIDSyntax() const override { return itemid::PlainBranchSyntax(*this); }
    // The same discarding ahead of removal, once, outside the tree lock:
    // the scanner's locks come before it. From then on the scanner makes
    // no socket or device state for the node again.
    void ForgetConnection();

    // The diagnostic block; nothing in the runtime reads it.
    DeviceDiagnostics GetDiagnosticBlock() const;

private:
    // Has the Modbus scanner forget the socket and state of this device, so
    // that the next request connects afresh with the current settings.
    void DropConnectionState();

    mutable std::mutex m_lock; // guards m_ipAddress
    std::u16string m_ipAddress;
    CComPtr<IModbusDeviceParameters> m_parameterSet; // the loader's thread only
    std::atomic<BYTE> m_unitAddress{1};
    std::atomic<WORD> m_tcpPort{502};
    std::atomic<LONG> m_deviceType{0};
    std::atomic<LONG> m_wordSwap{0};
    std::atomic<LONG> m_swapBits{0};
    std::atomic<DWORD> m_readTimeout{1000};
    std::atomic<DWORD> m_writeTimeout{1000};
    std::atomic<DWORD> m_suspendPeriodBeforeRead{0};
    std::atomic<DWORD> m_timeoutsToSuspend{3};
    std::atomic<DWORD> m_suspendPeriod{5000};
    std::atomic<WORD> m_maxMergeBits{160};
    std::atomic<WORD> m_maxMergeWords{5};
    std::atomic<WORD> m_startingAddressBase{0};
    std::array<std::atomic<LONG>, std::tuple_size_v<DeviceCapabilities>> m_capabilities{};
    std::array<std::atomic<LONG>, std::tuple_size_v<DeviceDiagnostics>> m_diagnostics{};
    bool m_loaded = false; // a row was loaded; the loader's thread only
    std::atomic<bool> m_connectionForgotten{false};
};
