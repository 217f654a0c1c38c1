#pragma once
// The number of threads the host routines run on (OpenMP's, which OMP_NUM_THREADS sets).
int hostThreadCount();
