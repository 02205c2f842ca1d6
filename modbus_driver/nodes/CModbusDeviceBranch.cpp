/*
 * Holds one device's settings where request threads can read them, and turns its device type into
 * request limits. LoadRow stores the row, looks up the parameter set, applies the template link
 * and then calls ApplyDeviceType, which fills the capability words that GetReadLimits and
 * GetWriteLimits index. When a reload changes a connection setting, DropConnectionState finds the
 * scanner through the node's owner and has it discard the socket and device state.
 * ForgetConnection takes the same path for a removal, but first sets a flag that stays set and
 * that IsRemoved reports.
 */
#include "modbus_driver/nodes/CModbusDeviceBranch.h"

#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfiguration.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNodeMap.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "modbus_driver/interfaces/IModbusScanner.h"
#include "modbus_driver/interfaces/IModbusConfiguration.h"
#include "modbus_driver/tables/TemplateLink.h"

namespace {

// Capability words 0 to 12 of the device types (the reserved word 13 is 0),
// ended by a row of zeros. An unknown type ends with the last row, "Other
// (any)".
constexpr LONG DeviceCapabilityTable[][13] = {
    {1, 800, 800, 100, 100, 0, 0, 1, 1, 800, 100, 0, 0},      // 184
    {2, 800, 800, 100, 100, 0, 0, 1, 1, 800, 100, 0, 0},      // 384
    {3, 512, 512, 254, 254, 1, 1, 0, 0, 800, 60, 0, 0},       // 484
    {4, 2000, 2000, 125, 125, 0, 0, 1, 1, 800, 100, -1, 0},   // 584
    {5, 2000, 2000, 125, 125, 0, 0, 1, 1, 800, 100, -1, 32},  // 584L
    {7, 64, 64, 32, 4, 0, 0, 0, 0, 64, 32, 0, 0},             // Micro 84
    {6, 2000, 2000, 125, 125, 0, 0, 0, 0, 800, 100, 256, 0},  // 884
    {9, 2000, 2000, 125, 125, 0, 0, 0, 0, 800, 100, 256, 0},  // 984
    {10, 2000, 2000, 125, 125, 0, 0, 0, 0, 800, 100, 256, 0}, // Quantum
    {11, 99, 99, 32, 32, 0, 0, 0, 0, 99, 32, 0, 0},           // Tarvex
    {8, 64, 64, 32, 4, 0, 0, 0, 0, 64, 32, 0, 0},             // Other (any)
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// The type, then DiagnosticCode00 to DiagnosticCode20.
constexpr LONG DeviceDiagnosticTable[][22] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
    {2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
    {3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
    {4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
    {5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
    {6, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
    {7, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0},
};

// Copies rows into block until the copied type is type or the next row is
// the end.
template <class Table, class Block> void ScanTable(const Table& table, LONG type, Block& block)
{
    // Looking one row ahead stops the scan before the zero row is copied. Capability type 9 is
    // found in its own row, but the diagnostic table has no row 9, so the scan ends on row 8 and
    // the block then starts with 8, not 9.
    for (size_t row = 0;; ++row) {
        for (size_t i = 0; i < std::size(table[row]); ++i) block[i].store(table[row][i], std::memory_order_relaxed);
        if (table[row][0] == type || table[row + 1][0] == 0) return;
    }
}

// A relaxed load gives a whole value but no order between settings, so a caller reading two of
// them during a reload may get one old and one new.
template <class T, class U> HRESULT Load(const std::atomic<T>& field, U* out)
{
    if (out == nullptr) return E_POINTER;
    *out = field.load(std::memory_order_relaxed);
    return S_OK;
}

} // namespace

CModbusDeviceBranch::CModbusDeviceBranch()
{
    // With type 0 and no parameter set yet, this fills in the row 8 limits and returns E_FAIL,
    // which is ignored, so a node has usable limits before its first LoadRow.
    ApplyDeviceType();
}

void CModbusDeviceBranch::LoadRow(const CDeviceRow& row, IOPCTKConfiguration* configuration)
{
    SetName(row.Name);
    {
        // The tree lock is held for the flag alone and released before the steps below, because
        // DropConnectionState must run without it.
        CWriteLock lock(TreeLock());
        m_simulate = row.Simulate != 0 ? 1 : 0;
    }
    bool reconnect;
    {
        // Comparison and replacement share one lock, so GetIPAddress copies either the old text or
        // the new one.
        std::scoped_lock lock(m_lock);
        reconnect = m_ipAddress != row.IPAddress;
        m_ipAddress = row.IPAddress;
    }
    // A connection made with the old address, port or suspension settings
    // is dropped, so that the next request uses the new ones.
    reconnect = reconnect || m_tcpPort != WORD(row.TCPPort) || m_timeoutsToSuspend != DWORD(row.TimeoutsToSuspend) ||
                m_suspendPeriod != DWORD(row.SuspendPeriod);
    // The stores come after the comparison, which needs the old values. It casts the row's numbers
    // as the stores do, so a reloaded, unchanged row causes no reconnect. Unit address, time-outs
    // and merge gaps are not compared: changing them keeps the connection.
    m_tcpPort = WORD(row.TCPPort);
    m_unitAddress = BYTE(row.Address);
    m_deviceType = row.Type;
    // A reference of 0 or a failed lookup leaves m_parameterSet as it was. ApplyDeviceType
    // consults the set only for type 0.
    if (row.Parameters != 0) {
        CComQIPtr<IModbusConfiguration> modbus(configuration);
        CComPtr<IModbusDeviceParameters> set;
        if (modbus && SUCCEEDED(modbus->FindDeviceParameters(row.Parameters, &set))) m_parameterSet = set;
    }
    m_readTimeout = DWORD(row.ReadTimeout);
    m_writeTimeout = DWORD(row.WriteTimeout);
    m_timeoutsToSuspend = DWORD(row.TimeoutsToSuspend);
    m_suspendPeriod = DWORD(row.SuspendPeriod);
    m_suspendPeriodBeforeRead = DWORD(row.SuspendPeriodBeforeRead);
    m_maxMergeBits = WORD(row.MaxMergeBits);
    m_maxMergeWords = WORD(row.MaxMergeWords);
    ApplyTemplateLink(this,
                      {row.UseTemplateSimple, row.TemplateIDSimple, row.UseTemplateParam, row.TemplateIDParam,
                       row.StartingAddressBase},
                      m_startingAddressBase);
    // Must follow the stores of m_deviceType and m_parameterSet, which it reads. Its result is
    // ignored: a type 0 device without a readable set still loads, with the row 8 limits.
    ApplyDeviceType();
    // A first load often differs from the member defaults, but no earlier row can have led to a
    // connection, hence m_loaded. The drop waits until the new settings are stored, so a request
    // that reconnects at once reads them, and it precedes the tree lock taken below.
    if (reconnect && m_loaded) DropConnectionState();
    m_loaded = true;
    CWriteLock lock(TreeLock());
    SetSequence(row.Sequence);
}

void CModbusDeviceBranch::DropConnectionState()
{
    // Each step of the walk from owner to scanner may fail, for example for a node that has no
    // owner yet; the function then returns quietly with nothing dropped.
    CComPtr<IOPCTKNodeMap> owner;
    if (FAILED(GetOwner(&owner)) || !owner) return;
    CComQIPtr<IOPCTKAddressSpace> space(owner.p);
    CComPtr<IOPCTKConfiguration> configuration;
    CComPtr<IOPCComponentInternal> component;
    CComPtr<IOPCTKScanner> scanner;
    if (!space || FAILED(space->GetConfiguration(&configuration)) || !configuration ||
        FAILED(configuration->GetComponent(&component)) || !component || FAILED(component->GetScanner(&scanner)))
        return;
    CComQIPtr<IModbusScanner> modbus(scanner.p);
    if (!modbus) return;
    modbus->RemoveSocket(this);
    modbus->RemoveDevice(this);
}

// The exchange returns the earlier value, so only the first call drops the connection, even when
// two threads call at once.
void CModbusDeviceBranch::ForgetConnection()
{
    // Marked before the drop: a request that makes the node's socket or
    // state meanwhile either sees the mark or is dropped with them.
    if (!m_connectionForgotten.exchange(true)) DropConnectionState();
}

STDMETHODIMP CModbusDeviceBranch::IsRemoved()
{
    // Both results count as success for SUCCEEDED, so a caller has to compare with S_OK.
    return m_connectionForgotten ? S_OK : S_FALSE;
}

// A device that cannot reach a Modbus scanner is removed all the same: it
// then has no connection to drop.
STDMETHODIMP CModbusDeviceBranch::ApplyToSubtree(BOOL recurse, BOOL markSelf)
{
    // If ForgetConnection already ran ahead of the removal, this call does nothing and takes none
    // of the scanner's locks, which matters when the tree lock is held by now.
    if (markSelf) ForgetConnection();
    return COPCMemoryFolder::ApplyToSubtree(recurse, markSelf);
}

HRESULT CModbusDeviceBranch::ApplyDeviceType()
{
    const LONG type = m_deviceType.load(std::memory_order_relaxed);
    ScanTable(DeviceCapabilityTable, type, m_capabilities);
    // The table rows have 13 words, so the scan never writes this last one; without the reset, a
    // value from an earlier parameter set would survive a change of type.
    m_capabilities.back() = 0;
    ScanTable(DeviceDiagnosticTable, type, m_diagnostics);
    // The swap flags come only from a parameter set, so a device changed from type 0 to a built-in
    // type must lose them here.
    m_wordSwap = 0;
    m_swapBits = 0;
    if (type != 0) return S_OK;
    if (!m_parameterSet) return E_FAIL;
    // Everything is read into locals first. If any of the four calls fails, the members keep the
    // complete table values and no mixture of both sources.
    DeviceCapabilities capabilities{};
    DeviceDiagnostics diagnostics{};
    LONG wordSwap = 0, swapBits = 0;
    HRESULT hr = m_parameterSet->GetCapabilities(&capabilities);
    if (SUCCEEDED(hr)) hr = m_parameterSet->GetDiagnostics(&diagnostics);
    if (SUCCEEDED(hr)) hr = m_parameterSet->GetWordSwap(&wordSwap);
    if (SUCCEEDED(hr)) hr = m_parameterSet->GetSwapBits(&swapBits);
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < capabilities.size(); ++i) m_capabilities[i] = capabilities[i];
    for (size_t i = 0; i < diagnostics.size(); ++i) m_diagnostics[i] = diagnostics[i];
    m_wordSwap = wordSwap;
    m_swapBits = swapBits;
    return S_OK;
}

DeviceDiagnostics CModbusDeviceBranch::GetDiagnosticBlock() const
{
    DeviceDiagnostics block{};
    for (size_t i = 0; i < block.size(); ++i) block[i] = m_diagnostics[i].load(std::memory_order_relaxed);
    return block;
}

STDMETHODIMP CModbusDeviceBranch::GetUnitAddress(BYTE* unit)
{
    return Load(m_unitAddress, unit);
}

STDMETHODIMP CModbusDeviceBranch::GetReadLimits(LONG registerType, WORD* maximum, WORD* mergeGap)
{
    // Both pointers are checked before either is written, so a failed call leaves the caller's
    // values alone.
    if (maximum == nullptr || mergeGap == nullptr) return E_POINTER;
    size_t entry;
    const std::atomic<WORD>* gap;
    // Types 0 and 1 are counted in bits and types 3 and 4 in registers, so each pair has its own
    // merge gap: by default 160 bits or 5 words. Type 2 does not exist and is refused.
    switch (registerType) {
    case 0: entry = kCapReadCoils, gap = &m_maxMergeBits; break;
    case 1: entry = kCapReadInputs, gap = &m_maxMergeBits; break;
    case 3: entry = kCapReadInputRegisters, gap = &m_maxMergeWords; break;
    case 4: entry = kCapReadHoldingRegisters, gap = &m_maxMergeWords; break;
    default: return E_INVALIDARG;
    }
    *maximum = WORD(m_capabilities[entry].load(std::memory_order_relaxed));
    *mergeGap = gap->load(std::memory_order_relaxed);
    return S_OK;
}

STDMETHODIMP CModbusDeviceBranch::GetWriteLimits(LONG registerType, WORD* maximum, WORD* gap)
{
    if (maximum == nullptr || gap == nullptr) return E_POINTER;
    *gap = 0;
    // Only coils and holding registers can be written in Modbus, so types 1 and 3 are refused. The
    // gap stays 0 because bridging one would write addresses for which there is no value.
    size_t entry;
    switch (registerType) {
    case 0: entry = kCapWriteCoils; break;
    case 4: entry = kCapWriteRegisters; break;
    default: return E_INVALIDARG;
    }
    *maximum = WORD(m_capabilities[entry].load(std::memory_order_relaxed));
    return S_OK;
}

STDMETHODIMP CModbusDeviceBranch::GetReadTimeout(DWORD* ms)
{
    return Load(m_readTimeout, ms);
}
STDMETHODIMP CModbusDeviceBranch::GetWriteTimeout(DWORD* ms)
{
    return Load(m_writeTimeout, ms);
}
// Nonzero only for a type 0 device whose parameter set was read in full.
STDMETHODIMP CModbusDeviceBranch::GetWordSwap(LONG* wordSwap)
{
    return Load(m_wordSwap, wordSwap);
}
STDMETHODIMP CModbusDeviceBranch::GetSwapBits(LONG* swapBits)
{
    return Load(m_swapBits, swapBits);
}
STDMETHODIMP CModbusDeviceBranch::GetTimeoutsToSuspend(DWORD* count)
{
    return Load(m_timeoutsToSuspend, count);
}
STDMETHODIMP CModbusDeviceBranch::GetSuspendPeriod(DWORD* ms)
{
    return Load(m_suspendPeriod, ms);
}
STDMETHODIMP CModbusDeviceBranch::GetTCPPort(WORD* port)
{
    return Load(m_tcpPort, port);
}
STDMETHODIMP CModbusDeviceBranch::GetSuspendPeriodBeforeRead(DWORD* ms)
{
    return Load(m_suspendPeriodBeforeRead, ms);
}
STDMETHODIMP CModbusDeviceBranch::GetStartingAddressBase(WORD* base)
{
    return Load(m_startingAddressBase, base);
}

STDMETHODIMP CModbusDeviceBranch::GetIPAddress(LPWSTR* address)
{
    if (address == nullptr) return E_POINTER;
    // The lock covers the copy, since LoadRow may replace the string meanwhile.
    std::scoped_lock lock(m_lock);
    return StringToCoTaskMem(m_ipAddress, address);
}
