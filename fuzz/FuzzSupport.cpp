/*
 * Moves the process into a scratch folder and turns fatal errors into C++ exceptions, so files
 * written under bare names land there and a rejected input unwinds to runUntilFatal.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Fatal.h"
#include "config/Network.h"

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

Network* fixedFuzzNetwork(const char* conf) {
    // Later calls return this first network whatever conf they pass. Being static, it needs no
    // capture in the lambda below.
    static Network* network = nullptr;
    if (network != nullptr) return network;
    prepareFuzzProcess();
    writeFuzzFile("conf.xml", reinterpret_cast<const unsigned char*>(conf), strlen(conf));
    if (!runUntilFatal([] { network = buildNetwork("conf.xml", 0); })) abort();
    return network;
}
