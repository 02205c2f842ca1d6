/*
 * Converts between the raw registers or bits of a Modbus transfer and the VARIANTs that items
 * carry, in both directions. Each direction branches on the layout's type code and shares helpers
 * with its counterpart: CombineRegisters and SplitRegisters for the halves of 32-bit values,
 * MakeVector and VectorElements for arrays. Decoding clears the target before it checks the
 * layout, so a layout it rejects leaves an empty VARIANT. Encoding sizes and zeroes its output
 * first, so the length matches the layout even on failure. No state is kept between calls.
 */
#include "modbus_driver/protocol/ModbusValueEncoding.h"

#include <cstring>

#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"
#include "modbus_driver/protocol/ModbusProtocol.h"
#include "platform/com/oleaut/ComVariant.h"

namespace modbus {

namespace {

// Bit 0 is the lowest bit. With bitNumber 4 and bitCount 3, the word 0xB5 shifts to 0xB and the
// mask 7 leaves 3. A bitCount of 0 gives mask 0 and so the value 0.
DWORD BitFieldOf(const ModbusValueLayout& layout, DWORD word)
{
    // Shift counts within 32 bits; a field beyond the word gives only the
    // bits the word has.
    const DWORD shifted = layout.bitNumber >= 32 ? 0 : word >> layout.bitNumber;
    // Shifting a 32-bit value by 32 or more is undefined in C++, so a full-width mask is chosen
    // separately.
    const DWORD mask = layout.bitCount >= 32 ? 0xFFFFFFFFu : (1u << layout.bitCount) - 1;
    return shifted & mask;
}

// Unknown type codes also count as 1 here; the switches in the callers reject them.
WORD RegistersPerElement(DWORD modbusType)
{
    switch (modbusType) {
    case kTypeDint:
    case kTypeUdint:
    case kTypeReal: return 2;
    default: return 1;
    }
}

bool VectorFits(const ModbusValueLayout& layout)
{
    // The product is taken in 64 bits: 0x80000000 elements of 2 registers would wrap to 0 in 32
    // bits and seem to fit.
    return DWORD64(layout.vectorNumElements) * RegistersPerElement(layout.modbusType) <= layout.registerCount;
}

// Fills a new one-dimensional array of vt with the layout's bounds.
template <typename Fill> HRESULT MakeVector(const ModbusValueLayout& layout, VARTYPE vt, VARIANT* value, Fill fill)
{
    // fill receives zero-based positions; the lower bound only changes how the array's reader
    // indexes it.
    SAFEARRAY* array = SafeArrayCreateVector(vt, layout.vectorLowerBound, layout.vectorNumElements);
    if (array == nullptr) return DISP_E_BADVARTYPE;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        return DISP_E_BADVARTYPE;
    }
    for (DWORD i = 0; i < layout.vectorNumElements; ++i) fill(data, i);
    SafeArrayUnaccessData(array);
    // The VARIANT takes ownership of the array only here, after it is filled and unlocked, so the
    // failure paths above leave value untouched.
    value->vt = VT_ARRAY | vt;
    value->parray = array;
    return S_OK;
}

// Each register holds two characters, high byte first, and a zero byte ends the text early.
// Registers 0x4142 and 0x4300 with dataLength 4 give "ABC".
HRESULT DecodeString(const ModbusValueLayout& layout, const WORD* registers, VARIANT* value)
{
    std::u16string text;
    for (DWORD k = 0; k < layout.dataLength && k / 2 < layout.registerCount; ++k) {
        const WORD word = registers[k / 2];
        const BYTE byte = k % 2 == 0 ? BYTE(word >> 8) : BYTE(word & 0xFF);
        if (byte == 0) break;
        text.push_back(char16_t(byte));
    }
    value->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (value->bstrVal == nullptr) return E_OUTOFMEMORY;
    // The type is set after the allocation succeeded, so on E_OUTOFMEMORY the VARIANT still reads
    // as empty.
    value->vt = VT_BSTR;
    return S_OK;
}

// The value as a one-dimensional array of vt with at least count elements.
HRESULT VectorElements(const VARIANT& value, VARTYPE vt, DWORD count, CComVariant& converted, void** data)
{
    if (!(value.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
    HRESULT hr = ConvertVariantShape(&converted, &value, 0, VT_ARRAY | vt);
    if (FAILED(hr)) return hr;
    // These defaults describe an empty array, so if a bound cannot be read the length comes out as
    // 0.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(converted.parray, 1, &lower);
    SafeArrayGetUBound(converted.parray, 1, &upper);
    // Computed in 64 bits because the distance between two LONG bounds can exceed 32 bits. A
    // longer array is accepted and its surplus elements are ignored.
    if (std::int64_t(upper) - lower + 1 < std::int64_t(count)) return E_INVALIDARG;
    // On success the array stays locked and data points into converted. The caller must call
    // SafeArrayUnaccessData before converted goes away, since a locked array cannot be destroyed.
    return SafeArrayAccessData(converted.parray, data);
}

} // namespace

// For low 0x1234 and high 0x5678 the result is 0x56781234, or 0x12345678 with wordSwap.
DWORD CombineRegisters(WORD low, WORD high, BOOL wordSwap)
{
    return wordSwap ? DWORD(low) << 16 | high : DWORD(high) << 16 | low;
}

// The inverse of CombineRegisters: first goes to the lower address. 0x12345678 splits into 0x5678
// and 0x1234, or 0x1234 and 0x5678 with wordSwap.
void SplitRegisters(DWORD value, BOOL wordSwap, WORD* first, WORD* second)
{
    const WORD upper = WORD(value >> 16), lower = WORD(value & 0xFFFF);
    *first = wordSwap ? upper : lower;
    *second = wordSwap ? lower : upper;
}

// Checks that the layout's registers cover the value before reading any, then decodes by type.
// Some types give a different VARIANT type as a scalar than as array elements.
HRESULT DecodeRegisterValue(const ModbusValueLayout& layout, const WORD* registers, VARIANT* value)
{
    if (value == nullptr || registers == nullptr) return E_POINTER;
    VariantClear(value);
    const WORD perElement = RegistersPerElement(layout.modbusType);
    if (layout.registerCount < perElement) return E_FAIL;
    // BOOL and STRING are decoded as single values even when the layout is marked as a vector.
    const bool vector = layout.vector && layout.modbusType != kTypeBool && layout.modbusType != kTypeString;
    if (vector && !VectorFits(layout)) return E_FAIL;
    const BOOL swap = layout.wordSwap;
    switch (layout.modbusType) {
    case kTypeBool:
        value->vt = VT_BOOL;
        value->boolVal =
            (layout.bitField ? BitFieldOf(layout, registers[0]) : registers[0]) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    case kTypeInt:
        if (vector)
            return MakeVector(layout, VT_I2, value,
                              [&](void* d, DWORD i) { static_cast<SHORT*>(d)[i] = SHORT(registers[i]); });
        value->vt = VT_I2;
        // The cast reinterprets the 16 bits as signed: 0xFFFF becomes -1.
        value->iVal = SHORT(registers[0]);
        return S_OK;
    case kTypeDint:
        if (vector)
            return MakeVector(layout, VT_I4, value, [&](void* d, DWORD i) {
                static_cast<LONG*>(d)[i] = LONG(CombineRegisters(registers[2 * i], registers[2 * i + 1], swap));
            });
        value->vt = VT_I4;
        value->lVal = LONG(CombineRegisters(registers[0], registers[1], swap));
        return S_OK;
    case kTypeUint:
        if (vector)
            return MakeVector(layout, VT_UI2, value,
                              [&](void* d, DWORD i) { static_cast<USHORT*>(d)[i] = registers[i]; });
        // A scalar is widened to a signed 32-bit value, which holds the whole range 0 to 65535;
        // array elements stay 16-bit unsigned.
        value->vt = VT_I4;
        value->lVal = LONG(layout.bitField ? BitFieldOf(layout, registers[0]) : registers[0]);
        return S_OK;
    case kTypeUdint: {
        if (vector)
            return MakeVector(layout, VT_UI4, value, [&](void* d, DWORD i) {
                static_cast<ULONG*>(d)[i] = CombineRegisters(registers[2 * i], registers[2 * i + 1], swap);
            });
        const DWORD v = CombineRegisters(registers[0], registers[1], swap);
        if (layout.bitField) {
            value->vt = VT_I4;
            // The field is cut from the low 16 bits of the combined value, so a bitNumber of 16 or
            // more yields 0.
            value->lVal = LONG(BitFieldOf(layout, v & 0xFFFF));
        } else {
            // A double represents every 32-bit unsigned value exactly, while VT_I4 would turn
            // those above 0x7FFFFFFF negative.
            value->vt = VT_R8;
            value->dblVal = double(v);
        }
        return S_OK;
    }
    case kTypeReal: {
        // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0.
        auto toFloat = [](DWORD bits) {
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        };
        if (vector)
            return MakeVector(layout, VT_R4, value, [&](void* d, DWORD i) {
                static_cast<FLOAT*>(d)[i] = toFloat(CombineRegisters(registers[2 * i], registers[2 * i + 1], swap));
            });
        value->vt = VT_R4;
        value->fltVal = toFloat(CombineRegisters(registers[0], registers[1], swap));
        return S_OK;
    }
    case kTypeString: return DecodeString(layout, registers, value);
    default: return E_FAIL;
    }
}

// Converts the value to the type that fits the layout, then stores its bits. Layout checks match
// those of DecodeRegisterValue, so both accept the same sizes.
HRESULT EncodeRegisterValue(const ModbusValueLayout& layout, const VARIANT& value, std::vector<WORD>& registers)
{
    // Registers the value does not reach stay 0, and the STRING case relies on this because it ORs
    // bytes in.
    registers.assign(layout.registerCount, 0);
    const WORD perElement = RegistersPerElement(layout.modbusType);
    if (layout.registerCount < perElement) return E_FAIL;
    const bool vector = layout.vector && layout.modbusType != kTypeBool && layout.modbusType != kTypeString;
    if (vector && !VectorFits(layout)) return E_FAIL;
    const BOOL swap = layout.wordSwap;
    CComVariant converted;
    void* data = nullptr;
    HRESULT hr = S_OK;
    switch (layout.modbusType) {
    case kTypeBool:
        if (FAILED(hr = ConvertVariant(&converted, &value, 0, VT_BOOL))) return hr;
        // VARIANT_TRUE is -1, so it is stored as 0xFFFF.
        registers[0] = WORD(converted.boolVal);
        return S_OK;
    case kTypeInt:
    case kTypeUint:
        if (vector) {
            // Going through 32 bits lets signed and unsigned 16-bit input share one path: -1 and
            // 65535 both store 0xFFFF. Larger values keep their low 16 bits, so 70000 stores 4464.
            if (FAILED(hr = VectorElements(value, VT_I4, layout.vectorNumElements, converted, &data))) return hr;
            for (DWORD i = 0; i < layout.vectorNumElements; ++i)
                registers[i] = WORD(static_cast<LONG*>(data)[i] & 0xFFFF);
            SafeArrayUnaccessData(converted.parray);
            return S_OK;
        }
        if (FAILED(hr = ConvertVariant(&converted, &value, 0, VT_I4))) return hr;
        registers[0] = WORD(converted.lVal & 0xFFFF);
        return S_OK;
    case kTypeDint:
    case kTypeUdint:
    case kTypeReal: {
        // The value must first have the register type's own representation, because its bits are
        // then copied unchanged.
        const VARTYPE vt = layout.modbusType == kTypeDint ? VT_I4 : layout.modbusType == kTypeUdint ? VT_UI4 : VT_R4;
        auto bitsOf = [](const void* element) {
            DWORD bits;
            std::memcpy(&bits, element, sizeof bits);
            return bits;
        };
        if (vector) {
            if (FAILED(hr = VectorElements(value, vt, layout.vectorNumElements, converted, &data))) return hr;
            for (DWORD i = 0; i < layout.vectorNumElements; ++i)
                SplitRegisters(bitsOf(static_cast<BYTE*>(data) + 4 * i), swap, &registers[2 * i],
                               &registers[2 * i + 1]);
            SafeArrayUnaccessData(converted.parray);
            return S_OK;
        }
        if (FAILED(hr = ConvertVariant(&converted, &value, 0, vt))) return hr;
        // lVal shares its storage with the unsigned and float members of the VARIANT union, so
        // this address serves all three types.
        SplitRegisters(bitsOf(&converted.lVal), swap, &registers[0], &registers[1]);
        return S_OK;
    }
    case kTypeString: {
        if (FAILED(hr = ConvertVariant(&converted, &value, 0, VT_BSTR))) return hr;
        const UINT length = converted.bstrVal == nullptr ? 0 : SysStringLen(converted.bstrVal);
        for (DWORD k = 0; k < layout.dataLength && k / 2 < layout.registerCount; ++k) {
            // Characters above 0xFF become 0xFF, and positions past the text are padded with zero
            // bytes. With dataLength 4, "Hi" gives 0x4869 and 0x0000; longer text is cut.
            const BYTE byte = k >= length ? 0 : converted.bstrVal[k] > 0xFF ? 0xFF : BYTE(converted.bstrVal[k]);
            registers[k / 2] |= k % 2 == 0 ? WORD(byte << 8) : WORD(byte);
        }
        return S_OK;
    }
    default: return E_FAIL;
    }
}

// Each bit arrives in its own DWORD, so registerCount counts bits here. A scalar becomes the
// number 0 or 1, a vector an array of VARIANT_BOOL.
HRESULT DecodeBitValue(const ModbusValueLayout& layout, const DWORD* bits, VARIANT* value)
{
    if (value == nullptr || bits == nullptr) return E_POINTER;
    VariantClear(value);
    if (layout.modbusType != kTypeBool || layout.registerCount == 0) return E_FAIL;
    if (layout.vector) {
        if (!VectorFits(layout)) return E_FAIL;
        return MakeVector(layout, VT_BOOL, value, [&](void* d, DWORD i) {
            static_cast<VARIANT_BOOL*>(d)[i] = bits[i] != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        });
    }
    value->vt = VT_I4;
    value->lVal = bits[0] != 0 ? 1 : 0;
    return S_OK;
}

// The counterpart of DecodeBitValue, with one DWORD of 0 or 1 per bit. A scalar sets only the
// first; further bits stay 0.
HRESULT EncodeBitValue(const ModbusValueLayout& layout, const VARIANT& value, std::vector<DWORD>& bits)
{
    bits.assign(layout.registerCount, 0);
    if (layout.modbusType != kTypeBool || layout.registerCount == 0) return E_FAIL;
    CComVariant converted;
    HRESULT hr;
    if (layout.vector) {
        if (!VectorFits(layout)) return E_FAIL;
        void* data = nullptr;
        if (FAILED(hr = VectorElements(value, VT_BOOL, layout.vectorNumElements, converted, &data))) return hr;
        for (DWORD i = 0; i < layout.vectorNumElements; ++i) bits[i] = static_cast<VARIANT_BOOL*>(data)[i] != 0 ? 1 : 0;
        SafeArrayUnaccessData(converted.parray);
        return S_OK;
    }
    // The value's 16-bit content decides: 0 is off, anything else on.
    if (FAILED(hr = ConvertVariant(&converted, &value, 0, VT_I4))) return hr;
    // Bits above the low 16 are ignored, so 0x10000 switches the bit off.
    bits[0] = (converted.lVal & 0xFFFF) != 0 ? 1 : 0;
    return S_OK;
}

} // namespace modbus
