// Safe-array helpers of the automation objects: reading a list of texts a
// client passed, and building the arrays handed back.
#pragma once

#include <string>
#include <vector>

#include "platform/com/oleaut/OleAuto.h"

namespace configio {

// Whether a missing element is skipped or kept as an empty text.
enum class EBadText { Skip, Empty };

// The elements of the first dimension of a VT_BSTR or VT_VARIANT array, as
// UTF-8 texts. VARIANT elements are changed to text first; one that cannot
// be changed (and, with Skip, a null string) is handled as bad says.
// E_INVALIDARG for anything but such an array; E_OUTOFMEMORY.
HRESULT ReadTextArray(const VARIANT& value, EBadText bad, std::vector<std::string>& texts);

// A one-dimensional VT_BSTR array (lower bound 0) of the texts in *out.
HRESULT MakeTextVector(const std::vector<std::string>& texts, VARIANT* out);

// The number of elements of dimension dim (counting from 1); 0 when absent.
LONG ArrayDimSize(SAFEARRAY* array, UINT dim);

// Owns a SAFEARRAY until it is detached.
class CSafeArrayOwner {
public:
    explicit CSafeArrayOwner(SAFEARRAY* array = nullptr) : m_array(array) {}
    ~CSafeArrayOwner()
    {
        if (m_array) SafeArrayDestroy(m_array);
    }
    CSafeArrayOwner(const CSafeArrayOwner&) = delete;
    CSafeArrayOwner& operator=(const CSafeArrayOwner&) = delete;
    SAFEARRAY* Get() const { return m_array; }
    void Reset(SAFEARRAY* array = nullptr)
    {
        if (m_array) SafeArrayDestroy(m_array);
        m_array = array;
    }
    SAFEARRAY* Detach()
    {
        SAFEARRAY* array = m_array;
        m_array = nullptr;
        return array;
    }

private:
    SAFEARRAY* m_array;
};

} // namespace configio
