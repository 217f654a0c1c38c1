#pragma once
// What the benchmarks that compare runs share about the machine: the thread count of both pools (OpenMP and
// OpenBLAS), the load average they ran under, and standard output sent aside while the library prints.
#include <cblas.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <string>

inline void setThreads(int threads) {
    omp_set_num_threads(threads);
    openblas_set_num_threads(threads);
}

// The one-minute load average, as /proc/loadavg gives it ("?" when unreadable).
inline std::string loadAverage() {
    char text[64] = "?";
    if (FILE* f = fopen("/proc/loadavg", "r")) {
        if (fgets(text, sizeof(text), f) == nullptr) text[0] = 0;
        fclose(f);
    }
    std::string s(text);
    return s.substr(0, s.find(' '));
}

// Sends stdout to /dev/null for the life of the object.
struct QuietStdout {
    QuietStdout() {
        fflush(stdout);
        mSaved = dup(1);
        FILE* sink = freopen("/dev/null", "w", stdout);
        (void)sink;
    }
    ~QuietStdout() {
        fflush(stdout);
        dup2(mSaved, 1);
        close(mSaved);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
    int mSaved;
};
