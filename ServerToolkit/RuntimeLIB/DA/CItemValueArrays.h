// The five task-allocated arrays of an item batch (client handles, values,
// qualities, time stamps, errors) as one owner: zero-filled (values empty)
// when made, values cleared and arrays freed unless detached. The read and
// refresh paths of the group, its requests and its engine build their
// results in it and hand it over to the client or a callback.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcDa.h"

class CItemValueArrays {
public:
    CItemValueArrays() = default;
    explicit CItemValueArrays(DWORD count)
        : clientHandles(Size(count)), values(Size(count)), qualities(Size(count)), timeStamps(Size(count)),
          errors(Size(count)), m_count(count)
    {
    }
    CItemValueArrays(CItemValueArrays&&) = default;
    CItemValueArrays& operator=(CItemValueArrays&& other) noexcept
    {
        if (this != &other) {
            ClearValues();
            m_count = other.m_count;
            clientHandles = std::move(other.clientHandles);
            values = std::move(other.values);
            qualities = std::move(other.qualities);
            timeStamps = std::move(other.timeStamps);
            errors = std::move(other.errors);
        }
        return *this;
    }
    ~CItemValueArrays() { ClearValues(); }

    // False when any array could not be had.
    bool Allocated() const { return clientHandles && values && qualities && timeStamps && errors; }
    DWORD Count() const { return m_count; }

    CCoTaskArray<OPCHANDLE> clientHandles;
    CCoTaskArray<VARIANT> values;
    CCoTaskArray<WORD> qualities;
    CCoTaskArray<FILETIME> timeStamps;
    CCoTaskArray<HRESULT> errors;

private:
    // A zero count still allocates: an empty delivery hands over arrays.
    static size_t Size(DWORD count) { return count ? count : 1; }
    void ClearValues()
    {
        if (!values) return;
        for (size_t i = 0; i < values.Count(); ++i) VariantClear(&values[i]);
    }

    DWORD m_count = 0;
};
