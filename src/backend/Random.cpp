#include "backend/Random.h"

namespace {
// Same starting state as an unseeded C library generator.
thread_local unsigned int tRandState = 1u;
}  // namespace

void vornSrand(unsigned int seed) { tRandState = seed; }

int vornRand() {
    tRandState = tRandState * 214013u + 2531011u;
    return static_cast<int>((tRandState >> 16) & 0x7FFFu);
}
