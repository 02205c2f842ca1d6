// Threads and per-thread message queues of platform/win.
//
// A thread handle is waitable: it is signalled when the thread's routine has
// returned. Thread ids are the kernel's thread ids. Priorities are best
// effort: the value set is kept and read back, and mapped to a nice value
// where the process may do so.
//
// A thread's message queue exists from its first message call (GetMessage,
// PeekMessage, MsgWaitForMultipleObjects) and, for threads made by
// CreateThread, from the start; PostThreadMessage to a thread without one
// fails with ERROR_INVALID_THREAD_ID. Messages come out in the order posted;
// WM_QUIT comes once no posted message is left.
#pragma once

#include "platform/win/WinSync.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);
using PTHREAD_START_ROUTINE = LPTHREAD_START_ROUTINE;

#define STILL_ACTIVE 259
#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// dwStackSize 0 takes the default stack. CREATE_SUSPENDED is not supported
// (ERROR_NOT_SUPPORTED).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId);
// STILL_ACTIVE while the thread runs, then its routine's result.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Ends the process: every other thread stops before any
// global object is destroyed (standard output and error are flushed first),
// so a worker still serving a call never meets a destroyed global. Under
// AddressSanitizer the leak check runs first; a leak ends the process with
// the sanitizer's exit code instead.
[[noreturn]] void ExitProcess(UINT uExitCode);
// Registers work that ExitProcess runs first, in reverse order of
// registration, so that libraries can act on the process's end (the object
// layer removes its socket). It runs while other threads still do,
// and must be short.
void AtExitProcess(void (*callback)());
DWORD GetThreadId(HANDLE hThread);
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);
// Sleep(0) yields; Sleep(INFINITE) never returns.
void Sleep(DWORD dwMilliseconds);

// ---- Message queues ----------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT*;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;
using PMSG = MSG*;

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
inline BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return PostThreadMessageW(idThread, Msg, wParam, lParam);
}
inline BOOL PostThreadMessage(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return PostThreadMessageW(idThread, Msg, wParam, lParam);
}

// Only thread messages exist: hWnd must be null or (HWND)-1 (both mean the
// thread's messages). A filter of 0, 0 takes every message.
// GetMessage blocks; it returns 0 for WM_QUIT, -1 for bad arguments, else
// nonzero.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
inline BOOL GetMessageA(LPMSG m, HWND h, UINT lo, UINT hi)
{
    return GetMessageW(m, h, lo, hi);
}
inline BOOL PeekMessageA(LPMSG m, HWND h, UINT lo, UINT hi, UINT r)
{
    return PeekMessageW(m, h, lo, hi, r);
}
inline BOOL GetMessage(LPMSG m, HWND h, UINT lo, UINT hi)
{
    return GetMessageW(m, h, lo, hi);
}
inline BOOL PeekMessage(LPMSG m, HWND h, UINT lo, UINT hi, UINT r)
{
    return PeekMessageW(m, h, lo, hi, r);
}
void PostQuitMessage(int nExitCode);

// There are no windows, so a message loop's translate and dispatch steps
// have nothing to do; they exist so that the loop reads as usual.
inline BOOL TranslateMessage(const MSG*)
{
    return FALSE;
}
inline LRESULT DispatchMessageW(const MSG*)
{
    return 0;
}
inline LRESULT DispatchMessage(const MSG* m)
{
    return DispatchMessageW(m);
}

// Waits for the handles or for a message in the calling thread's queue.
// WAIT_OBJECT_0 + nCount means a message (of the kinds in dwWakeMask) is
// waiting; the message stays in the queue. With bWaitAll the handles are
// taken together once a message is also waiting.
DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask);
