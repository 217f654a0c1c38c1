#pragma once
// The project's random generator: state = state * 214013 + 2531011 (32-bit wrap-around), result
// (state >> 16) & 0x7FFF. The state is per thread. Nothing in vorn uses the C library's rand.
constexpr int kVornRandMax = 0x7FFF;

void vornSrand(unsigned int seed);
int vornRand();
