#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/Fatal.h"

namespace {
[[noreturn]] void throwFatalExit() { throw FatalExit{}; }
}  // namespace

void prepareFuzzProcess() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    setFatalHook(throwFatalExit);
    char pattern[] = "/tmp/vorn-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr || chdir(dir) != 0) abort();
}

void writeFuzzFile(const char* name, const unsigned char* data, size_t size) {
    FILE* file = fopen(name, "wb");
    if (file == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, file) != size) abort();
    fclose(file);
}
