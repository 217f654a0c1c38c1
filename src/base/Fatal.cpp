#include "base/Fatal.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
FatalHook gFatalHook = nullptr;
// Long enough for every message of the system; a longer one is kept cut short (it is printed whole).
// Fixed, so that reporting a failed allocation allocates nothing.
char gLastMessage[4096] = "";
}  // namespace

void setFatalHook(FatalHook hook) { gFatalHook = hook; }

const char* lastFatalMessage() { return gLastMessage; }

void fatalError(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list kept;
    va_copy(kept, args);
    vprintf(fmt, args);
    vsnprintf(gLastMessage, sizeof(gLastMessage), fmt, kept);
    va_end(kept);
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
