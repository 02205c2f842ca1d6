// The classic linear congruential generator of the rand() family, kept per
// thread so that simulated signals repeat the same sequences:
// x = x * 214013 + 2531011, result (x >> 16) & 0x7FFF, seed 1 until set.
#pragma once

#include "platform/win/WinTypes.h"

// Seeds the calling thread's generator.
void CrtSeedRandom(UINT seed);
// The calling thread's next number, 0 to 0x7FFF.
int CrtRandom();

inline constexpr int kCrtRandomMax = 0x7FFF;
