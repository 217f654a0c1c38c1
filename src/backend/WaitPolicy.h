#pragma once
// How idle OpenMP threads wait. libgomp reads OMP_WAIT_POLICY and GOMP_SPINCOUNT once, when it is loaded,
// before main runs; so the choice is made before that, by a constructor in the small shared library
// `vornwaits` (WaitPolicyStart.cpp, which also defines startupWaitPolicy), listed last on every program's
// link line so that the loader runs it before libgomp's. No restart, and OMP_PROC_BIND / OMP_PLACES keep
// their meaning.
//
// The choice, when the user has set neither variable: libgomp's default, bounded spinning (a thread out of
// work polls 300000 rounds, then sleeps), while the machine has a core free for every compute thread (the
// load average and the threads runnable now, plus the run's threads, within half a core of the machine's
// CPUs); else sleeping waits (OMP_WAIT_POLICY=passive). Measured (bench/TrainerBench, README "Speed"): spinning makes a
// parallel loop on a quiet machine start at once, but on a machine already running more work than it has
// cores the spinning threads take the time the working ones need, and an iteration took 5 to 15 times
// longer than with sleeping waits. The user's setting of either variable always holds.
#include <string>

// The wait policy to set at start: "passive", or null to keep libgomp's default. ompWaitPolicy and
// gompSpinCount are the variables as set (or null); load is the machine's 1-minute load average and
// runnableOthers the threads runnable now besides the starting one; threads the compute threads the run
// will start and onlineCpus the machine's CPUs.
const char* startupWaitPolicy(const char* ompWaitPolicy, const char* gompSpinCount, double load, int runnableOthers,
                              int threads, int onlineCpus);

// Set (to "passive") by the start-up choice beside OMP_WAIT_POLICY, so that the tools can tell the user's
// choice from vorn's.
constexpr const char* kChosenWaitsVariable = "VORN_CHOSEN_WAITS";

// The waits in force, from the variables: "OMP_WAIT_POLICY=passive", "GOMP_SPINCOUNT=1000" (both when both
// are set), "sleeping waits (the machine was busy at start)" when vorn chose them, or "bounded spinning
// (libgomp's default)".
std::string waitPolicyText(const char* ompWaitPolicy, const char* gompSpinCount, const char* chosen = nullptr);
// The same for this process's environment.
std::string waitPolicyText();
