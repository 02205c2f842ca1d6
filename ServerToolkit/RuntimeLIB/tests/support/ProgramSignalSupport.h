// A runtime program that COM started, ended by a signal, as the tests of
// both host programs check it: it must stop the way the service does.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/CShutdownSink.h"
#include "platform/service/tests/ServiceTestSupport.h"

// Activates the DA server of program (registered already), sends signal to
// the program and expects its client asked to shut down, then the program
// gone.
inline void ExpectSignalStopsLikeTheService(const std::string& program, const std::string& stateDir, int signal)
{
    SCOPED_TRACE(signal);
    CComPtr<IOPCCommon> server;
    ASSERT_EQ(server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    const pid_t process = FindProgramProcess(program, stateDir);
    ASSERT_NE(process, 0);
    CShutdownSink* sink = nullptr;
    CComPtr<IOPCShutdown> hold = CShutdownSink::Advise(server, &sink);
    ASSERT_EQ(::kill(process, signal), 0);
    EXPECT_TRUE(WaitForExit(process, 20000));
    EXPECT_EQ(sink->Reasons(), std::vector<std::u16string>{u"Service being stopped"});
}
