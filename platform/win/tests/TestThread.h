// Starts a lambda on a thread of CreateThread; the handle is the caller's.
#pragma once

#include <functional>
#include <memory>

#include "platform/win/Windows.h"

inline HANDLE StartThread(std::function<DWORD()> body, DWORD* threadId = nullptr)
{
    auto owned = std::make_unique<std::function<DWORD()>>(std::move(body));
    HANDLE h = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            std::unique_ptr<std::function<DWORD()>> f(static_cast<std::function<DWORD()>*>(p));
            return (*f)();
        },
        owned.get(), 0, threadId);
    if (h) owned.release();
    return h;
}

// Waits for the thread and gives its exit code.
inline DWORD JoinThread(HANDLE h)
{
    DWORD code = 0xDEADBEEF;
    if (WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0) GetExitCodeThread(h, &code);
    CloseHandle(h);
    return code;
}
