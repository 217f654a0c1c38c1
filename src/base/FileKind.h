#pragma once
// What is wrong with a file, as the end of a sentence that starts with its name ("train.txt is a FIFO, not a
// regular file", "w.dat_4.part can not be created: Permission denied").
#include <sys/types.h>

#include <string>

// "a directory", "a FIFO", "a character device", "a block device", "a socket", "a symbolic link"; "a
// regular file" and "a special file" for the rest.
const char* fileKindName(mode_t mode);
// "is a FIFO, not a regular file".
std::string notRegularText(mode_t mode);
// "can not be <done>: <the system's reason for error>".
std::string systemText(const char* done, int error);
