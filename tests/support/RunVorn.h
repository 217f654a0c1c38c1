#pragma once
// Runs the real vorn binary (or any program) in a folder and captures what it prints and how it exits.
#include <string>
#include <vector>

struct RunResult {
    int mExitCode = -1;     // exit status, or 128 + signal number when killed by a signal
    std::string mStdout;
    std::string mStderr;
};

// args exclude the program name, which is argv0 (the binary path when empty). env holds "NAME=value" entries
// that are added to (or replace those of) the test's own environment.
RunResult runProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& workDir,
                     const std::string& argv0 = "", const std::vector<std::string>& env = {});

// The seed every end-to-end run gets unless it asks for another, so that runs repeat.
constexpr const char* kTestSeed = "20240607";
// vorn with VORN_SEED=seed; an empty seed removes the variable, so weights come from the clock.
RunResult runVorn(const std::vector<std::string>& args, const std::string& workDir,
                  const std::string& seed = kTestSeed);

// The tools built beside vorn, with the same seed rule.
RunResult runEval(const std::vector<std::string>& args, const std::string& workDir);
RunResult runTime(const std::vector<std::string>& args, const std::string& workDir);
RunResult runModel(const std::vector<std::string>& args, const std::string& workDir);
// The path of mpirun when vorn is built with MPI (VORN_MPI), empty otherwise.
std::string mpirunPath();
// vorn as `processes` processes under mpirun (as root, with the flags Open MPI then requires), seeded like
// runVorn, one thread each; the sanitizer build's leak check is off, since Open MPI keeps its memory to
// the end. Only with a non-empty mpirunPath().
RunResult runVornUnderMpirun(int processes, const std::vector<std::string>& args, const std::string& workDir,
                             const std::string& seed = kTestSeed);
// The arguments of mpirun that start vorn as `processes` processes with runVornUnderMpirun's flags, and its
// environment entries (seed, one thread, no leak check).
std::vector<std::string> mpirunVornArgs(int processes, const std::vector<std::string>& args);
std::vector<std::string> mpirunVornEnv(const std::string& seed = kTestSeed);
// Starts a program without waiting for it, its standard output and error written to the files outPath and
// errPath, its standard input empty; returns the child's process ID (-1 when it could not start).
int startProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& workDir,
                 const std::vector<std::string>& env, const std::string& outPath, const std::string& errPath);
// The reason an MPI test is skipped in a build without MPI.
constexpr const char* kNoMpiReason = "vorn is built without MPI (VORN_MPI is off, as when CMake finds no Open "
                                     "MPI: libopenmpi-dev, openmpi-bin), so it cannot run under mpirun";

// A fresh empty folder under the system's temporary folder; removed by the object's destructor.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path(const std::string& name = "") const;
    std::string mPath;
};

std::string readTextFile(const std::string& path);
std::vector<unsigned char> readBinaryFile(const std::string& path);
void writeTextFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);
void copyTree(const std::string& from, const std::string& to);  // recursive copy of a folder's content
