#pragma once
// How idle OpenMP threads wait. libgomp reads OMP_WAIT_POLICY and GOMP_SPINCOUNT once, when it is loaded,
// before main runs; so the choice is made before that, by a constructor in the small shared library
// `vornwaits` (WaitPolicyStart.cpp, which also defines startupWaitPolicy and records the start-up CPU mask for
// startupCpuMask, HostThreads.h), listed last on every program's
// link line so that the loader runs it before libgomp's. No restart, and OMP_PROC_BIND / OMP_PLACES keep
// their meaning.
//
// The choice, when the user has set neither variable, by what the cores this process may use run besides it:
//   - nothing, or one free core for every compute thread: libgomp's default, bounded spinning (a thread out
//     of work polls 300000 rounds, then sleeps);
//   - at most one other runnable thread on each of them, and either the run's threads take every CPU of the
//     mask and are bound (below) or other work runs on every one: short spins (GOMP_SPINCOUNT=10000);
//   - else (two or more other threads on any core, more threads than cores, or fewer threads than CPUs with
//     other work on some): sleeping waits (OMP_WAIT_POLICY=passive).
// Other work is what runs on those cores at start, seen twice 5 ms apart; the load average would count this
// program's own previous run. The user's setting of either variable always holds.
//
// Where the run's threads take every CPU of the mask and spin (bounded or short), the choice also binds
// them, one to each CPU (OMP_PROC_BIND=close, OMP_PLACES listing the CPUs one by one in the order of
// bindingPlaces: with spinning processes on 7 of 15 cores and the places in CPU order, the MLP took 0.12 ms
// an iteration, the small CNN 13-16 and the deep CNN 30-31; free CPUs first 0.06, 17-18 and 23; one free
// CPU, then the busy ones, then the other free ones 0.06, 13-15 and 23-26). oneDNN's backward weight pass runs a
// smaller team than the run's (12 of 15 threads on the small CNN), and libgomp ends the threads a smaller
// team leaves out and starts new ones for the next full team, about four an iteration there; unbound, a new
// thread could land on a core whose thread was still spinning, and on cores shared with other work two of
// the run's threads could share one. Processes of one mpirun on this machine are never bound (their masks
// may overlap), and neither are fewer threads than CPUs, which would all sit on the first CPUs of the mask.
//
// Measured (bench/TrainerBench's networks, README "Speed", with the short time slices of TimeSlice.h), ms an
// iteration: on quiet cores spinning makes a parallel loop start at once; the small CNN at 15 threads took
// 4.8-31 unbound, 2.7-2.9 bound. With a spinning process on each core, the small CNN at 2 threads 13 or 63
// unbound, 10-16 bound with short spins, 12 with sleeping waits; the deep CNN at 4 threads 270-290 unbound,
// 47-52 bound. With spinning processes on 7 of 15 cores, sleeping unbound threads took 25-28 (small) and
// 66-69 (deep), short spins bound 16-18 and 31; with 2 of 4 cores busy, small 12 against 7-10, deep 43
// against 37-42. Unbound, short spins had lost there (4 threads, 2 of them on busy cores: 55-58 ms against
// 20 sleeping, on a slower machine). Under a parallel build (28 jobs on 7 cores), 2 threads: 99-140 ms with
// short spins, 37-88 with sleeping waits.
#include <sched.h>

#include <string>

// What the start-up choice looks at: the CPUs this process may use, those of them where another process's
// thread is runnable, those where two or more are (see WaitPolicyStart.cpp), and the compute threads the
// run will start.
struct StartupLoad {
    int mAllowedCpus = 1;
    int mBusyAllowedCpus = 0;     // with at least one other runnable thread
    int mCrowdedAllowedCpus = 0;  // with two or more
    int mThreads = 1;
    // The threads may be bound: the program binds (vornProgramBindsThreads), the user places none, and no
    // other process of an mpirun runs on this machine.
    bool mMayBind = false;
};

// Whether the run's threads will be bound: they may be, and they take every CPU of the mask.
inline bool threadsTakeEveryCpuBound(const StartupLoad& l) {
    return l.mMayBind && l.mThreads > 1 && l.mThreads == l.mAllowedCpus;
}

// The waits to set at start, as the assignment to make: "OMP_WAIT_POLICY=passive", "GOMP_SPINCOUNT=10000",
// or null to keep libgomp's default. ompWaitPolicy and gompSpinCount are the variables as set (or null).
const char* startupWaitPolicy(const char* ompWaitPolicy, const char* gompSpinCount, const StartupLoad& load);

// Whether the start-up choice binds the threads (kThreadBinding), given the waits it chose: see above.
bool startupBindsThreads(const StartupLoad& load, const char* chosenWaits);

// Defined, as true, by the programs whose threads the start-up choice may bind: vorn, vorn-eval and
// vorn-time, each one run with one team of threads. Test and benchmark programs leave it out: they run beside
// each other, and binding would put the main thread of every one of them on the first CPU.
extern "C" const bool vornProgramBindsThreads;

// Set by the start-up choice to the assignments it made, so that the tools can tell the user's choice from
// vorn's, and so that a vorn program started by another one (a test, a benchmark) makes its own choice
// instead of taking the one it inherits as the user's.
constexpr const char* kChosenWaitsVariable = "VORN_CHOSEN_WAITS";
constexpr const char* kChosenBindingVariable = "VORN_CHOSEN_BINDING";

// The two assignments the start-up choice makes.
constexpr const char* kSleepingWaits = "OMP_WAIT_POLICY=passive";
constexpr const char* kShortSpins = "GOMP_SPINCOUNT=10000";
// The binding, as an assignment; OMP_PLACES comes from bindingPlaces.
constexpr const char* kThreadBinding = "OMP_PROC_BIND=close";

// The places of the binding, one CPU each ("{1},{0},{3},{2}"): the first CPU of `allowed` without other
// work, then those with other work, then the other free ones, each group in CPU order. The main thread
// takes the first place and runs the single-threaded parts; the last threads of the team are those that
// oneDNN's smaller teams leave out and libgomp starts again, and a new thread gets going at once only on a
// free core. otherThreads (CPU_SETSIZE entries) counts the other work on each CPU.
std::string bindingPlaces(const cpu_set_t& allowed, const int* otherThreads);

// The waits in force, from the variables: "OMP_WAIT_POLICY=passive", "GOMP_SPINCOUNT=1000" (both when both
// are set), "sleeping waits (other work crowds the cores at start)" or "short spins, GOMP_SPINCOUNT=10000
// (other work on the cores at start, one thread at most on each)" when vorn chose them, or "bounded spinning (libgomp's default)".
std::string waitPolicyText(const char* ompWaitPolicy, const char* gompSpinCount, const char* chosen = nullptr);
// The same for this process's environment.
std::string waitPolicyText();
