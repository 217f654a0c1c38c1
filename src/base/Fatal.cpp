#include "base/Fatal.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
FatalHook gFatalHook = nullptr;
}  // namespace

void setFatalHook(FatalHook hook) { gFatalHook = hook; }

void fatalError(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    fflush(stdout);
    fflush(stderr);
    if (gFatalHook != nullptr) gFatalHook();
    _exit(1);
}

void* hostAlloc(size_t bytes) {
    // A zero-byte request still gets a unique pointer that free accepts.
    void* p = malloc(bytes != 0 ? bytes : 1);
    if (p == nullptr) fatalError("Alloc CPU Memory byte failure\r\n");
    return p;
}
