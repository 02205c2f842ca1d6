// The command loop of the object layer's test servers started with
// -control: "resume" and "suspend" act on the process's class objects and
// are answered "ok"; the end of standard input (the test closed it or
// ended) returns, and the process ends on its own at the deadline.
#pragma once

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/com/ObjBase.h"
#include "platform/win/WinThread.h"

inline void ServeControlCommands(std::chrono::steady_clock::time_point deadline)
{
    std::thread([deadline] {
        std::this_thread::sleep_until(deadline);
        ExitProcess(0);
    }).detach();
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "resume") CoResumeClassObjects();
        if (line == "suspend") CoSuspendClassObjects();
        std::printf("ok\n");
        std::fflush(stdout);
    }
}
