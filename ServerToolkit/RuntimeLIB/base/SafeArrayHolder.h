// Owns one SAFEARRAY (null when empty) and answers questions about its shape.
// The array is destroyed only by Destroy: a holder that goes out of scope
// with an array still attached destroys it too. Used by one thread at a time.
#pragma once

#include "platform/com/oleaut/OleAuto.h"

class SafeArrayHolder {
public:
    SafeArrayHolder() = default;
    explicit SafeArrayHolder(SAFEARRAY* array) : m_array(array) {}
    ~SafeArrayHolder() { Destroy(); }
    SafeArrayHolder(const SafeArrayHolder&) = delete;
    SafeArrayHolder& operator=(const SafeArrayHolder&) = delete;

    SAFEARRAY* Get() const { return m_array; }
    // Takes ownership of array (destroying any array held before).
    void Attach(SAFEARRAY* array);
    // Hands the array out and forgets it.
    SAFEARRAY* Detach();
    // SafeArrayDestroy; the pointer is cleared only when that succeeded.
    HRESULT Destroy();
    // A one-dimensional array of count elements from lowerBound; false when it
    // cannot be made (the holder is then empty).
    bool CreateVector(VARTYPE elementType, LONG lowerBound, ULONG count);

    UINT GetDim() const;
    LONG GetLBound(UINT dimension = 1) const;
    LONG GetUBound(UINT dimension = 1) const;
    // Product over all dimensions of their element counts; 0 when empty.
    ULONG GetElementCount() const;
    // The element type: the array's own, else VT_VARIANT, VT_BSTR or
    // VT_RECORD from its features, else VT_EMPTY.
    VARTYPE GetVarType() const;
    static VARTYPE GetVarType(SAFEARRAY* array);

    // Same type, shape and bounds, and equal elements (strings by text,
    // VARIANTs with VariantEqual, anything else by its bytes).
    bool Equals(SAFEARRAY* other) const;
    static bool Equals(SAFEARRAY* a, SAFEARRAY* b);

private:
    SAFEARRAY* m_array = nullptr;
};
