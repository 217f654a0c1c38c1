#pragma once
#include <cstddef>

// Prints the system's message to standard output, flushes and ends the process with exit code 1.
[[noreturn]] void fatalError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Host heap allocation for arrays read from files and other host buffers; a failure prints
// "Alloc CPU Memory byte failure\r\n" and ends the process with exit code 1.
void* hostAlloc(size_t bytes);
