// The fixture of the DA server's tests in this process: the runtime fixture
// with one client server object (COPCServer) and a helper to add groups.
#pragma once

#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeTestSupport.h"

namespace da {

class DAServerTest : public rt::RuntimeTest {
protected:
    DAServerTest() { EXPECT_EQ(COPCServer::CreateInstance(&m_server), S_OK); }

    using CAdded = CAddedGroup;
    // A group with a time bias of 60 minutes on m_server or on server.
    CAdded Add(LPCWSTR name, DWORD rate = 100, FLOAT* deadband = nullptr, IOPCServer* server = nullptr)
    {
        LONG bias = 60;
        return AddGroup(server ? server : m_server.p, name, rate, deadband, &bias);
    }

    CComPtr<IOPCServer> m_server;
};

// The fixture with the runtime's own counters as items ("__Counters..."):
// their leaves exist without a database.
class CounterItemsTest : public DAServerTest {
protected:
    CounterItemsTest()
    {
        // The runtime reads its settings when it starts: start it again.
        m_server.Release();
        rt::WriteSetting(u"CreateCounters", 1);
        EXPECT_EQ(COPCServer::CreateInstance(&m_server), S_OK);
    }
};

} // namespace da
