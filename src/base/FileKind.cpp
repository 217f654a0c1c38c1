/*
 * Turns a file's mode bits or an errno value into the sentence endings used in error messages,
 * with notRegularText building on fileKindName.
 */
#include "base/FileKind.h"

#include <sys/stat.h>

#include <cstring>

const char* fileKindName(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    // Reached only with a mode from lstat, since stat follows links.
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a special file";
}

std::string notRegularText(mode_t mode) { return std::string("is ") + fileKindName(mode) + ", not a regular file"; }

std::string systemText(const char* done, int error) {
    return std::string("can not be ") + done + ": " + strerror(error);
}
