// The whole trainer process against PyTorch: the real `vorn` binary trains each network of BenchNetworks.h
// from its configuration text on files it reads as a user's run does (an image list of PNG files for the
// convolutional networks, a vector file for the MLP), and bench/network_torch.py trains the same network in
// PyTorch, both pinned to the same cores, at 1, 2, 4 and every allowed thread, one after the other in each
// round so both see the same machine. vorn's time per iteration comes from its own training log (`--log`:
// seconds since the start at every iteration, the warm-up iterations left out), so start-up, sample checks
// and the loader are part of the process but not of the figure; PyTorch's from its timing loop.
//
// vorn is given no thread setting at all: its thread policy reads the core mask. PyTorch is told the count
// (torch.set_num_threads). Ratio = PyTorch ms / vorn ms (above 1: vorn is faster); medians of the rounds.
//
// --busy adds a second table: the same runs while one spinning process per core holds half of the allowed
// cores (the first half, so every thread count shares cores with it). Then, per network, the 2-core mask
// with nothing set against the same mask with OMP_NUM_THREADS=2.
//
// TrainerBench [--net=mlp|small|deep] [--threads=N] [--rounds=R] [--scale=F] [--busy] [--busy-only] [--no-torch]
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchNetworks.h"
#include "data/ImageEncode.h"

namespace {

// ---- the networks as trainer runs ------------------------------------------------------------------------

struct TrainerNet {
    const char* mName;
    int mSide;           // 0: a vector network (netType 5), else an image network (netType 1) of this side
    std::string (*mXml)();
    int mIterations;     // logged iterations of one run at --scale=1
    int mWarmup;         // first iterations left out of the figure
};

const TrainerNet kTrainerNets[] = {
    {"mlp", 0, mlpXml, 6000, 500},
    {"small", 32, smallXml, 160, 10},
    {"deep", 64, deepXml, 50, 5},
};

constexpr int kSamples = 64;  // two batches an epoch

std::string withIterations(std::string xml, int iterations) {
    const std::string key = "maxIterNum=\"1000000\"";
    size_t at = xml.find(key);
    if (at != std::string::npos) xml.replace(at, key.size(), "maxIterNum=\"" + std::to_string(iterations) + "\"");
    return xml;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
}

// The samples of the net in dir: random PNG images with an image list, or random vectors with classes.
void writeSamples(const TrainerNet& net, const std::string& dir) {
    unsigned s = 2024u;
    auto next = [&s] { return s = s * 1664525u + 1013904223u; };
    std::string list;
    if (net.mSide == 0) {
        for (int i = 0; i < kSamples; ++i) {
            for (int k = 0; k < 64; ++k) list += std::to_string((next() >> 8) % 17) + " ";
            list += std::to_string(1 + (next() >> 8) % kClasses) + "\n";
        }
    } else {
        mkdir((dir + "/img").c_str(), 0755);
        std::vector<unsigned char> rgb(static_cast<size_t>(net.mSide) * net.mSide * 3);
        for (int i = 0; i < kSamples; ++i) {
            for (unsigned char& v : rgb) v = static_cast<unsigned char>(next() >> 24);
            std::string png;
            if (!encodePngRgb(rgb.data(), net.mSide, net.mSide, &png)) exit(1);
            std::string name = "img/" + std::to_string(i) + ".png";
            writeFile(dir + "/" + name, png);
            list += name + " " + std::to_string(1 + (next() >> 8) % kClasses) + "\n";
        }
    }
    writeFile(dir + "/train.txt", list);
}

// ---- child processes -------------------------------------------------------------------------------------

std::vector<int> allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cores.push_back(c);
    return cores;
}

void pinTo(const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

struct Child {
    std::vector<std::string> mArgs;
    std::vector<int> mCores;
    std::string mDir;                  // working folder, or empty
    std::vector<std::string> mSetEnv;  // NAME=value
    bool mCaptureOutput = false;
};

// Runs the child to its end; its standard output when captured (else it goes to /dev/null), and its exit
// status in *status.
std::string runChild(const Child& c, int* status) {
    int pipeFds[2] = {-1, -1};
    if (c.mCaptureOutput && pipe(pipeFds) != 0) return "";
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        pinTo(c.mCores);
        if (!c.mDir.empty() && chdir(c.mDir.c_str()) != 0) _exit(126);
        for (const char* name : {"OMP_NUM_THREADS", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OPENBLAS_NUM_THREADS",
                                 "OMP_PROC_BIND", "OMP_PLACES"})
            unsetenv(name);
        for (const std::string& kv : c.mSetEnv) putenv(strdup(kv.c_str()));
        int out = c.mCaptureOutput ? pipeFds[1] : open("/dev/null", O_WRONLY);
        dup2(out, 1);
        if (c.mCaptureOutput) close(pipeFds[0]);
        std::vector<char*> argv;
        for (const std::string& a : c.mArgs) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string output;
    if (c.mCaptureOutput) {
        close(pipeFds[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) output.append(buffer, n);
        close(pipeFds[0]);
    }
    waitpid(pid, status, 0);
    return output;
}

// One spinning process per given core, ended by stopLoad (or with the benchmark: PR_SET_PDEATHSIG).
std::vector<pid_t> startLoad(const std::vector<int>& cores) {
    std::vector<pid_t> pids;
    for (int core : cores) {
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            pinTo({core});
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
        pids.push_back(pid);
    }
    return pids;
}

void stopLoad(std::vector<pid_t>* pids) {
    for (pid_t pid : *pids) kill(pid, SIGKILL);
    for (pid_t pid : *pids) waitpid(pid, nullptr, 0);
    pids->clear();
}

// ---- the two sides ---------------------------------------------------------------------------------------

std::string trainerPath() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "vorn";
    self[n] = 0;
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));  // build/<kind>/bench
    return dir.substr(0, dir.rfind('/')) + "/vorn";
}

// Seconds per iteration from vorn's training log: the iterations after the warm-up; -1 when the run failed.
double trainerSeconds(const std::string& logPath, int warmup) {
    std::ifstream log(logPath);
    std::string line;
    std::getline(log, line);  // header
    int first = -1, last = -1;
    double firstSeconds = 0, lastSeconds = 0;
    while (std::getline(log, line)) {
        int iteration = 0;
        double loss = 0, rate = 0, seconds = 0;
        if (sscanf(line.c_str(), "%d\t%lf\t%lf\t%lf", &iteration, &loss, &rate, &seconds) != 4) continue;
        if (iteration == warmup) first = iteration, firstSeconds = seconds;
        last = iteration, lastSeconds = seconds;
    }
    if (first < 0 || last <= first) return -1;
    return (lastSeconds - firstSeconds) / (last - first);
}

struct Bench {
    std::vector<std::string> mVornEnv;  // NAME=value for every vorn run (--vorn-env)
    std::string mVorn;
    std::string mWork;  // one folder per network below it
    double mScale = 1.0;
    bool mTorch = true;
};

double timeTrainer(const Bench& b, const TrainerNet& net, const std::vector<int>& cores,
                   const std::vector<std::string>& env = {}) {
    std::string dir = b.mWork + "/" + net.mName;
    Child c;
    c.mArgs = {b.mVorn, "0", net.mSide == 0 ? "5" : "1", "conf.xml", "--log", "run.tsv"};
    c.mCores = cores;
    c.mDir = dir;
    c.mSetEnv = b.mVornEnv;
    c.mSetEnv.insert(c.mSetEnv.end(), env.begin(), env.end());
    c.mSetEnv.push_back("VORN_SEED=7");
    int status = 0;
    runChild(c, &status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "vorn did not finish on %s (status %d)\n", net.mName, status);
        return -1;
    }
    return trainerSeconds(dir + "/run.tsv", net.mWarmup);
}

double timeTorch(const TrainerNet& net, const std::vector<int>& cores, double seconds) {
    Child c;
    c.mArgs = {"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/bench/network_torch.py", net.mName,
               std::to_string(cores.size()), std::to_string(seconds)};
    c.mCores = cores;
    c.mCaptureOutput = true;
    int status = 0;
    std::string out = runChild(c, &status);
    double s = -1;
    if (sscanf(out.c_str(), "%lf", &s) != 1) return -1;
    return s;
}

// ---- tables ------------------------------------------------------------------------------------------------

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string one;
    f >> one;
    return one;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string figure(double v, const char* format) {
    if (v <= 0) return "-";
    char text[32];
    snprintf(text, sizeof(text), format, v);
    return text;
}

std::string spread(const std::vector<double>& v, double scale) {
    if (v.empty()) return "";
    auto mm = std::minmax_element(v.begin(), v.end());
    char text[64];
    snprintf(text, sizeof(text), "[%.3g-%.3g]", *mm.first * scale, *mm.second * scale);
    return text;
}

struct Row {
    std::vector<double> mVorn, mTorch, mRatio;
    std::string mLoads;
};

Row measure(const Bench& b, const TrainerNet& net, const std::vector<int>& cores, int rounds) {
    Row row;
    for (int r = 0; r < rounds; ++r) {
        row.mLoads += (r ? "," : "") + loadAverage();
        double v = timeTrainer(b, net, cores);
        if (v > 0) row.mVorn.push_back(v);
        if (!b.mTorch) continue;
        // PyTorch runs about as long as vorn did, at least a second.
        double t = timeTorch(net, cores, std::max(1.0, v * (net.mIterations - net.mWarmup) * b.mScale));
        if (t > 0) row.mTorch.push_back(t);
        if (t > 0 && v > 0) row.mRatio.push_back(t / v);
    }
    return row;
}

void printHeader() {
    printf("  %-6s %-8s %-24s %-24s %-8s %s\n", "net", "threads", "vorn ms [range]", "PyTorch ms [range]", "ratio",
           "load average per round");
}

void printRow(const char* net, int threads, const Row& row, double quietSeconds) {
    std::string v = figure(1e3 * median(row.mVorn), "%.3f") + " " + spread(row.mVorn, 1e3);
    std::string t = figure(1e3 * median(row.mTorch), "%.3f") + " " + spread(row.mTorch, 1e3);
    printf("  %-6s %-8d %-24s %-24s %-8s %s", net, threads, v.c_str(), t.c_str(),
           figure(median(row.mRatio), "%.2f").c_str(), row.mLoads.c_str());
    if (quietSeconds > 0) printf("  (vorn %.2fx its quiet time)", median(row.mVorn) / quietSeconds);
    printf("\n");
    fflush(stdout);
}

struct Options {
    std::string mNet;
    int mThreads = 0;  // 0: 1, 2, 4 and every allowed core
    int mRounds = 3;
    double mScale = 1.0;
    bool mBusy = false;
    bool mQuiet = true;
    bool mTorch = true;
    bool mKeep = false;
    std::vector<std::string> mVornEnv;
};

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&a](const char* key) { return optionValue(a, key); };
        if (const char* v = value("--net=")) o.mNet = v;
        else if (const char* v = value("--threads=")) o.mThreads = atoi(v);
        else if (const char* v = value("--rounds=")) o.mRounds = std::max(1, atoi(v));
        else if (const char* v = value("--scale=")) o.mScale = std::max(0.05, atof(v));
        else if (a == "--busy") o.mBusy = true;
        else if (a == "--busy-only") o.mBusy = true, o.mQuiet = false;
        else if (a == "--no-torch") o.mTorch = false;
        else if (a == "--keep") o.mKeep = true;
        else if (const char* v = value("--vorn-env=")) o.mVornEnv.push_back(v);
        else {
            printf("usage: TrainerBench [--net=mlp|small|deep] [--threads=N] [--rounds=R] [--scale=F] [--busy] "
                   "[--busy-only] [--no-torch] [--vorn-env=NAME=value]... [--keep]\n"
                   "  the whole vorn process against the same network in PyTorch, pinned to 1, 2, 4 and every\n"
                   "  allowed core (--threads=N: N only); --busy also with a spinning process on each core of\n"
                   "  the first half; --scale multiplies the iterations of every run; --vorn-env sets a variable\n"
                   "  for vorn only (GOMP_SPINCOUNT=10000, say); --keep leaves the run folders in place\n");
            exit(a == "--help" ? 0 : 2);
        }
    }
    return o;
}

// quiet[n][threads]: vorn's medians of the quiet table, filled by it (busy false) or compared with (busy true).
void runTable(const Bench& b, const Options& o, const std::vector<int>& allowed, const std::vector<int>& counts,
              double quiet[3][64], bool busy) {
    printHeader();
    for (size_t n = 0; n < sizeof(kTrainerNets) / sizeof(kTrainerNets[0]); ++n) {
        const TrainerNet& net = kTrainerNets[n];
        if (!o.mNet.empty() && o.mNet != net.mName) continue;
        for (int threads : counts) {
            std::vector<int> cores(allowed.begin(), allowed.begin() + threads);
            Row row = measure(b, net, cores, o.mRounds);
            int slot = std::min(threads, 63);
            printRow(net.mName, threads, row, busy ? quiet[n][slot] : 0.0);
            if (!busy) quiet[n][slot] = median(row.mVorn);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parseOptions(argc, argv);
    std::vector<int> allowed = allowedCores();
    int all = static_cast<int>(allowed.size());
    std::vector<int> counts;
    if (o.mThreads > 0) counts = {std::min(o.mThreads, all)};
    else
        for (int t : {1, 2, 4, all})
            if (t <= all && (counts.empty() || counts.back() < t)) counts.push_back(t);

    Bench b;
    b.mVorn = trainerPath();
    b.mScale = o.mScale;
    b.mTorch = o.mTorch;
    b.mVornEnv = o.mVornEnv;
    char work[] = "/tmp/trainerbench-XXXXXX";
    if (mkdtemp(work) == nullptr) return 1;
    b.mWork = work;
    for (const TrainerNet& net : kTrainerNets) {
        std::string dir = b.mWork + "/" + net.mName;
        mkdir(dir.c_str(), 0755);
        writeSamples(net, dir);
        int iterations = net.mWarmup + std::max(3, static_cast<int>((net.mIterations - net.mWarmup) * o.mScale));
        writeFile(dir + "/conf.xml", withIterations(net.mXml(), iterations));
    }
    std::string vornEnv;
    for (const std::string& kv : b.mVornEnv) vornEnv += " " + kv;
    printf("TrainerBench: %s, %d allowed cores, batch %d, %d round(s) a row (medians), ms per iteration;\n"
           "ratio = PyTorch ms / vorn ms; vorn's environment: no thread or wait variable%s%s\n",
           b.mVorn.c_str(), all, kBatch, o.mRounds, vornEnv.empty() ? "" : " but", vornEnv.c_str());
    static double quietMs[3][64] = {};
    if (o.mQuiet) {
        printf("\nquiet machine (as quiet as it is: see the load averages)\n");
        runTable(b, o, allowed, counts, quietMs, false);
    }
    if (o.mBusy) {
        std::vector<int> loadCores(allowed.begin(), allowed.begin() + std::max(1, all / 2));
        printf("\nbusy machine: one spinning process on each of cores");
        for (int c : loadCores) printf(" %d", c);
        printf("\n");
        std::vector<pid_t> load = startLoad(loadCores);
        runTable(b, o, allowed, counts, quietMs, true);
        stopLoad(&load);
    }
    if (o.mQuiet && all >= 2 && o.mThreads == 0) {
        printf("\n2-core mask (cores %d, %d): nothing set against OMP_NUM_THREADS=2 (vorn ms, medians)\n", allowed[0],
               allowed[1]);
        std::vector<int> two(allowed.begin(), allowed.begin() + 2);
        for (const TrainerNet& net : kTrainerNets) {
            if (!o.mNet.empty() && o.mNet != net.mName) continue;
            std::vector<double> plain, set;
            for (int r = 0; r < o.mRounds; ++r) {
                plain.push_back(timeTrainer(b, net, two));
                set.push_back(timeTrainer(b, net, two, {"OMP_NUM_THREADS=2"}));
            }
            double p = median(plain), s = median(set);
            printf("  %-6s nothing set %s, OMP_NUM_THREADS=2 %s, ratio %s\n", net.mName,
                   figure(1e3 * p, "%.3f").c_str(), figure(1e3 * s, "%.3f").c_str(),
                   figure(p / s, "%.2f").c_str());
        }
    }
    if (o.mKeep) {
        printf("\nrun folders kept in %s\n", b.mWork.c_str());
        return 0;
    }
    std::string cleanup = "rm -rf '" + b.mWork + "'";
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", b.mWork.c_str());
    return 0;
}
