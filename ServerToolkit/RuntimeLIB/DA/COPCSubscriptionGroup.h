// The subscription engine of one group: the group's timing state (revised
// update rate, active and enable flags, client handle, percent deadband,
// keep-alive time, update method). The group forwards these values here.
//
// Threads: any; m_lock guards every field.
#pragma once

#include <mutex>

#include "ServerToolkit/RuntimeLIB/DA/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/DA/IOPCTKSubscription.h"
#include "ServerToolkit/RuntimeLIB/runtime/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/runtime/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/scanner/IOPCTKScanner.h"
#include "platform/com/AtlCom.h"

class COPCSubscriptionGroup : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKSubscription {
public:
    COPCSubscriptionGroup() { s_instances.Construct(); }
    ~COPCSubscriptionGroup() override { s_instances.Destruct(); }

    DECLARE_NOT_AGGREGATABLE(COPCSubscriptionGroup)

    BEGIN_COM_MAP(COPCSubscriptionGroup)
        COM_INTERFACE_ENTRY(IOPCTKSubscription)
    END_COM_MAP()

    // IOPCTKSubscription
    STDMETHOD(AddItemRequests)(IOPCTKItem*) override { return E_NOTIMPL; }
    STDMETHOD(AdviseRefreshComplete)(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(OnReadComplete)(DWORD, DWORD, OPCHANDLE*, FILETIME*, WORD*, VARIANT*, HRESULT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(RefreshComplete)(DWORD, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(OnWriteComplete)(DWORD, DWORD, OPCHANDLE*, HRESULT*) override { return E_NOTIMPL; }
    STDMETHOD(HasAdviseConnection)(DWORD, STATDATA*) override { return E_NOTIMPL; }
    STDMETHOD(HasDataCallback)() override { return S_FALSE; }
    STDMETHOD(SendAdviseCompletion)(DWORD, DWORD, DWORD, HRESULT, DWORD, OPCHANDLE*, FILETIME*, WORD*, VARIANT*,
                                    HRESULT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(RemoveItemRequests)(IOPCTKItem*) override { return E_NOTIMPL; }
    STDMETHOD(OnCancelComplete)(DWORD, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetBackgroundRequester)() override { return S_OK; }
    STDMETHOD(HasAdviseSinks)() override { return S_FALSE; }
    STDMETHOD(OnReadMaxAgeComplete)(DWORD, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*, HRESULT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(OnWriteVQTComplete)(DWORD, DWORD, OPCHANDLE*, HRESULT*) override { return E_NOTIMPL; }
    STDMETHOD(OnRefreshMaxAgeComplete)(DWORD, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*, HRESULT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(QueueChange)(OPCHANDLE*, FILETIME*, WORD*, HRESULT*, VARIANT*) override { return S_OK; }
    STDMETHOD(IsActive)() override;
    STDMETHOD(GetClientHandle)(DWORD* handle) override;
    STDMETHOD(GetEnable)(BOOL* enable) override;
    STDMETHOD(GetPercentDeadband)(FLOAT* deadband) override;
    STDMETHOD(GetUpdateRate)(DWORD* rate) override;
    STDMETHOD(BeginItemUpdate)() override { return S_OK; }
    STDMETHOD(SetActive)(BOOL active) override;
    STDMETHOD(SetEnable)(BOOL enable) override;
    STDMETHOD(SetClientHandle)(DWORD handle) override;
    STDMETHOD(SetGroup)(IOPCTKGroup* group) override;
    STDMETHOD(SetPercentDeadband)(FLOAT deadband) override;
    STDMETHOD(SetUpdateRate)(DWORD rate) override;
    STDMETHOD(EndItemUpdate)() override { return S_OK; }
    STDMETHOD(SetScanner)(IOPCTKScanner* scanner) override;
    STDMETHOD(SetMinUpdateRate)(DWORD rate) override;
    STDMETHOD(SetDefaultUpdateRate)(DWORD rate) override;
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) override;
    STDMETHOD(SetKeepAlive)(DWORD keepAliveMs, DWORD* revisedMs) override;
    STDMETHOD(GetKeepAlive)(DWORD* keepAliveMs) override;
    STDMETHOD(Disconnect)() override;
    STDMETHOD(SetUpdateMethod)(DWORD method) override;
    STDMETHOD(GetUpdateMethod)(DWORD* method) override;

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

private:
    std::mutex m_lock;
    CComPtr<IOPCComponentInternal> m_component;
    CComPtr<IOPCTKGroup> m_group;
    CComPtr<IOPCTKScanner> m_scanner;
    OPCHANDLE m_clientHandle = 0;
    FLOAT m_percentDeadband = 0;
    DWORD m_updateRate = 0;
    DWORD m_minRate = 0;
    DWORD m_defaultRate = 0;
    bool m_active = false;
    bool m_enabled = false;
    DWORD m_updateMethod = 0;
    DWORD m_keepAliveMs = 0;

    static inline CInstanceCounter s_instances;
};
