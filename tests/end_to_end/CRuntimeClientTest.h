// The fixture of a DA client of the runtime program: the installation
// (TInstallation: the configuration, its simulated devices and the
// registered program) made once for the test suite, and for each test the
// server object with the interfaces that answer properties, once
// Loaded() tells that the runtime has loaded the configuration.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"
#include "platform/testsupport/WaitUntil.h"

template <class TInstallation> class CRuntimeClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_installation = new TInstallation; }
    static void TearDownTestSuite() { delete std::exchange(s_installation, nullptr); }

    void SetUp() override
    {
        ASSERT_TRUE(s_installation->registered);
        ASSERT_EQ(m_server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
        m_properties = m_server;
        m_browse = m_server;
        m_io = m_server;
        ASSERT_TRUE(m_properties && m_browse && m_io);
        ASSERT_TRUE(test::WaitUntil([&] { return Loaded(); }));
    }

    // True once the runtime answers for the installation's configuration.
    virtual bool Loaded() = 0;

    static inline TInstallation* s_installation = nullptr;
    CComPtr<IOPCServer> m_server;
    CComQIPtr<IOPCItemProperties> m_properties;
    CComQIPtr<IOPCBrowse> m_browse;
    CComQIPtr<IOPCItemIO> m_io;
};
