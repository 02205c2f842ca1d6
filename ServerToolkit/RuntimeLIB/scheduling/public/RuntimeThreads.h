// Threads of the runtime that run on after whoever started them (a released
// event subscription's teardown). They are started here and joined once
// they have ended (those ended by then as the next starts), so that an
// in-process library is unloaded only when none of them still runs its
// code; a program that ends cuts their waits short and joins them all
// before it tears the runtime down. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/win/Windows.h"

// Joins the threads that have ended, then starts body on a thread of its
// own; throws std::system_error when no thread can be had.
void StartRuntimeThread(std::function<void()> body);
// Joins the threads that have ended; returns how many still run.
size_t JoinEndedRuntimeThreads();
// Waits ms milliseconds on a runtime thread, or less once the threads are
// being ended.
void WaitOnRuntimeThread(DWORD ms);
// Ends the waits of every runtime thread and joins them all, also those that
// they start meanwhile. Called by a program before it ends the runtime,
// never on a runtime thread.
void EndRuntimeThreads();
