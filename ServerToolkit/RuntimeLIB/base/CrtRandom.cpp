/*
 * Steps a per-thread 32-bit state and returns 15 upper bits; seed 1 first yields 41.
 */
#include "ServerToolkit/RuntimeLIB/base/CrtRandom.h"

namespace {

thread_local UINT t_randomState = 1;

} // namespace

void CrtSeedRandom(UINT seed)
{
    t_randomState = seed;
}

int CrtRandom()
{
    t_randomState = t_randomState * 214013u + 2531011u;
    return static_cast<int>((t_randomState >> 16) & 0x7FFF);
}
