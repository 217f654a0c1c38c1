#pragma once
// He-normal initialisation on the host: deviation sqrt(2 / fanIn), Box-Muller from the project's generator
// seeded with the current time in seconds on every call (layers initialised within one second get the same
// sequence).
// The capitalised name is the one the system's interfaces use.
void InitWeightGauss(float* values, int count, int fanIn);
