/*
 * Turns batches of item values or write results into flat memory blocks for DA 1.0 data clients.
 * BuildDataStream checks the batch, selects the items and adds up the exact size before it obtains
 * the block, then writes the headers and values through CWriter. GetStreamedVariantSize and
 * WriteStreamedVariant must agree byte for byte, since the first determines the block size and the
 * value offsets and the second fills the space.
 */
#include "ServerToolkit/RuntimeLIB/DA/OPCDataStream.h"

#include <cstring>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/win/WinMemory.h"

namespace {

constexpr DWORD kVariantImage = 16;
constexpr DWORD kArrayDescriptor = 24;
constexpr DWORD kGroupHeader = 20;
constexpr DWORD kWriteHeader = 16;
constexpr DWORD kWriteEntry = 8;

// Bytes of the value itself in a VARIANT image; 0 for types whose value is
// a pointer (or nothing).
DWORD ScalarSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    default: return 0;
    }
}

// Element size of an array in the stream: the stored size for plain
// values, 4 (a 32-bit pointer, written as 0) for strings and VARIANTs.
DWORD StreamElementSize(const SAFEARRAY& array, VARTYPE vt)
{
    const VARTYPE base = vt & VT_TYPEMASK;
    if (base == VT_BSTR || base == VT_VARIANT || base == VT_UNKNOWN || base == VT_DISPATCH) return 4;
    return array.cbElements;
}

// A null array or one without dimensions counts as 0 elements.
DWORD ArrayElementCount(const SAFEARRAY* array)
{
    return array && array->cDims > 0 ? array->rgsabound[0].cElements : 0;
}

// A write cursor over a caller's buffer. It does no bounds check, so the buffer must already have
// the full computed size.
class CWriter {
public:
    explicit CWriter(BYTE* out) : m_out(out) {}
    void Put16(WORD value) { Put(&value, 2); }
    void Put32(DWORD value) { Put(&value, 4); }
    void PutTime(const FILETIME& time)
    {
        Put32(time.dwLowDateTime);
        Put32(time.dwHighDateTime);
    }
    void Put(const void* bytes, DWORD size)
    {
        std::memcpy(m_out + m_at, bytes, size);
        m_at += size;
    }
    void Zeros(DWORD size)
    {
        std::memset(m_out + m_at, 0, size);
        m_at += size;
    }
    DWORD At() const { return m_at; }
    BYTE* Here() { return m_out + m_at; }
    void Advance(DWORD size) { m_at += size; }

private:
    BYTE* m_out;
    DWORD m_at = 0;
};

} // namespace

// A two-character string takes 16 + 4 + 4 + 2 = 26 bytes: image, length, characters and
// terminator. An array of three VT_I4 takes 16 + 24 + 12 = 52. By-reference values count as the
// bare image.
DWORD GetStreamedVariantSize(const VARIANT& value)
{
    DWORD size = kVariantImage;
    if (value.vt == VT_BSTR) size += 4 + SysStringByteLen(value.bstrVal) + 2;
    if ((value.vt & VT_ARRAY) != 0 && (value.vt & VT_BYREF) == 0) {
        const SAFEARRAY* array = value.parray;
        size += kArrayDescriptor;
        if (array) size += ArrayElementCount(array) * StreamElementSize(*array, value.vt);
    }
    return size;
}

DWORD WriteStreamedVariant(BYTE* out, const VARIANT& value)
{
    CWriter w(out);
    w.Put16(value.vt);
    w.Zeros(6);
    // Arrays, by-reference values and types such as VT_BSTR get a size of 0, so the eight value
    // bytes are written as zeros and not as a pointer. A VT_I2 writes 2 bytes and 6 zeros.
    const DWORD scalar = (value.vt & (VT_ARRAY | VT_BYREF)) == 0 ? ScalarSize(value.vt) : 0;
    w.Put(&value.llVal, scalar); // the union's first bytes hold every scalar
    w.Zeros(8 - scalar);
    if (value.vt == VT_BSTR) {
        const DWORD length = SysStringByteLen(value.bstrVal);
        // The length is in bytes and leaves out the two-byte terminator written after the
        // characters. A null string has length 0 and still gets both fields.
        w.Put32(length);
        if (length) w.Put(value.bstrVal, length);
        w.Put16(0);
    }
    if ((value.vt & VT_ARRAY) != 0 && (value.vt & VT_BYREF) == 0) {
        const SAFEARRAY* array = value.parray;
        if (array == nullptr) {
            // A null array still takes the full descriptor, matching the size
            // GetStreamedVariantSize gives for it.
            w.Zeros(kArrayDescriptor);
            return w.At();
        }
        const DWORD elementSize = StreamElementSize(*array, value.vt);
        const DWORD count = ArrayElementCount(array);
        w.Put16(array->cDims);
        w.Put16(array->fFeatures);
        w.Put32(elementSize);
        w.Put32(array->cLocks);
        w.Put32(0); // pvData: no address leaves the process
        w.Put32(count);
        w.Put32(array->cDims > 0 ? DWORD(array->rgsabound[0].lLbound) : 0);
        // Where the stream's element size differs from the array's own, as with 8-byte string
        // pointers against 4, the elements cannot be copied and zeros fill their place. The same
        // happens when the array has no data.
        if (elementSize != array->cbElements || array->pvData == nullptr)
            w.Zeros(count * elementSize);
        else
            w.Put(array->pvData, count * elementSize);
    }
    return w.At();
}

HRESULT BuildDataStream(UINT format, CStreamBatch batch, STGMEDIUM* medium, bool allocate, bool includeAll)
{
    if (medium == nullptr || format == 0) return E_INVALIDARG;
    const bool dataTime = format == DataTimeFormatId;
    const bool data = format == DataFormatId;
    const bool writeComplete = format == WriteCompleteFormatId;
    if (!dataTime && !data && !writeComplete) return E_INVALIDARG;
    // An empty batch needs no arrays and gives a header with an item count of 0.
    if (batch.count != 0) {
        if (!batch.clientHandles) return E_INVALIDARG;
        if (writeComplete && !batch.errors) return E_INVALIDARG;
        if (!writeComplete &&
            (!batch.timeStamps || !batch.qualities || !batch.values || (!batch.errors && !includeAll)))
            return E_INVALIDARG;
    }
    // This must come before the sizing, since clearing a value changes its streamed size. It works
    // on the caller's arrays: batch is a copy, but its pointers are not.
    if (!writeComplete) NormalizeValueArrays(batch.count, batch.qualities, batch.values, batch.errors, !includeAll);

    // Which items go in, and the size.
    std::vector<DWORD> taken;
    DWORD size = writeComplete ? kWriteHeader : kGroupHeader;
    const DWORD itemHeader = dataTime ? 20 : 12;
    if (SUCCEEDED(batch.status)) {
        try {
            for (DWORD i = 0; i < batch.count; ++i) {
                if (writeComplete) {
                    // Write results all go in, whatever their error code, and leave the batch
                    // status as given.
                    taken.push_back(i);
                    size += kWriteEntry;
                    continue;
                }
                if (!includeAll && batch.errors && batch.errors[i] == S_FALSE) continue;
                taken.push_back(i);
                size += itemHeader + GetStreamedVariantSize(batch.values[i]);
                const WORD status = batch.qualities[i] & OPC_QUALITY_MASK;
                // This changes only the local copy of the status, which goes into the header
                // further down.
                if (status == OPC_QUALITY_BAD || status == OPC_QUALITY_UNCERTAIN) batch.status = S_FALSE;
            }
        } catch (const std::bad_alloc&) {
            return CountOutOfMemory(E_OUTOFMEMORY);
        }
    }

    HGLOBAL block = nullptr;
    if (allocate) {
        block = GlobalAlloc(GMEM_FIXED, size);
        if (block == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
    } else {
        if (medium->tymed != TYMED_HGLOBAL) return DV_E_TYMED;
        const SIZE_T available = GlobalSize(medium->hGlobal);
        if (available == 0) return E_FAIL;
        // The size is checked before the first write, so a block that is too small keeps its
        // contents.
        if (available < size) return STG_E_MEDIUMFULL;
        block = medium->hGlobal;
    }
    auto* out = static_cast<BYTE*>(GlobalLock(block));
    if (out == nullptr) {
        if (allocate) GlobalFree(block);
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    CWriter w(out);
    const DWORD itemCount = DWORD(taken.size());
    if (writeComplete) {
        w.Put32(itemCount);
        w.Put32(batch.groupHandle);
        w.Put32(batch.transactionId);
        w.Put32(DWORD(batch.status));
        for (DWORD i : taken) {
            w.Put32(batch.clientHandles[i]);
            w.Put32(DWORD(batch.errors[i]));
        }
    } else {
        w.Put32(size);
        w.Put32(itemCount);
        w.Put32(batch.groupHandle);
        w.Put32(batch.transactionId);
        w.Put32(DWORD(batch.status));
        // Offsets count from the start of the stream, and the values follow all the item headers.
        // With times, a VT_I4 and a two-character string have headers at 20 and 40 and values at
        // 60 and 76, and the stream ends at 102.
        DWORD valueOffset = kGroupHeader + itemCount * itemHeader;
        for (DWORD i : taken) {
            w.Put32(batch.clientHandles[i]);
            w.Put32(valueOffset);
            w.Put16(batch.qualities[i]);
            w.Put16(0);
            if (dataTime) w.PutTime(batch.timeStamps[i]);
            valueOffset += GetStreamedVariantSize(batch.values[i]);
        }
        // The values must follow in the same order as the headers, or the offsets above would
        // point at the wrong ones.
        for (DWORD i : taken) w.Advance(WriteStreamedVariant(w.Here(), batch.values[i]));
    }
    GlobalUnlock(block);
    if (allocate) {
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
    }
    // With no release object, ReleaseStgMedium frees the block itself.
    medium->pUnkForRelease = nullptr;
    return S_OK;
}
