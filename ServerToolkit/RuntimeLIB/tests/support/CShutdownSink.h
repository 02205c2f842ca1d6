// A client's IOPCShutdown sink, in the runtime's process or a client
// process: it records the reasons it was given.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"

class CShutdownSink : public CComObjectRootEx<CComMultiThreadModel>, public IOPCShutdown {
public:
    BEGIN_COM_MAP(CShutdownSink)
    COM_INTERFACE_ENTRY(IOPCShutdown)
    END_COM_MAP()
    STDMETHOD(ShutdownRequest)(LPCWSTR reason) override
    {
        std::scoped_lock lock(m_lock);
        m_reasons.push_back(reason);
        return S_OK;
    }
    std::vector<std::u16string> Reasons()
    {
        std::scoped_lock lock(m_lock);
        return m_reasons;
    }

    // Advises a new sink on the server's IOPCShutdown connection point; the
    // result holds it.
    static CComPtr<IOPCShutdown> Advise(IUnknown* server, CShutdownSink** sink)
    {
        CComObject<CShutdownSink>* made = nullptr;
        EXPECT_EQ(CComObject<CShutdownSink>::CreateInstance(&made), S_OK);
        CComPtr<IOPCShutdown> hold(made);
        CComQIPtr<IConnectionPointContainer> container(server);
        CComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_IOPCShutdown, &point), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(made, &cookie), S_OK);
        *sink = made;
        return hold;
    }

private:
    std::mutex m_lock;
    std::vector<std::u16string> m_reasons;
};
