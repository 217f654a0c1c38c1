#pragma once
// Every file the programs write goes through here, so that no output ever replaces or writes through what
// its path names unless that is a regular file (or nothing yet):
//
// - Whole files (weights, run states, pictures, predictions, normaliser statistics): the bytes go to
//   "<path>.part", created exclusively beside the target (never through a symbolic link planted under that
//   name), reach the disk (unless synced is false: a picture that a crash may lose), and the temporary then
//   takes the final name, but only over a regular file or nothing. A reader never sees half a file, and an
//   older file of that name stays until the new one is complete.
// - Files that grow as the run goes (the training log): opened only when the path names a regular file or
//   nothing, never through a symbolic link.
//
// A target that is a directory, a FIFO, a device, a socket or a symbolic link is refused before anything is
// written. Failures come back as a sentence that names the file and what is wrong.
#include <cstdio>
#include <string>

// Empty when path names a regular file or nothing; otherwise why it can not be written ("x is a directory,
// not a regular file").
std::string outputTargetProblem(const std::string& path);

// One whole file being written: open, fill stream(), commit. Destroyed or abandoned before commit, it removes
// its temporary and leaves the target as it was.
class WholeFileWriter {
public:
    WholeFileWriter() = default;
    ~WholeFileWriter() { abandon(); }
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Creates "<path>.part" (a regular file or symbolic link left there by an earlier run is removed first,
    // never followed). false, with problem set, when the target can not be replaced or the temporary made.
    bool open(const std::string& path, std::string* problem);
    FILE* stream() const { return mFile; }
    bool isOpen() const { return mFile != nullptr; }
    // Flushes, syncs when asked, closes and renames the temporary over the target. false, with problem set
    // and the temporary removed, when any write failed or the target is no longer a regular file or nothing.
    bool commit(bool synced, std::string* problem);
    void abandon();

private:
    std::string mPath;
    std::string mTemp;
    FILE* mFile = nullptr;
};

// The whole file in one call: bytes, or what fill writes to the stream (fill returns false when a write
// failed). problem may be null.
bool writeWholeFile(const std::string& path, const std::string& bytes, bool synced = true,
                    std::string* problem = nullptr);
bool writeWholeFileWith(const std::string& path, bool (*fill)(FILE* file, const void* context), const void* context,
                        bool synced = true, std::string* problem = nullptr);

// A file that grows while the run goes: opened for appending (restart: emptied first) when path names a
// regular file or nothing, never through a symbolic link; null, with problem set, otherwise.
FILE* openAppendOutput(const std::string& path, bool restart, std::string* problem);
