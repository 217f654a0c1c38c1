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
int gMessageFd = -1;  // -1: standard output as it stands
char gDetail[4096] = "";
char gLastDetail[4096] = "";
bool gDetailDeferred = false;
}  // namespace

void setFatalDetail(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(gDetail, sizeof(gDetail), fmt, args);
    va_end(args);
}

void clearFatalDetail() { gDetail[0] = '\0'; }

void deferFatalDetail(bool deferred) { gDetailDeferred = deferred; }

const char* lastFatalDetail() { return gLastDetail; }

int setFatalMessageFd(int fd) {
    const int previous = gMessageFd;
    gMessageFd = fd;
    return previous;
}

void setFatalHook(FatalHook hook) { gFatalHook = hook; }

const char* lastFatalMessage() { return gLastMessage; }

void fatalError(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list kept;
    va_copy(kept, args);
    if (gMessageFd >= 0) {
        fflush(stdout);
        vdprintf(gMessageFd, fmt, args);
    } else {
        vprintf(fmt, args);
    }
    vsnprintf(gLastMessage, sizeof(gLastMessage), fmt, kept);
    va_end(kept);
    va_end(args);
    fflush(stdout);
    snprintf(gLastDetail, sizeof(gLastDetail), "%s", gDetail);
    gDetail[0] = '\0';
    if (gLastDetail[0] != '\0' && !gDetailDeferred) fprintf(stderr, "%s\n", gLastDetail);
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
