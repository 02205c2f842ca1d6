// A client's data callback for the DA tests, in the runtime's process or
// another: records every data change (transaction 0; keep-alives as empty
// calls) and lets the test wait for what it expects; calls can be held
// inside the sink until the test releases them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/opc/Opc.h"

namespace daclient {

// One entry of a data change as the client saw it.
struct CChange {
    OPCHANDLE handle;
    double value; // NaN when the value reads as no number
    WORD quality;
    VARTYPE vt = VT_EMPTY;
};

class CRecordingSink : public CComObjectRootEx<CComMultiThreadModel>, public IOPCDataCallback {
public:
    BEGIN_COM_MAP(CRecordingSink)
    COM_INTERFACE_ENTRY(IOPCDataCallback)
    END_COM_MAP()

    STDMETHOD(OnDataChange)
    (DWORD dwTransid, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount, OPCHANDLE* phClientItems, VARIANT* pvValues,
     WORD* pwQualities, FILETIME*, HRESULT*) override
    {
        if (dwTransid != 0) return S_OK;
        std::vector<CChange> call;
        for (DWORD i = 0; i < dwCount; ++i) {
            CComVariant number;
            const double value = SUCCEEDED(number.ChangeType(VT_R8, &pvValues[i])) ? number.dblVal : std::nan("");
            call.push_back({phClientItems[i], value, pwQualities[i], pvValues[i].vt});
        }
        {
            std::scoped_lock lock(m_lock);
            m_calls.push_back(std::move(call));
            m_maxInside = std::max(m_maxInside, ++m_inside);
        }
        m_changed.notify_all();
        if (m_holding) m_gate.Pass();
        std::scoped_lock lock(m_lock);
        --m_inside;
        return S_OK;
    }
    STDMETHOD(OnReadComplete)
    (DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*, HRESULT*) override
    {
        return S_OK;
    }
    STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return S_OK; }
    STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }

    // Calls wait inside the sink from now on until ReleaseCalls.
    void HoldCalls() { m_holding = true; }
    void ReleaseCalls() { m_gate.Open(); }

    // Waits until a call recorded as the from-th or later satisfies accept;
    // false after the patience.
    template <class Accept> bool WaitFor(Accept accept, std::size_t from = 0)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, test::kPatience, [&] {
            for (std::size_t i = from; i < m_calls.size(); ++i)
                if (accept(m_calls[i])) return true;
            return false;
        });
    }
    // Waits until the whole record satisfies accept.
    template <class Accept> bool WaitForRecord(Accept accept)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, test::kPatience, [&] { return accept(m_calls); });
    }
    std::vector<std::vector<CChange>> Calls()
    {
        std::scoped_lock lock(m_lock);
        return m_calls;
    }
    // The most calls that were inside the sink at once.
    int MaxInside()
    {
        std::scoped_lock lock(m_lock);
        return m_maxInside;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::vector<CChange>> m_calls;
    int m_inside = 0;
    int m_maxInside = 0;
    std::atomic<bool> m_holding{false};
    test::Gate m_gate; // lives as long as the sink: a held call may still be leaving it
};

// The entry of handle in a call, or null.
inline const CChange* Find(const std::vector<CChange>& call, OPCHANDLE handle)
{
    for (const CChange& change : call)
        if (change.handle == handle) return &change;
    return nullptr;
}

// Advises a new recording sink on a group; its cookie, 0 on failure.
inline DWORD Advise(IUnknown* group, CComObject<CRecordingSink>** sink)
{
    *sink = nullptr;
    CComObject<CRecordingSink>* made = nullptr;
    if (FAILED(CComObject<CRecordingSink>::CreateInstance(&made))) return 0;
    made->AddRef();
    CComQIPtr<IConnectionPointContainer> container(group);
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (container && SUCCEEDED(container->FindConnectionPoint(IID_IOPCDataCallback, &point)))
        point->Advise(made->GetUnknown(), &cookie);
    *sink = made; // the caller releases it
    return cookie;
}

} // namespace daclient
