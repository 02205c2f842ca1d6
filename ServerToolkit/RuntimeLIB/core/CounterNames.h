// The names of the runtime's counter ids, as the counters branch shows them.
#pragma once

#include "ServerToolkit/RuntimeLIB/core/public/RuntimeCounters.h"

inline constexpr LONG kCounterNameCount = kHighestCounterId + 1;

extern const char16_t* const g_CounterNames[kCounterNameCount];
