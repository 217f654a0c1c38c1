#include "base/SafeOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/FileKind.h"

namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, as fopen's files are

// Opens (creating when needed) with flags; refuses a path that names anything but a regular file, and a
// symbolic link under that name (O_NOFOLLOW), so nothing is ever written through one. -1 with problem set
// and errno kept from the failed open (EEXIST for an exclusive creation that met a file).
int openRegularOutput(const std::string& path, int flags, const char* done, std::string* problem) {
    int fd = ::open(path.c_str(), flags | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
        const int error = errno;
        struct stat seen;
        if (error == ELOOP && lstat(path.c_str(), &seen) == 0) *problem = path + " " + notRegularText(seen.st_mode);
        else *problem = path + " " + systemText(done, error);
        errno = error;
        return -1;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
        *problem = path + " " + systemText("inspected", errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(opened.st_mode)) {
        *problem = path + " " + notRegularText(opened.st_mode);
        close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Opens the temporary exclusively; one left by an earlier run that died while saving (a regular file or a
// symbolic link) is unlinked, never followed, and the exclusive creation tried once more.
int createTemporary(const std::string& temp, std::string* problem) {
    const int flags = O_CREAT | O_EXCL;
    int fd = openRegularOutput(temp, flags, "created", problem);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat left;
    if (lstat(temp.c_str(), &left) == 0 && !S_ISREG(left.st_mode) && !S_ISLNK(left.st_mode)) {
        *problem = temp + " " + notRegularText(left.st_mode) + "; it is left as it is";
        return -1;
    }
    if (unlink(temp.c_str()) != 0 && errno != ENOENT) {
        *problem = temp + " (left from an earlier run) " + systemText("removed", errno);
        return -1;
    }
    return openRegularOutput(temp, flags, "created", problem);
}

// The temporary takes the target's name only over a regular file or nothing. Where nothing is there, the
// rename may not replace anything that appears meanwhile (RENAME_NOREPLACE; a file system without it gets
// the plain rename after the check).
std::string renameOverRegular(const std::string& temp, const std::string& path) {
    struct stat seen;
    const bool absent = lstat(path.c_str(), &seen) != 0 && errno == ENOENT;
    if (absent) {
        if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return "";
        if (errno != EINVAL && errno != ENOSYS && errno != EEXIST)
            return temp + " " + systemText(("renamed to " + path).c_str(), errno);
    }
    std::string why = outputTargetProblem(path);
    if (why.empty() && rename(temp.c_str(), path.c_str()) != 0)
        why = temp + " " + systemText(("renamed to " + path).c_str(), errno);
    return why;
}

// The new name reaches the disk too, so a crash right after the save keeps it (a failure here loses nothing
// that a crash without it would have kept).
void syncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

void setProblem(std::string* problem, const std::string& text) {
    if (problem != nullptr) *problem = text;
}

}  // namespace

std::string outputTargetProblem(const std::string& path) {
    struct stat seen;
    if (lstat(path.c_str(), &seen) != 0) {
        if (errno == ENOENT) return "";
        return path + " " + systemText("inspected", errno);
    }
    return S_ISREG(seen.st_mode) ? "" : path + " " + notRegularText(seen.st_mode);
}

bool WholeFileWriter::open(const std::string& path, std::string* problem) {
    abandon();
    std::string why = outputTargetProblem(path);
    if (!why.empty()) {
        setProblem(problem, why);
        return false;
    }
    const std::string temp = path + ".part";
    int fd = createTemporary(temp, &why);
    if (fd < 0) {
        setProblem(problem, why);
        return false;
    }
    mFile = fdopen(fd, "wb");
    if (mFile == nullptr) {
        setProblem(problem, temp + " " + systemText("written", errno));
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    mPath = path;
    mTemp = temp;
    return true;
}

bool WholeFileWriter::commit(bool synced, std::string* problem) {
    if (mFile == nullptr) {
        setProblem(problem, "no file is being written");
        return false;
    }
    int error = 0;
    auto check = [&error](bool done) {
        if (!done && error == 0) error = errno != 0 ? errno : EIO;
        return done;
    };
    // A write that failed earlier left its reason in errno (a full disk, a quota): nothing since resets it.
    bool written = check(fflush(mFile) == 0) && check(ferror(mFile) == 0) &&
                   (!synced || check(fsync(fileno(mFile)) == 0));
    written = check(fclose(mFile) == 0) && written;
    mFile = nullptr;
    std::string why = written ? renameOverRegular(mTemp, mPath) : mTemp + " " + systemText("written", error);
    if (why.empty()) {
        if (synced) syncFolderOf(mPath);
        return true;
    }
    unlink(mTemp.c_str());
    setProblem(problem, why);
    return false;
}

void WholeFileWriter::abandon() {
    if (mFile == nullptr) return;
    fclose(mFile);
    mFile = nullptr;
    unlink(mTemp.c_str());
}

bool writeWholeFileWith(const std::string& path, bool (*fill)(FILE* file, const void* context), const void* context,
                        bool synced, std::string* problem) {
    WholeFileWriter writer;
    if (!writer.open(path, problem)) return false;
    if (!fill(writer.stream(), context)) {
        // The stream's own error tells why (a full disk, a quota); commit reports it.
        if (ferror(writer.stream()) == 0) {
            writer.abandon();
            setProblem(problem, path + ".part can not be written");
            return false;
        }
    }
    return writer.commit(synced, problem);
}

bool writeWholeFile(const std::string& path, const std::string& bytes, bool synced, std::string* problem) {
    return writeWholeFileWith(
            path,
            [](FILE* file, const void* context) {
                const std::string& text = *static_cast<const std::string*>(context);
                return fwrite(text.data(), 1, text.size(), file) == text.size();
            },
            &bytes, synced, problem);
}

FILE* openAppendOutput(const std::string& path, bool restart, std::string* problem) {
    std::string why = outputTargetProblem(path);
    int fd = why.empty() ? openRegularOutput(path, O_CREAT | O_APPEND, "opened", &why) : -1;
    if (fd >= 0 && restart && ftruncate(fd, 0) != 0) {
        why = path + " " + systemText("emptied", errno);
        close(fd);
        fd = -1;
    }
    FILE* file = fd >= 0 ? fdopen(fd, "ab") : nullptr;
    if (fd >= 0 && file == nullptr) {
        why = path + " " + systemText("opened", errno);
        close(fd);
    }
    if (file == nullptr) setProblem(problem, why);
    return file;
}
