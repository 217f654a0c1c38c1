#pragma once
#include <cstddef>

// Prints the system's message to standard output, flushes and ends the process with exit code 1.
//
// The process ends at once (_exit): exit handlers and static destructors do not run, so loader threads that
// may still be running never see a library torn down under them, and what the callers hold is given back by
// the system rather than reported as lost by the sanitizer build's leak check.
[[noreturn]] void fatalError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A hook run by fatalError after the message is printed, in place of ending the process. Harnesses that run
// many inputs in one process (the fuzz targets) install one that throws, so a rejected input is an expected
// outcome and not the end of the run. The hook must not return; when it does, the process ends as usual.
using FatalHook = void (*)();
void setFatalHook(FatalHook hook);  // null restores the plain exit
// The message fatalError printed last (empty before the first; at most 4095 characters kept), for a hook
// that must report it elsewhere.
const char* lastFatalMessage();

// The message of the system stays as specified on standard output; what it leaves unsaid (which file, which
// element, why) is a detail line on standard error. setFatalDetail keeps one (without its newline) for the next
// fatalError, which prints it on standard error right after its message; clearFatalDetail drops it when the
// failure did not come. A process whose messages are printed late (a run of several processes, app/Distributed.h)
// defers the line, and its hook prints lastFatalDetail() with the message.
void setFatalDetail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void clearFatalDetail();
void deferFatalDetail(bool deferred);
const char* lastFatalDetail();  // the detail of the last fatalError (empty when it had none)

// Where fatalError writes its message: a file descriptor, or -1 (the default) for standard output as it stands.
// A tool that sends the library's start-up lines elsewhere for a while (tools/ToolNetwork.h) keeps its error
// messages on its real standard output with this. Returns the previous setting.
int setFatalMessageFd(int fd);

// Host heap allocation for arrays read from files and other host buffers; a failure prints
// "Alloc CPU Memory byte failure\r\n" and ends the process with exit code 1.
void* hostAlloc(size_t bytes);
