// The byte form in which copied rows travel on the clipboard and in drag and
// drop: little-endian DWORDs and WORDs, strings with a one-, three- or
// seven-byte length prefix (UTF-8 bytes, no terminator), and values as a
// VARTYPE followed by their data, a one-dimensional array of fixed-size
// elements as a block of its own after the value.
//
// The reader takes outside data: every count, length and array size is
// checked against the bytes left before anything is allocated, unknown
// value types and records nested deeper than allowed are refused, and any
// refusal throws CArchiveError, so a damaged or foreign block never yields
// a half-read result.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/oleaut/ComVariant.h"
#include "platform/win/WinTypes.h"

namespace configdoc {

// A block that can't be read, or a value that can't be written; hr says
// which (E_FAIL for damaged data, DISP_E_TYPEMISMATCH for an array that has
// no archive form).
class CArchiveError : public std::runtime_error {
public:
    explicit CArchiveError(const std::string& what, HRESULT hr = E_FAIL) : std::runtime_error(what), m_hr(hr) {}
    HRESULT GetHResult() const { return m_hr; }

private:
    HRESULT m_hr;
};

class CArchiveWriter {
public:
    void WriteWord(WORD value);
    void WriteDword(DWORD value);
    void WriteString(const std::string& text);
    // The value; an array value with its array block.
    void WriteValue(const VARIANT& value);
    const std::vector<BYTE>& GetBytes() const { return m_bytes; }
    std::vector<BYTE> TakeBytes() { return std::move(m_bytes); }

private:
    void WriteRaw(const void* data, size_t size);
    void WriteScalar(const VARIANT& value);
    void WriteArray(const VARIANT& value);

    std::vector<BYTE> m_bytes;
};

class CArchiveReader {
public:
    // Records may nest maxDepth levels deep.
    CArchiveReader(const BYTE* data, size_t size, int maxDepth) : m_data(data), m_size(size), m_maxDepth(maxDepth) {}

    WORD ReadWord();
    DWORD ReadDword();
    std::string ReadString();
    // A value written by WriteValue.
    CComVariant ReadValue();
    // A count of things that each take at least minBytes of what is left.
    DWORD ReadCount(size_t minBytes);
    size_t GetRemaining() const { return m_size - m_pos; }
    // Entering and leaving one nested record.
    void Enter();
    void Leave() { --m_depth; }

private:
    const BYTE* Take(size_t size);
    void ReadScalar(CComVariant& value, VARTYPE type);
    void ReadArray(CComVariant& value, VARTYPE type);

    const BYTE* m_data;
    size_t m_size;
    size_t m_pos = 0;
    int m_maxDepth;
    int m_depth = 0;
};

} // namespace configdoc
