#pragma once
// Every file the programs read (configurations, sample files and lists, images, annotations, weight, state
// and normaliser files) is opened here, and only when it is a regular file: a FIFO, a device, a directory or
// a socket is refused by name before a byte is read. The open does not wait (O_NONBLOCK), so a FIFO that no
// one writes can not hold the run; a regular file's size is known, so a read ends (the whole-file read never
// takes more than the size it was opened with, nor more than its limit).
#include <cstdio>
#include <string>

// Null, with problem set to what follows the file's name in a message ("is a FIFO, not a regular file",
// "can not be opened: No such file or directory"), unless path names a regular file (symbolic links are
// followed); size, when given, receives its length in bytes. refused, when given, tells a file that was found
// but is no regular file (true) from one that could not be opened at all (false), for messages that keep
// their wording for a missing file.
FILE* openRegularFile(const std::string& path, std::string* problem, long long* size = nullptr,
                      bool* refused = nullptr);
// The same check without keeping the file open.
bool isReadableRegularFile(const std::string& path, std::string* problem, bool* refused = nullptr);
// The whole file, when it is a regular file of at most limit bytes ("is 3000000000 bytes long, more than the
// 2147483647 bytes such a file can have").
bool readRegularFile(const std::string& path, long long limit, std::string* bytes, std::string* problem,
                     bool* refused = nullptr);
