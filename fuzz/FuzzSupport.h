#pragma once
// What every fuzz target shares: a scratch folder to write its input into, and a way to call the readers
// so that a fatal message (the input was rejected, exit 1 in a real run) is an expected outcome.
//
// fatalError prints its message and then runs the hook installed here, which throws FatalExit; the target
// catches it and goes on with the next input. Memory the readers held when they stopped is not given back
// (a real run ends there), so the targets run with leak detection off; every other sanitizer check stays.
#include <string>

struct FatalExit {};

// Installs the throwing hook and makes a fresh scratch folder the current folder (once per process).
void prepareFuzzProcess();

// Writes size bytes to name in the scratch folder.
void writeFuzzFile(const char* name, const unsigned char* data, size_t size);

struct Network;
// The network of a configuration text that must build (written as conf.xml in the scratch folder), built once
// for the process: the targets that read files against a network share it.
Network* fixedFuzzNetwork(const char* conf);

// Runs body; false when it stopped through fatalError.
template <class Body>
bool runUntilFatal(Body body) {
    try {
        body();
        return true;
    } catch (const FatalExit&) {
        return false;
    }
}
