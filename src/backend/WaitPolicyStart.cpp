// The start-up half of the wait policy (backend/WaitPolicy.h), built as the shared library `vornwaits`:
// its constructor runs before libgomp's, which reads the variables, because every program lists this
// library last (the loader starts the libraries it has no order for from the last one listed). Only the C
// and C++ libraries here (and CpuQuota.cpp, built into the same library): nothing this library needs may
// need libgomp.
#include <dirent.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/CpuQuota.h"
#include "backend/HostThreads.h"
#include "backend/WaitPolicy.h"

const char* startupWaitPolicy(const char* ompWaitPolicy, const char* gompSpinCount, const StartupLoad& l) {
    if (ompWaitPolicy != nullptr || gompSpinCount != nullptr || l.mThreads <= 1) return nullptr;
    if (l.mThreads <= l.mAllowedCpus - l.mBusyAllowedCpus) return nullptr;
    bool noCoreCrowded = l.mCrowdedAllowedCpus == 0 && l.mThreads <= l.mAllowedCpus;
    bool everyCoreShared = l.mBusyAllowedCpus >= l.mAllowedCpus;
    // Bound (startupBindsThreads), none of the run's threads shares a core with another one of them.
    return noCoreCrowded && (everyCoreShared || threadsTakeEveryCpuBound(l)) ? kShortSpins : kSleepingWaits;
}

bool startupBindsThreads(const StartupLoad& l, const char* chosenWaits) {
    bool spins = chosenWaits == nullptr || strcmp(chosenWaits, kShortSpins) == 0;
    return spins && threadsTakeEveryCpuBound(l);
}

// Here rather than beside the thread policy (HostThreads.cpp): the start-up choice reads OMP_NUM_THREADS as
// the policy does, before libgomp starts.
int requestedThreadCount(const char* ompNumThreads) {
    if (ompNumThreads == nullptr) return 0;
    const char* p = ompNumThreads;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return 0;  // empty, a sign or text
    errno = 0;
    char* end = nullptr;
    long value = strtol(p, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    if (errno != 0 || (*end != '\0' && *end != ',')) return 0;
    return value >= 1 && value <= kMostThreads ? static_cast<int>(value) : 0;
}

std::string bindingPlaces(const cpu_set_t& allowed, const int* otherThreads) {
    std::string places;
    int firstFree = -1;
    auto add = [&places](int cpu) { places += (places.empty() ? "{" : ",{") + std::to_string(cpu) + "}"; };
    for (int cpu = 0; cpu < CPU_SETSIZE && firstFree < 0; ++cpu)
        if (CPU_ISSET(cpu, &allowed) && otherThreads[cpu] == 0) firstFree = cpu;
    if (firstFree >= 0) add(firstFree);
    for (bool withOtherWork : {true, false})
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed) && cpu != firstFree && (otherThreads[cpu] > 0) == withOtherWork) add(cpu);
    return places;
}

int localProcessCount() {
    for (const char* name : {"OMPI_COMM_WORLD_LOCAL_SIZE", "MPI_LOCALNRANKS"}) {
        const char* value = getenv(name);
        if (value != nullptr && atoi(value) > 0) return atoi(value);
    }
    return 1;
}

namespace {

// The threads the run will start: OMP_NUM_THREADS, else the mask's CPUs within the cgroup's CPU quota (the
// thread policy's count, HostThreads.h, but for mpirun's shares, which never bind).
int startingThreads(const cpu_set_t& allowed) {
    int requested = requestedThreadCount(getenv("OMP_NUM_THREADS"));
    if (requested > 0) return requested;
    int cpus = CPU_COUNT(&allowed);
    int quota = processQuotaCores();
    return quota > 0 && quota < cpus ? quota : cpus;
}

// Counts in `running` (CPU_SETSIZE entries) the threads of other processes runnable now on each CPU: every
// task's state and last CPU, from /proc/<pid>/task/<tid>/stat (the fields after the command name's closing
// parenthesis).
void countRunningTasks(int* running, const char* self) {
    memset(running, 0, sizeof(int) * CPU_SETSIZE);
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return;
    while (dirent* p = readdir(processes)) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9' || strcmp(p->d_name, self) == 0) continue;
        char path[300];
        snprintf(path, sizeof(path), "/proc/%s/task", p->d_name);
        DIR* tasks = opendir(path);
        if (tasks == nullptr) continue;
        while (dirent* t = readdir(tasks)) {
            if (t->d_name[0] < '0' || t->d_name[0] > '9') continue;
            char statPath[600], line[1024];
            snprintf(statPath, sizeof(statPath), "/proc/%s/task/%s/stat", p->d_name, t->d_name);
            FILE* f = fopen(statPath, "r");
            if (f == nullptr) continue;
            size_t got = fread(line, 1, sizeof(line) - 1, f);
            fclose(f);
            line[got] = '\0';
            const char* after = strrchr(line, ')');
            if (after == nullptr || after[1] != ' ' || after[2] != 'R') continue;
            // Field 39 (processor) is the 37th after the name.
            const char* field = after + 2;
            for (int k = 0; k < 36 && field != nullptr; ++k) {
                field = strchr(field, ' ');
                if (field != nullptr) ++field;
            }
            int cpu = field != nullptr ? atoi(field) : -1;
            if (cpu >= 0 && cpu < CPU_SETSIZE) ++running[cpu];
        }
        closedir(tasks);
    }
    closedir(processes);
}

// Of the CPUs of `allowed`, those that other work keeps busy (a task runnable in two looks 5 ms apart: one
// look also counts threads that happen to be runnable for an instant) and those it crowds (two or more);
// `seen` (CPU_SETSIZE entries) gets the other threads seen on each CPU.
void lookAtOtherWork(const cpu_set_t& allowed, StartupLoad* l, int* seen) {
    char self[32];
    snprintf(self, sizeof(self), "%d", static_cast<int>(getpid()));
    static int first[CPU_SETSIZE], second[CPU_SETSIZE];
    countRunningTasks(first, self);
    timespec pause = {0, 5000000};
    nanosleep(&pause, nullptr);
    countRunningTasks(second, self);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        seen[cpu] = first[cpu] < second[cpu] ? first[cpu] : second[cpu];
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (seen[cpu] >= 1) ++l->mBusyAllowedCpus;
        if (seen[cpu] >= 2) ++l->mCrowdedAllowedCpus;
    }
}

cpu_set_t gStartMask;
bool gStartMaskKnown = false;

// Calls f(name, value) for each "NAME=value" of a list separated by spaces.
template <typename F>
void forEachAssignment(const char* list, F f) {
    std::string text = list;
    char* copy = &text[0];
    char* rest = nullptr;
    for (char* a = strtok_r(copy, " ", &rest); a != nullptr; a = strtok_r(nullptr, " ", &rest)) {
        char* value = strchr(a, '=');
        if (value == nullptr) continue;
        *value = '\0';
        f(a, value + 1);
    }
}

// A vorn program started by another one inherits the variables that program's choice set, with the record
// of that choice: they are not the user's, so they go, and this process chooses for itself.
void forgetInheritedChoices() {
    for (const char* record : {kChosenWaitsVariable, kChosenBindingVariable}) {
        const char* chosen = getenv(record);
        if (chosen == nullptr) continue;
        forEachAssignment(chosen, [](const char* name, const char* value) {
            const char* now = getenv(name);
            if (now != nullptr && strcmp(now, value) == 0) unsetenv(name);
        });
        unsetenv(record);
    }
}

// Sets the assignments of the list (where the variable is unset) and records the list under `record`.
void makeChoice(const char* assignments, const char* record) {
    forEachAssignment(assignments, [](const char* name, const char* value) { setenv(name, value, 0); });
    setenv(record, assignments, 1);
}

// Null in the programs that do not define it.
extern "C" __attribute__((weak)) const bool vornProgramBindsThreads;

bool programBindsThreads() { return &vornProgramBindsThreads != nullptr && vornProgramBindsThreads; }

bool userPlacesThreads() {
    return getenv("OMP_PROC_BIND") != nullptr || getenv("OMP_PLACES") != nullptr ||
           getenv("GOMP_CPU_AFFINITY") != nullptr;
}

__attribute__((constructor)) void chooseWaitsBeforeOpenMpStarts() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) CPU_SET(0, &allowed);
    gStartMask = allowed;
    gStartMaskKnown = true;
    forgetInheritedChoices();
    if (getenv("OMP_WAIT_POLICY") != nullptr || getenv("GOMP_SPINCOUNT") != nullptr) return;
    StartupLoad l;
    l.mAllowedCpus = CPU_COUNT(&allowed);
    l.mMayBind = programBindsThreads() && !userPlacesThreads() && localProcessCount() <= 1;
    l.mThreads = startingThreads(allowed);
    // Looking at every task costs a few milliseconds: not when the choice is made without it.
    static int otherThreads[CPU_SETSIZE];
    if (l.mThreads > 1 && l.mThreads <= l.mAllowedCpus) lookAtOtherWork(allowed, &l, otherThreads);
    const char* waits = startupWaitPolicy(nullptr, nullptr, l);
    if (waits != nullptr) makeChoice(waits, kChosenWaitsVariable);
    if (startupBindsThreads(l, waits)) {
        std::string binding = std::string(kThreadBinding) + " OMP_PLACES=" + bindingPlaces(allowed, otherThreads);
        makeChoice(binding.c_str(), kChosenBindingVariable);
    }
}

}  // namespace

bool startupCpuMask(cpu_set_t* mask) {
    if (!gStartMaskKnown) return false;
    *mask = gStartMask;
    return true;
}
