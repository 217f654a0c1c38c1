#include "base/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/FileKind.h"

FILE* openRegularFile(const std::string& path, std::string* problem, long long* size, bool* refused) {
    if (refused != nullptr) *refused = false;
    // A device is not even opened (opening some has effects of its own); the check on the open file below
    // covers a file swapped in meanwhile.
    struct stat named;
    if (stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        *problem = notRegularText(named.st_mode);
        if (refused != nullptr) *refused = true;
        return nullptr;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *problem = systemText("opened", errno);
        return nullptr;
    }
    struct stat seen;
    const bool inspected = fstat(fd, &seen) == 0;
    if (!inspected || !S_ISREG(seen.st_mode)) {
        *problem = inspected ? notRegularText(seen.st_mode) : systemText("inspected", errno);
        if (refused != nullptr) *refused = inspected;
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        *problem = systemText("opened", errno);
        close(fd);
        return nullptr;
    }
    if (size != nullptr) *size = static_cast<long long>(seen.st_size);
    return file;
}

bool isReadableRegularFile(const std::string& path, std::string* problem, bool* refused) {
    FILE* file = openRegularFile(path, problem, nullptr, refused);
    if (file == nullptr) return false;
    fclose(file);
    return true;
}

bool readRegularFile(const std::string& path, long long limit, std::string* bytes, std::string* problem,
                     bool* refused) {
    long long size = 0;
    FILE* file = openRegularFile(path, problem, &size, refused);
    if (file == nullptr) return false;
    if (refused != nullptr) *refused = true;  // from here on, the file was found
    if (size > limit) {
        *problem = "is " + std::to_string(size) + " bytes long, more than the " + std::to_string(limit) +
                   " bytes such a file can have";
        fclose(file);
        return false;
    }
    bytes->assign(static_cast<size_t>(size), '\0');
    size_t got = size > 0 ? fread(&(*bytes)[0], 1, bytes->size(), file) : 0;
    const bool failed = ferror(file) != 0;
    const int error = errno;
    fclose(file);
    bytes->resize(got);  // a file that shrank since it was opened is read as far as it goes
    if (failed) *problem = systemText("read", error);
    else if (refused != nullptr) *refused = false;
    return !failed;
}
