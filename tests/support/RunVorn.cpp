/*
 * Runs child programs with fork and execve, and offers the small file and folder helpers that go
 * with such tests. runProgram builds the environment and argument arrays, forks, drains both
 * output pipes and then reaps the child; the vorn, eval, time, model and mpirun variants only
 * choose what it gets. startProgram shares the preparation but sends output to files and returns
 * at once, which leaves the wait to its caller.
 */
#include "support/RunVorn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

// Serves both pipes as poll reports them: reading one to its end first could block for ever, with
// the child stuck writing to the other, full one.
static void drainPipes(int outFd, int errFd, std::string* out, std::string* err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as readable, because a pipe whose writer is gone may still hold
            // bytes; only a read of 0 marks its end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got <= 0) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the finished pipe keeps its slot and index
                // 0 still means standard output.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? out : err)->append(buffer, static_cast<size_t>(got));
            }
        }
    }
}

// The test's environment with the entries of env in place of those of the same name; built before the fork,
// because the child of a threaded process may only make async-signal-safe calls.
static std::vector<std::string> childEnvironment(const std::vector<std::string>& env) {
    std::vector<std::string> result;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    // A wait or placement variable the test gives is the user's for the child: the record of the test
    // program's own start-up choice would make the child take it for an inherited one.
    bool givesThreadVariables = false;
    // Bare names count too: removing OMP_PLACES from the child also drops the inherited records.
    for (const std::string& mine : env)
        for (const char* name : {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_PROC_BIND", "OMP_PLACES", "GOMP_CPU_AFFINITY"})
            givesThreadVariables = givesThreadVariables || nameOf(mine) == name;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = givesThreadVariables && entry.rfind("VORN_CHOSEN_", 0) == 0;
        // Whole names are compared: VORN_SEED=1 replaces an inherited VORN_SEED=7 but leaves
        // VORN_SEED_X=7 in place.
        for (const std::string& mine : env) replaced = replaced || nameOf(mine) == nameOf(entry);
        if (!replaced) result.push_back(entry);
    }
    for (const std::string& mine : env)
        if (mine.find('=') != std::string::npos) result.push_back(mine);  // a bare name only removes
    return result;
}

// The null-ended pointer array execve takes, into texts that outlive it.
static std::vector<char*> execArray(std::vector<std::string>& texts) {
    // The pointers lead into the strings' own buffers, so adding to texts afterwards could leave
    // them dangling.
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

static std::vector<std::string> argumentTexts(const std::string& argv0, const std::vector<std::string>& args) {
    std::vector<std::string> texts = {argv0};
    texts.insert(texts.end(), args.begin(), args.end());
    return texts;
}

// In the result, 126 means that workDir could not be entered and 127 that execve failed, unless
// the program itself exits with these codes. Without pipes nothing is started and mExitCode stays
// -1.
RunResult runProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& workDir,
                     const std::string& argv0, const std::vector<std::string>& env) {
    RunResult result;
    std::vector<std::string> envText = childEnvironment(env);
    std::vector<char*> envp = execArray(envText);
    std::vector<std::string> argText = argumentTexts(argv0.empty() ? binary : argv0, args);
    std::vector<char*> argv = execArray(argText);
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        // Standard input from /dev/null is at its end at once, so a program that reads it does not
        // wait for the terminal.
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, 0);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        // execve searches no PATH, and a relative binary path is resolved from workDir, since
        // chdir has already run.
        execve(binary.c_str(), argv.data(), envp.data());
        // _exit, unlike exit, neither runs the exit handlers nor flushes the stdio buffers copied
        // from the test program.
        _exit(127);
    }
    // The parent's write ends must be closed before draining: while one is open, its pipe never
    // reports end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    drainPipes(outPipe[0], errPipe[0], &result.mStdout, &result.mStderr);
    int status = 0;
    // The wait follows the draining, because a child blocked on a full pipe cannot exit.
    waitpid(pid, &status, 0);
    // A program that returns 2 gives 2; one killed by SIGKILL (9) gives 128 + 9 = 137.
    result.mExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult runVorn(const std::vector<std::string>& args, const std::string& workDir, const std::string& seed) {
    return runProgram(VORN_BINARY_PATH, args, workDir, "", {seed.empty() ? "VORN_SEED" : "VORN_SEED=" + seed});
}

RunResult runEval(const std::vector<std::string>& args, const std::string& workDir) {
    return runProgram(VORN_EVAL_PATH, args, workDir, "", {std::string("VORN_SEED=") + kTestSeed});
}

RunResult runTime(const std::vector<std::string>& args, const std::string& workDir) {
    return runProgram(VORN_TIME_PATH, args, workDir, "", {std::string("VORN_SEED=") + kTestSeed});
}

RunResult runModel(const std::vector<std::string>& args, const std::string& workDir) {
    return runProgram(VORN_MODEL_PATH, args, workDir, "", {std::string("VORN_SEED=") + kTestSeed});
}

std::string mpirunPath() { return VORN_MPIRUN_PATH; }

std::vector<std::string> mpirunVornArgs(int processes, const std::vector<std::string>& args) {
    // mpirun's own options must stand before the binary path; what follows the path goes to vorn.
    std::vector<std::string> all = {"-np", std::to_string(processes), "--oversubscribe", "--allow-run-as-root",
                                    VORN_BINARY_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

std::vector<std::string> mpirunVornEnv(const std::string& seed) {
    return {"VORN_SEED=" + seed, "OMP_NUM_THREADS=1", "ASAN_OPTIONS=detect_leaks=0"};
}

RunResult runVornUnderMpirun(int processes, const std::vector<std::string>& args, const std::string& workDir,
                             const std::string& seed) {
    return runProgram(mpirunPath(), mpirunVornArgs(processes, args), workDir, "", mpirunVornEnv(seed));
}

// A return of -1 covers an output file that cannot be opened as well as a failed fork. A failed
// execve shows only later, as exit status 127 of the returned process.
int startProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& workDir,
                 const std::vector<std::string>& env, const std::string& outPath, const std::string& errPath) {
    std::vector<std::string> envText = childEnvironment(env);
    std::vector<char*> envp = execArray(envText);
    std::vector<std::string> argText = argumentTexts(binary, args);
    std::vector<char*> argv = execArray(argText);
    // Opened before the fork, so relative output paths start from the test's current folder, not
    // from workDir.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, 0);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out);
    close(err);
    return pid;
}

TempDir::TempDir() {
    // mkdtemp overwrites the six X in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "vorn-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    mPath = made ? made : "";
}

TempDir::~TempDir() {
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ignored;
    if (!mPath.empty()) fs::remove_all(mPath, ignored);
}

std::string TempDir::path(const std::string& name) const { return name.empty() ? mPath : mPath + "/" + name; }

std::string readTextFile(const std::string& path) {
    // A file that cannot be opened reads as empty text; fileExists tells the two cases apart when
    // it is missing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<unsigned char> readBinaryFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool fileExists(const std::string& path) { return fs::exists(path); }

void copyTree(const std::string& from, const std::string& to) {
    // Files of the same name are replaced, others already in the target stay; a failed copy
    // throws.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}
