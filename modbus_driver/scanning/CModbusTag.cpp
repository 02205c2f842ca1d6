/*
 * Turns a configured item into Modbus requests and turns the answers back into a value.
 * ReadModbusFields gathers device, layout and address into a local location, which Initialize and
 * LoadConfiguration then publish under the value lock. A batch first registers its range with an
 * operation through AddToReadOperation or AddToWriteOperation. After that, GetPropertyValue
 * decodes from the read operation, ReadFromAnswer decodes from a poll's answer, and
 * WritePropertyValue encodes into the write operation. The memory tag is asked first for a
 * property, and the device's part starts only when it replies OPC_E_INVALID_PID.
 */
#include "modbus_driver/scanning/CModbusTag.h"

#include <mutex>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKChannel.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDeviceOperation.h"
#include "modbus_driver/interfaces/IModbusAddressBase.h"
#include "modbus_driver/interfaces/IModbusDataItem.h"
#include "modbus_driver/protocol/ModbusProtocol.h"
#include "platform/opc/OpcError.h"

using namespace modbus;

namespace {

constexpr WORD kFewRegisters = 8;

// Reads count bits or registers with read into a buffer and decodes them
// with decode; no value from a failed read or one of bad quality.
template <typename T, typename Read, typename Decode>
HRESULT ReadInto(WORD count, Read read, Decode decode, const WORD* quality)
{
    // Most values take a register or two: no allocation for them.
    T few[kFewRegisters];
    // A count of 8 still fits the stack buffer and leaves the vector empty; a count of 9 allocates
    // nine elements.
    std::vector<T> many(count > kFewRegisters ? count : 0);
    T* buffer = many.empty() ? few : many.data();
    const HRESULT hr = read(buffer);
    // The quality is looked at only after read has set it. A read can succeed and still bring no
    // values, and then the buffer was never filled, so decoding it would use indeterminate data.
    // The mask keeps the two major quality bits: 24 (communication failure) gives 0 and stops
    // here, 192 (good) goes on to decode.
    if (FAILED(hr) || (*quality & OPC_QUALITY_MASK) == OPC_QUALITY_BAD) return hr;
    return decode(buffer);
}

// The value of the layout from readBits or readRegisters, by its location.
template <typename ReadBits, typename ReadRegisters>
HRESULT ReadAndDecode(const ModbusValueLayout& layout, ReadBits readBits, ReadRegisters readRegisters,
                      const WORD* quality, VARIANT* value)
{
    // For coils and discrete inputs registerCount counts bits, each carried in a DWORD of its own;
    // for the register types it counts 16-bit words.
    switch (layout.locationType) {
    case kCoils:
    case kDiscreteInputs:
        return ReadInto<DWORD>(
            layout.registerCount, readBits, [&](const DWORD* bits) { return DecodeBitValue(layout, bits, value); },
            quality);
    case kInputRegisters:
    case kHoldingRegisters:
        return ReadInto<WORD>(
            layout.registerCount, readRegisters,
            [&](const WORD* registers) { return DecodeRegisterValue(layout, registers, value); }, quality);
    default: return E_INVALIDARG;
    }
}

} // namespace

// One per subscribed ID: kept to a 512-byte heap block, which holds the
// sample and the requester entry of its one sub-item too.
static_assert(sizeof(CComObject<CModbusTag>) <= 504);

STDMETHODIMP CModbusTag::Initialize(IOPCTKAddressSpace* addressSpace, DWORD count, COPCBranchPos** branchPositions,
                                    COPCLeafPos* leafPosition)
{
    HRESULT hr = COPCMemoryTag::Initialize(addressSpace, count, branchPositions, leafPosition);
    if (FAILED(hr)) return hr;
    // A device and an item at least.
    if (m_pathNodes.empty()) return E_FAIL;
    CLocation location;
    // The fields go into a local first, so a failure part way leaves m_location as it was, and the
    // lock is not held during the calls to the item and the device.
    if (FAILED(hr = ReadModbusFields(location))) return hr;
    std::scoped_lock lock(m_valueLock);
    m_location = location;
    return S_OK;
}

// Fills location from the configuration nodes and takes no lock, so callers pass a local and
// publish it themselves. On failure location may be partly filled and must be dropped.
HRESULT CModbusTag::ReadModbusFields(CLocation& location)
{
    // The device is the first node of the path. Initialize has refused an empty path, which
    // front() relies on.
    location.device = CComQIPtr<IModbusDeviceSettings>(m_pathNodes.front().node.p);
    if (!location.device) return E_FAIL;
    CComQIPtr<IModbusDataItem> item(m_leafNode.p);
    WORD base = 0;
    // An item that is not a plain data item must be an offset item, whose address counts from a
    // base set higher in the tree. A plain item keeps base 0.
    if (!item) {
        CComQIPtr<IModbusOffsetDataItem> offsetItem(m_leafNode.p);
        if (!offsetItem) return E_NOINTERFACE;
        item = offsetItem.p;
        // The base of the nearest device or folder above the item.
        bool found = false;
        // The path runs from the device down, so walking it backwards meets the closest folder
        // first and the device last. When no node offers a base, it stays 0.
        for (auto it = m_pathNodes.rbegin(); it != m_pathNodes.rend() && !found; ++it)
            if (CComQIPtr<IModbusAddressBase> addressBase(it->node.p); addressBase) {
                const HRESULT hr = addressBase->GetStartingAddressBase(&base);
                if (FAILED(hr)) return hr;
                found = true;
            }
    }
    ModbusValueLayout& layout = location.layout;
    // These getters fill LONGs, while the layout holds bools and DWORDs, so the values pass
    // through locals and are converted below.
    LONG wordSwap = 0, locationType = 0, modbusType = 0, bitField = 0;
    WORD address = 0, perElement = 0;
    HRESULT hr;
    if (FAILED(hr = location.device->GetWordSwap(&wordSwap)) || FAILED(hr = item->GetLocationType(&locationType)) ||
        FAILED(hr = item->GetModbusType(&modbusType)) || FAILED(hr = item->GetDataLength(&layout.dataLength)) ||
        FAILED(hr = item->GetStartingAddress(&address)) || FAILED(hr = item->GetRegistersPerElement(&perElement)) ||
        FAILED(hr = item->GetRegisterCount(&layout.registerCount)) || FAILED(hr = item->GetBitField(&bitField)) ||
        FAILED(hr = item->GetBitNumber(&layout.bitNumber)) || FAILED(hr = item->GetBitCount(&layout.bitCount)))
        return hr;
    layout.wordSwap = wordSwap != 0;
    layout.locationType = DWORD(locationType);
    layout.modbusType = DWORD(modbusType);
    layout.bitField = bitField != 0;
    layout.vector = m_isVector != 0;
    layout.vectorLowerBound = m_vectorLowerBound;
    // A negative count becomes 0; cast directly, -1 would turn into 4294967295 elements.
    layout.vectorNumElements = m_vectorCount < 0 ? 0 : DWORD(m_vectorCount);
    // With base 100 and item address 5 the value starts at 105.
    location.startingAddress = static_cast<WORD>(address + base);
    return S_OK;
}

// Reads the new fields completely before publishing them, so a failed reload keeps the former
// location and generation.
HRESULT CModbusTag::LoadConfiguration()
{
    HRESULT hr = COPCMemoryTag::LoadConfiguration();
    if (FAILED(hr)) return hr;
    CLocation location;
    if (FAILED(hr = ReadModbusFields(location))) return hr;
    CComPtr<IOPCTKChannel> channel;
    {
        std::scoped_lock lock(m_valueLock);
        m_location = location;
        // Moved under the same lock as the location, so GetReadPlace gets a location and a
        // generation that belong together. A plan made earlier then fails IsReadPlace and can be
        // made anew.
        m_generation.fetch_add(1, std::memory_order_release);
    }
    {
        // The channel pointer is copied under its own lock and used after release, so Wake runs
        // with neither of the tag's locks held. The copy's reference keeps the channel alive
        // meanwhile.
        std::scoped_lock lock(m_requesterLock);
        channel = m_channel;
    }
    // Poll the changed item again at the next tick.
    if (channel) channel->Wake();
    return S_OK;
}

// Returns a copy whose CComPtr holds the device, so a caller can go on using it while a reload
// replaces m_location.
CModbusTag::CLocation CModbusTag::GetLocation()
{
    std::scoped_lock lock(m_valueLock);
    return m_location;
}

CModbusTag::CReadPlace CModbusTag::GetReadPlace()
{
    std::scoped_lock lock(m_valueLock);
    // Relaxed order is enough here because the generation changes only under the lock held now.
    // The device goes out as a plain pointer without a reference of its own.
    return {m_location.device, m_location.layout, m_location.startingAddress,
            m_generation.load(std::memory_order_relaxed)};
}

bool CModbusTag::WantsDeviceIo(DWORD count, const DWORD* subItemIds)
{
    // A reload may have moved the item since this tag last looked (while it
    // lay unused, or before any poll came): the operation plans what the
    // configuration says now. A deleted item registers nothing; its read or
    // write reports it.
    if (FAILED(CheckConfiguration())) return false;
    BOOL manual = 0;
    IsManual(&manual);
    // A simulated device or a manual tag gets its value without the device, so there is nothing to
    // register.
    if (GetDeviceSetup().simulated || manual || count == 0 || subItemIds == nullptr) return false;
    // Sub-item 0 is the value itself. Other ids are properties, for which no registers need to be
    // read or written, so one 0 among the ids is enough.
    for (DWORD i = 0; i < count; ++i)
        if (subItemIds[i] == 0) return true;
    return false;
}

STDMETHODIMP CModbusTag::AddToReadOperation(IOPCTKReadOperation* operation, DWORD count, DWORD* subItemIds)
{
    // S_OK here means nothing had to be registered; it is not an error for the batch.
    if (!WantsDeviceIo(count, subItemIds)) return S_OK;
    CComQIPtr<IModbusReadOperation> read(operation);
    if (!read) return E_NOINTERFACE;
    // One copy serves the whole call, so type, start and count come from the same configuration
    // even if a reload happens in between.
    const CLocation location = GetLocation();
    IModbusDeviceSettings* device = location.device;
    const WORD start = location.startingAddress, registers = location.layout.registerCount;
    switch (location.layout.locationType) {
    case kCoils: return read->AddCoils(device, start, registers);
    case kDiscreteInputs: return read->AddDiscreteInputs(device, start, registers);
    case kInputRegisters: return read->AddInputRegisters(device, start, registers);
    case kHoldingRegisters: return read->AddHoldingRegisters(device, start, registers);
    default: return E_FAIL;
    }
}

// Registers the same range as a read does, but only coils and holding registers can be written in
// Modbus; the two input types end in OPC_E_BADRIGHTS.
STDMETHODIMP CModbusTag::AddToWriteOperation(IOPCTKWriteOperation* operation, DWORD count, DWORD* subItemIds)
{
    if (!WantsDeviceIo(count, subItemIds)) return S_OK;
    CComQIPtr<IModbusWriteOperation> write(operation);
    if (!write) return E_NOINTERFACE;
    const CLocation location = GetLocation();
    switch (location.layout.locationType) {
    case kCoils: return write->AddCoils(location.device, location.startingAddress, location.layout.registerCount);
    case kHoldingRegisters:
        return write->AddHoldingRegisters(location.device, location.startingAddress, location.layout.registerCount);
    default: return OPC_E_BADRIGHTS;
    }
}

STDMETHODIMP CModbusTag::GetPropertyValue(IOPCTKReadOperation* operation, DWORD propertyId, FILETIME* time,
                                          WORD* quality, VARIANT* value)
{
    HRESULT hr = COPCMemoryTag::GetPropertyValue(operation, propertyId, time, quality, value);
    // Any other result, success or failure, is the memory tag's final word.
    if (hr != OPC_E_INVALID_PID) return hr;
    if (propertyId != 0) return OPC_E_INVALID_PID;
    // The driver's own read, storing on several threads at once, is used
    // as it is: counting a reference for every value would make those
    // threads take turns at its count.
    IModbusReadOperation* read = dynamic_cast<IModbusReadOperation*>(operation);
    CComQIPtr<IModbusReadOperation> asked;
    // The operation is asked for its interface only when the cast finds nothing. asked then holds
    // the reference that keeps read valid until this method returns.
    if (read == nullptr && operation != nullptr && (asked = operation)) read = asked;
    if (read == nullptr || time == nullptr || quality == nullptr || value == nullptr) return E_POINTER;
    const CLocation location = GetLocation();
    const ModbusValueLayout& layout = location.layout;
    return ReadAndDecode(
        layout,
        [&](DWORD* bits) {
            return read->GetBitValues(location.device, layout.locationType, location.startingAddress,
                                      layout.registerCount, time, quality, bits);
        },
        [&](WORD* registers) {
            return read->GetRegisterValues(location.device, layout.locationType, location.startingAddress,
                                           layout.registerCount, time, quality, registers);
        },
        quality, value);
}

// Takes the layout from the caller and not from m_location, which spares the value lock. The
// caller must therefore pass the layout the answer was planned with, and check the plan with
// IsReadPlace. For a request starting at register 100, a value at 104 has index 4.
HRESULT CModbusTag::ReadFromAnswer(IOPCTKReadOperation* operation, const ModbusValueLayout& layout,
                                   const CModbusAnswer& answer, std::size_t index, FILETIME* time, WORD* quality,
                                   VARIANT* value)
{
    // As ReadProperty and the memory tag's part of GetPropertyValue.
    if (m_shutDown) return E_INVALIDARG;
    const HRESULT hr = COPCMemoryTag::GetPropertyValue(operation, 0, time, quality, value);
    if (hr != OPC_E_INVALID_PID) return hr;
    // Hands over the answer's time, quality and result in place of a call to the read operation,
    // so ReadInto can judge both sources alike.
    auto take = [&] {
        *time = answer.time;
        *quality = answer.quality;
        return answer.hr;
    };
    return ReadAndDecode(
        layout,
        [&](DWORD* bits) {
            // Without data the buffer stays unfilled. That is harmless because such an answer
            // carries either a failed result or a bad quality, and ReadInto stops on both before
            // decoding.
            if (answer.data != nullptr) CModbusTransaction::BitsAt(answer.data, index, layout.registerCount, bits);
            return take();
        },
        [&](WORD* registers) {
            if (answer.data != nullptr)
                CModbusTransaction::RegistersAt(answer.data, index, layout.registerCount, answer.swapBits, registers);
            return take();
        },
        quality, value);
}

// Puts the encoded value into a request planned earlier by AddToWriteOperation; the sending
// happens elsewhere. The time and quality given go to the memory tag only, since a Modbus write
// carries neither.
STDMETHODIMP CModbusTag::WritePropertyValue(IOPCTKWriteOperation* operation, DWORD propertyId, FILETIME time,
                                            WORD quality, VARIANT* value)
{
    HRESULT hr = COPCMemoryTag::WritePropertyValue(operation, propertyId, time, quality, value);
    if (hr != OPC_E_INVALID_PID) return hr;
    if (propertyId != 0) return OPC_E_INVALID_PID;
    CComQIPtr<IModbusWriteOperation> write(operation);
    if (!write || value == nullptr) return E_POINTER;
    const CLocation location = GetLocation();
    const ModbusValueLayout& layout = location.layout;
    if (layout.locationType == kCoils) {
        std::vector<DWORD> bits;
        // Encoding comes before the operation is touched, so a value that cannot be converted
        // leaves the planned request unchanged.
        if (FAILED(hr = EncodeBitValue(layout, *value, bits))) return hr;
        return write->SetCoilValues(location.device, kCoils, location.startingAddress, layout.registerCount,
                                    bits.data());
    }
    // Past the coils only holding registers remain writable.
    if (layout.locationType != kHoldingRegisters) return E_INVALIDARG;
    std::vector<WORD> registers;
    if (FAILED(hr = EncodeRegisterValue(layout, *value, registers))) return hr;
    return write->SetRegisterValues(location.device, kHoldingRegisters, location.startingAddress, layout.registerCount,
                                    registers.data());
}
