// Threads of the runtime that run on after whoever started them (a released
// event subscription's teardown). They are started here and joined once
// they have ended, so that an in-process library is unloaded only when none
// of them still runs its code. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>

// Starts body on a thread of its own; throws std::system_error when no
// thread can be had.
void StartRuntimeThread(std::function<void()> body);
// Joins the threads that have ended; returns how many still run.
size_t JoinEndedRuntimeThreads();
