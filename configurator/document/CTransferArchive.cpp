/*
 * Turns counts, texts and VARIANTs into a flat run of bytes and back. The writer appends to
 * m_bytes; the reader moves m_pos through a block it only points to, which must outlive it, and
 * its reads go through Take, which checks the bytes left. Both sides take the data width of a
 * scalar from ScalarSize, so that function decides which scalars they accept. Fields carry no
 * names, so they must be read in the order they were written.
 */
#include "configurator/document/CTransferArchive.h"

#include <cstring>

#include "platform/com/oleaut/OleAuto.h"

namespace configdoc {

namespace {

// Markers in the length prefix. A text of 254 bytes has the prefix FE; 255 bytes give FF FF 00,
// and 65534 bytes give FF FF FF FE FF 00 00.
constexpr BYTE kLongPrefix = 0xFF;
constexpr WORD kWideLength = 0xFFFF;
// Never written as a length: WriteString goes to the wide form from this value on, and ReadString
// refuses it.
constexpr WORD kReservedLength = 0xFFFE;

// The data bytes of a scalar type; 0 for a type without data, -1 for one
// that has no archive form.
int ScalarSize(VARTYPE type)
{
    switch (type) {
    case VT_EMPTY:
    case VT_NULL: return 0;
    case VT_UI1: return 1;
    case VT_I2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_ERROR:
    case VT_R4: return 4;
    case VT_R8:
    case VT_DATE:
    case VT_CY: return 8;
    default: return -1;
    }
}

// Element types an array block may carry: fixed-size scalars.
bool IsArrayElementType(VARTYPE type)
{
    return ScalarSize(type) > 0;
}

} // namespace

// ---- Writing ----

void CArchiveWriter::WriteRaw(const void* data, size_t size)
{
    const BYTE* bytes = static_cast<const BYTE*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
}

void CArchiveWriter::WriteWord(WORD value)
{
    const BYTE bytes[2] = {BYTE(value), BYTE(value >> 8)};
    WriteRaw(bytes, 2);
}

void CArchiveWriter::WriteDword(DWORD value)
{
    const BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    WriteRaw(bytes, 4);
}

void CArchiveWriter::WriteString(const std::string& text)
{
    const size_t length = text.size();
    if (length > 0xFFFFFFFFu) throw CArchiveError("text too long for the transfer");
    if (length < kLongPrefix) {
        m_bytes.push_back(BYTE(length));
    } else {
        m_bytes.push_back(kLongPrefix);
        if (length < kReservedLength) {
            WriteWord(WORD(length));
        } else {
            WriteWord(kWideLength);
            WriteDword(DWORD(length));
        }
    }
    WriteRaw(text.data(), length);
}

void CArchiveWriter::WriteScalar(const VARIANT& value)
{
    // The data bytes, little-endian, from the value's union.
    ULONGLONG bits = 0;
    // The unsigned member of the same width takes the bits as they are, so a negative number or a
    // VT_R8 goes out without conversion.
    switch (ScalarSize(value.vt)) {
    case 1: bits = value.bVal; break;
    case 2: bits = value.uiVal; break;
    case 4: bits = value.ulVal; break;
    case 8: bits = value.ullVal; break;
    default: return;
    }
    for (int i = 0; i < ScalarSize(value.vt); ++i) m_bytes.push_back(BYTE(bits >> (8 * i)));
}

void CArchiveWriter::WriteValue(const VARIANT& value)
{
    if (value.vt & VT_ARRAY) {
        WriteWord(value.vt);
        WriteArray(value);
        return;
    }
    if (value.vt == VT_BSTR) {
        WriteWord(VT_BSTR);
        // A null BSTR has length 0 and goes out as an empty text. The length is counted, not
        // searched for, so zeros inside the text are kept.
        const UINT bytes = SysStringByteLen(value.bstrVal);
        WriteDword(bytes);
        // UTF-16 code units, little-endian.
        for (UINT i = 0; i < bytes / 2; ++i) WriteWord(WORD(value.bstrVal[i]));
        return;
    }
    if (ScalarSize(value.vt) < 0) throw CArchiveError("a value of this type can't be transferred", DISP_E_TYPEMISMATCH);
    WriteWord(value.vt);
    WriteScalar(value);
}

// After the type word from WriteValue come the count, the element size, the type again and the
// elements, each with its own type word. Two VT_I2 values 7 and 9 give 02 00 00 00, 02 00 00 00,
// 02 20, 02 00 07 00, 02 00 09 00.
void CArchiveWriter::WriteArray(const VARIANT& value)
{
    const VARTYPE element = VARTYPE(value.vt & VT_TYPEMASK);
    SAFEARRAY* array = value.parray;
    LONG lower = 0, upper = -1;
    if ((value.vt & VT_BYREF) || array == nullptr || SafeArrayGetDim(array) != 1 ||
        FAILED(SafeArrayGetLBound(array, 1, &lower)) || lower != 0 || FAILED(SafeArrayGetUBound(array, 1, &upper)) ||
        !IsArrayElementType(element) || SafeArrayGetElemsize(array) != UINT(ScalarSize(element)))
        throw CArchiveError("only one-dimensional arrays from 0 can be transferred", DISP_E_TYPEMISMATCH);
    const DWORD count = DWORD(upper + 1);
    const UINT size = SafeArrayGetElemsize(array);
    WriteDword(count);
    WriteDword(size);
    WriteWord(value.vt);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) throw CArchiveError("array can't be read", DISP_E_TYPEMISMATCH);
    for (DWORD i = 0; i < count; ++i) {
        VARIANT one;
        VariantInit(&one);
        one.vt = element;
        // The members of the VARIANT's union share one address, so copying to bVal fills whichever
        // member the type uses.
        std::memcpy(&one.bVal, static_cast<const BYTE*>(data) + size_t(i) * size, size);
        WriteWord(element);
        WriteScalar(one);
    }
    SafeArrayUnaccessData(array);
}

// ---- Reading ----

const BYTE* CArchiveReader::Take(size_t size)
{
    // Compared with what is left instead of adding to m_pos, so a huge size can't wrap around and
    // pass.
    if (size > GetRemaining()) throw CArchiveError("the transfer data ends early");
    const BYTE* p = m_data + m_pos;
    m_pos += size;
    return p;
}

WORD CArchiveReader::ReadWord()
{
    const BYTE* p = Take(2);
    return WORD(p[0] | (p[1] << 8));
}

DWORD CArchiveReader::ReadDword()
{
    const BYTE* p = Take(4);
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

DWORD CArchiveReader::ReadCount(size_t minBytes)
{
    const DWORD count = ReadDword();
    // Avoids a division by zero. With 100 bytes left and minBytes 8, a count of 12 passes and 13
    // is refused.
    if (minBytes == 0) minBytes = 1;
    if (count > GetRemaining() / minBytes) throw CArchiveError("a count in the transfer data exceeds its size");
    return count;
}

std::string CArchiveReader::ReadString()
{
    size_t length = *Take(1);
    if (length == kLongPrefix) {
        length = ReadWord();
        if (length == kReservedLength) throw CArchiveError("unknown text form in the transfer data");
        if (length == kWideLength) length = ReadDword();
    }
    const BYTE* p = Take(length);
    return std::string(reinterpret_cast<const char*>(p), length);
}

void CArchiveReader::Enter()
{
    // With m_maxDepth 2 the third open record throws. Each Enter that returns needs its Leave, or
    // records side by side would count as nested.
    if (++m_depth > m_maxDepth) throw CArchiveError("the transfer data nests too deep");
}

void CArchiveReader::ReadScalar(CComVariant& value, VARTYPE type)
{
    const int size = ScalarSize(type);
    if (size < 0) throw CArchiveError("unknown value type in the transfer data");
    const BYTE* p = Take(size_t(size));
    ULONGLONG bits = 0;
    for (int i = 0; i < size; ++i) bits |= ULONGLONG(p[i]) << (8 * i);
    VariantClear(&value);
    switch (size) {
    case 1: value.bVal = BYTE(bits); break;
    case 2: value.uiVal = USHORT(bits); break;
    case 4: value.ulVal = ULONG(bits); break;
    case 8: value.ullVal = bits; break;
    default: break;
    }
    // Set last: VariantClear left the value VT_EMPTY, and for VT_NULL the type is all there is to
    // store.
    value.vt = type;
}

CComVariant CArchiveReader::ReadValue()
{
    CComVariant value;
    const VARTYPE type = ReadWord();
    if (type & VT_ARRAY) {
        ReadArray(value, type);
    } else if (type == VT_BSTR) {
        const DWORD bytes = ReadDword();
        if (bytes % 2 != 0) throw CArchiveError("odd text length in the transfer data");
        const BYTE* p = Take(bytes);
        std::u16string text(bytes / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
        value.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
        if (value.bstrVal == nullptr) throw CArchiveError("no memory for a text of the transfer data");
        value.vt = VT_BSTR;
    } else {
        ReadScalar(value, type);
    }
    return value;
}

void CArchiveReader::ReadArray(CComVariant& value, VARTYPE type)
{
    // Only VT_ARRAY is removed, so a type with VT_BYREF or another flag left in it fails the next
    // test.
    const VARTYPE element = VARTYPE(type & ~VT_ARRAY);
    if (!IsArrayElementType(element)) throw CArchiveError("unknown array type in the transfer data");
    const LONG count = LONG(ReadDword());
    const DWORD size = ReadDword();
    if (ReadWord() != type) throw CArchiveError("array type mismatch in the transfer data");
    if (count <= 0) return; // an empty array arrives as an empty value
    if (size != DWORD(ScalarSize(element))) throw CArchiveError("wrong element size in the transfer data");
    // Each element takes its type word and its data: a VT_I4 needs 2 + 4 bytes, so 60 bytes left
    // allow at most 10.
    if (ULONGLONG(count) > GetRemaining() / (2 + size)) throw CArchiveError("an array exceeds the transfer data");
    SAFEARRAY* array = SafeArrayCreateVector(element, 0, ULONG(count));
    if (array == nullptr) throw CArchiveError("no memory for an array of the transfer data");
    value.vt = type;
    value.parray = array; // the value frees it from here on
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) throw CArchiveError("array can't be filled");
    try {
        for (LONG i = 0; i < count; ++i) {
            if (ReadWord() != element) throw CArchiveError("array element type mismatch in the transfer data");
            CComVariant one;
            ReadScalar(one, element);
            std::memcpy(static_cast<BYTE*>(data) + size_t(i) * size, &one.bVal, size);
        }
    } catch (...) {
        // A SAFEARRAY that is still locked can't be destroyed, so it is unlocked before the
        // exception goes on and the value in ReadValue frees it.
        SafeArrayUnaccessData(array);
        throw;
    }
    SafeArrayUnaccessData(array);
}

} // namespace configdoc
