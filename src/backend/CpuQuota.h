#pragma once
// The CPU quota of the process's cgroup, in whole cores. Built into the wait-policy library (vornwaits,
// WaitPolicy.h), whose start-up choice needs the run's thread count before libgomp starts, and used by
// the thread policy (HostThreads.h).
#include <string>

// Cores a CPU quota of `quota` microseconds per `period` grants, rounded up; 0 for no quota (quota < 0 or
// period <= 0).
int quotaCores(long long quota, long long period);

// The smallest CPU quota (in whole cores, rounded up) on the path from the process's cgroup up to the root
// of its CPU hierarchy, cgroup v2 (cpu.max) or v1 (cpu.cfs_quota_us, cpu.cfs_period_us); 0 when none is set.
// The texts are /proc/self/mountinfo and /proc/self/cgroup; the quota files are read where they point.
int cgroupQuotaCores(const std::string& mountInfo, const std::string& procCgroup);

// The quota of this process's cgroup (cgroupQuotaCores of /proc/self/mountinfo and /proc/self/cgroup), read
// the first time it is asked for.
int processQuotaCores();
