#pragma once
// How idle OpenMP threads wait. libgomp reads OMP_WAIT_POLICY and GOMP_SPINCOUNT once, when it is loaded,
// before main runs; so the choice is made before that, by a constructor in the small shared library
// `vornwaits` (WaitPolicyStart.cpp, which also defines startupWaitPolicy and records the start-up CPU mask for
// startupCpuMask, HostThreads.h), listed last on every program's
// link line so that the loader runs it before libgomp's. No restart, and OMP_PROC_BIND / OMP_PLACES keep
// their meaning.
//
// The choice, when the user has set neither variable: libgomp's default, bounded spinning (a thread out of
// work polls 300000 rounds, then sleeps), while the cores this process may use have one free of other work
// for every compute thread; else sleeping waits (OMP_WAIT_POLICY=passive). Measured (bench/TrainerBench,
// README "Speed"): spinning makes a parallel loop on a quiet machine start at once, but where the team has
// to share its cores with other work the spinning threads take the time the working ones need, and an
// iteration took up to 18 times longer than with sleeping waits. Other work is what runs on those cores
// at start, seen twice 5 ms apart; the load average would count this program's own previous run. The
// user's setting of either variable always holds.
#include <string>

// What the start-up choice looks at: the CPUs this process may use, those of them where another process's
// thread is runnable (see WaitPolicyStart.cpp), and the compute threads the run will start.
struct StartupLoad {
    int mAllowedCpus = 1;
    int mBusyAllowedCpus = 0;
    int mThreads = 1;
};

// The wait policy to set at start: "passive", or null to keep libgomp's default. ompWaitPolicy and
// gompSpinCount are the variables as set (or null).
const char* startupWaitPolicy(const char* ompWaitPolicy, const char* gompSpinCount, const StartupLoad& load);

// Set (to "passive") by the start-up choice beside OMP_WAIT_POLICY, so that the tools can tell the user's
// choice from vorn's.
constexpr const char* kChosenWaitsVariable = "VORN_CHOSEN_WAITS";

// The waits in force, from the variables: "OMP_WAIT_POLICY=passive", "GOMP_SPINCOUNT=1000" (both when both
// are set), "sleeping waits (the machine was busy at start)" when vorn chose them, or "bounded spinning
// (libgomp's default)".
std::string waitPolicyText(const char* ompWaitPolicy, const char* gompSpinCount, const char* chosen = nullptr);
// The same for this process's environment.
std::string waitPolicyText();
