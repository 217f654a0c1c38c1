#pragma once
// He-normal initialisation on the host: deviation sqrt(2 / fanIn), Box-Muller from the project's generator
// seeded with runSeed() on every call: the current time in seconds (layers initialised within one second get
// the same sequence), or VORN_SEED when it is set.
// The capitalised name is the one the system's interfaces use.
void InitWeightGauss(float* values, int count, int fanIn);
