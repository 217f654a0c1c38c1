#pragma once
// The project's random generator: state = state * 214013 + 2531011 (32-bit wrap-around), result
// (state >> 16) & 0x7FFF. The state is per thread. Nothing in vorn uses the C library's rand.
constexpr int kVornRandMax = 0x7FFF;

void vornSrand(unsigned int seed);
int vornRand();

// The seed of this run's random draws (weight initialisation, and every later random choice): the value of
// the environment variable VORN_SEED when it is set, so that runs repeat, and the current time in seconds
// otherwise. A value that is not a non-negative integer below 2^32 stops the run with a message (exit 1).
unsigned int runSeed();
// Added to runSeed (wrapping) from here on: each process of a run of several gives its rank, so their dropout
// masks and augmentations differ. 0 (the default) leaves the seed as it is.
void setRunSeedOffset(unsigned int offset);
