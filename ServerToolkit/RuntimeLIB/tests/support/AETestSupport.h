// Helpers of the AE tests: a manager with the catalogue and no alarms, a
// subscription that records every event it is handed, and a counting AE
// server object (readers of string arrays come with the client support).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/AE/AEComponentManager.h"
#include "ServerToolkit/RuntimeLIB/AE/AERecords.h"
#include "ServerToolkit/RuntimeLIB/base/public/LiveReference.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/tests/support/AeClientSupport.h"
#include "platform/com/oleaut/TaskMem.h"

namespace aetest {

// Without a component: its Start sets up no alarms.
inline CComPtr<IAEComponent> NewManager()
{
    CComObject<AEComponentManager>* object = nullptr;
    EXPECT_EQ(CComObject<AEComponentManager>::CreateInstance(&object), S_OK);
    return CComPtr<IAEComponent>(object);
}

// An active subscription that keeps an ONEVENTSTRUCT (with the given
// attributes) of every event it is handed.
class RecordingSubscription : public CComObjectRootEx<CComMultiThreadModel>, public IAEEventSubscription {
public:
    BEGIN_COM_MAP(RecordingSubscription)
    COM_INTERFACE_ENTRY(IAEEventSubscription)
    END_COM_MAP()

    ~RecordingSubscription()
    {
        for (ONEVENTSTRUCT& event : events) FreeEventStruct(event);
    }

    STDMETHOD(GetActive)(BOOL* value) override
    {
        *value = active;
        return S_OK;
    }
    STDMETHOD(GetBufferTime)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetClientHandle)(OPCHANDLE*) override { return E_NOTIMPL; }
    STDMETHOD(GetMaxSize)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(OnNewEvents)(IAEEventRecord* record) override
    {
        if (!active) return S_FALSE;
        ONEVENTSTRUCT event{};
        HRESULT hr = record->FillEventStruct(DWORD(attributes.size()), attributes.data(), &event);
        if (SUCCEEDED(hr)) events.push_back(event);
        return hr;
    }
    STDMETHOD(SetActive)(BOOL value) override
    {
        active = value;
        return S_OK;
    }
    STDMETHOD(SetBufferTime)(DWORD) override { return S_OK; }
    STDMETHOD(SetClientHandle)(OPCHANDLE) override { return S_OK; }
    STDMETHOD(SetComponent)(IOPCComponentInternal*) override { return S_OK; }
    STDMETHOD(SetServer)(IAEServerInternal* value) override
    {
        server = value;
        return S_OK;
    }
    STDMETHOD(SetMaxSize)(DWORD) override { return S_OK; }
    STDMETHOD(GetServer)(IAEServerInternal** value) override { return server.CopyTo(value); }
    STDMETHOD(AddRefIfAlive)() override { return AddRefIfLive(m_dwRef); }

    BOOL active = TRUE;
    std::vector<DWORD> attributes;
    std::vector<ONEVENTSTRUCT> events;
    CComPtr<IAEServerInternal> server;
};

inline CComPtr<IAEEventSubscription> NewSubscription(RecordingSubscription** object)
{
    CComObject<RecordingSubscription>* created = nullptr;
    EXPECT_EQ(CComObject<RecordingSubscription>::CreateInstance(&created), S_OK);
    *object = created;
    return CComPtr<IAEEventSubscription>(created);
}

// An AE server object that counts the shutdown requests it gets.
class CountingServer : public CComObjectRootEx<CComMultiThreadModel>, public IAEServerInternal {
public:
    BEGIN_COM_MAP(CountingServer)
    COM_INTERFACE_ENTRY(IAEServerInternal)
    END_COM_MAP()

    STDMETHOD(GetComponent)(IOPCComponentInternal**) override { return E_NOTIMPL; }
    STDMETHOD(SetLastUpdateTime)(const FILETIME*) override { return S_OK; }
    STDMETHOD(AddRefIfAlive)() override { return AddRefIfLive(m_dwRef); }
    STDMETHOD(ShutdownRequest)(LPCWSTR) override
    {
        ++shutdowns;
        return S_OK;
    }
    int shutdowns = 0;
};

inline CComPtr<IAEServerInternal> NewServer(CountingServer** object)
{
    CComObject<CountingServer>* created = nullptr;
    EXPECT_EQ(CComObject<CountingServer>::CreateInstance(&created), S_OK);
    *object = created;
    return CComPtr<IAEServerInternal>(created);
}

} // namespace aetest
