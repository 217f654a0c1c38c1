#pragma once
// Short time slices for the process's threads. Linux's fair scheduler (EEVDF, kernel 6.12 and later) lets a
// task ask for a shorter slice than its default (about 3 ms): its share of a core stays the same, but when it
// wakes on a core that other work keeps busy it gets the core sooner. A parallel loop waits for its slowest
// thread, so on shared cores every loop otherwise waits out another process's slice. Measured with
// bench/TrainerBench, a spinning process on each core: the small CNN at 2 threads 89 -> 49-56 ms an
// iteration with 0.1 ms slices, no change on quiet cores. The request is made once, in the main thread at
// start; the threads started later (OpenMP's, the loader's) inherit it. Older kernels take the request and
// ignore it.
//
//   VORN_TIME_SLICE_US unset, empty or not a whole number: 100 microseconds (the kernel's least);
//   VORN_TIME_SLICE_US=0: the slice the process was started with is kept;
//   any other whole number: that many microseconds (the kernel keeps it within 0.1-100 ms).

// The slice to ask for, in microseconds, for a VORN_TIME_SLICE_US text (or null); 0 asks for none.
long requestedTimeSliceMicros(const char* setting);

// Asks for that slice for the calling thread (and so every thread it starts), keeping its policy, nice value
// and other attributes; only for the fair policies (SCHED_OTHER, SCHED_BATCH). False when nothing was set.
bool requestTimeSlice(long micros);

// The calling thread's slice in microseconds as the kernel reports it (-1 when it cannot be read).
long currentTimeSliceMicros();
