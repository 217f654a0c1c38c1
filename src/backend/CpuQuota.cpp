/*
 * Works out how many whole cores the process's cgroup CPU quota allows, with 0 meaning no limit at
 * each step. The cgroup text gives the process's path, the mount text tells where that hierarchy
 * is visible, and the directories from that path up to the mount point are then read for quotas.
 * The smallest nonzero value wins, because a parent's quota also binds the groups below it.
 */
#include "backend/CpuQuota.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// A file that can't be opened yields empty text, which the callers treat as no quota.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// Compares whole items, so "cpuacct" or "cpuset" does not pass for "cpu".
bool listHas(const std::string& commaList, const char* name) {
    std::stringstream in(commaList);
    std::string item;
    while (std::getline(in, item, ','))
        if (item == name) return true;
    return false;
}

// One CPU hierarchy: where it is mounted, which of its directories the mount shows at its top, and the
// process's cgroup in it.
struct CpuHierarchy {
    bool mVersion2 = false;
    std::string mRoot, mMountPoint, mPath;
};

// The quota set in one cgroup directory, in cores; 0 for none.
int directoryQuotaCores(const std::string& dir, bool version2) {
    if (version2) {
        std::vector<std::string> max = words(fileText(dir + "/cpu.max"));
        // The file holds quota and period, as in "150000 100000", or "max" in place of the quota.
        // A missing file gives no words and ends here too.
        if (max.size() != 2 || max[0] == "max") return 0;
        return quotaCores(atoll(max[0].c_str()), atoll(max[1].c_str()));
    }
    std::string quota = fileText(dir + "/cpu.cfs_quota_us");
    std::string period = fileText(dir + "/cpu.cfs_period_us");
    if (quota.empty() || period.empty()) return 0;
    // Version 1 writes -1 for an unlimited quota, which quotaCores turns into 0.
    return quotaCores(atoll(quota.c_str()), atoll(period.c_str()));
}

int hierarchyQuotaCores(const CpuHierarchy& h) {
    std::string relative = h.mPath;
    if (h.mRoot != "/" && relative.compare(0, h.mRoot.size(), h.mRoot) == 0) relative = relative.substr(h.mRoot.size());
    else if (h.mRoot != "/") relative.clear();  // the process's cgroup lies outside what the mount shows
    std::string dir = h.mMountPoint + relative;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    int least = 0;
    // From /sys/fs/cgroup/a/b this reads b, then a, then the mount point /sys/fs/cgroup itself
    // before it stops.
    for (;;) {
        int cores = directoryQuotaCores(dir, h.mVersion2);
        if (cores > 0 && (least == 0 || cores < least)) least = cores;
        if (dir.size() <= h.mMountPoint.size()) break;
        size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash < h.mMountPoint.size()) break;
        dir.resize(slash);
        if (dir.size() < h.mMountPoint.size()) dir = h.mMountPoint;
    }
    return least;
}

}  // namespace

int quotaCores(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    // 150000 per 100000 gives 249999 / 100000 = 2, so a started core counts as a whole one.
    long long cores = (quota + period - 1) / period;
    return cores > INT_MAX ? INT_MAX : static_cast<int>(cores);
}

int cgroupQuotaCores(const std::string& mountInfo, const std::string& procCgroup) {
    // cgroup lines: hierarchy:controllers:path ("0::/path" for version 2).
    std::string path2, path1;
    bool has2 = false, has1 = false;
    std::istringstream groups(procCgroup);
    std::string line;
    while (std::getline(groups, line)) {
        size_t a = line.find(':');
        size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        std::string controllers = line.substr(a + 1, b - a - 1);
        // "0::/app" is the version 2 entry; "4:cpu,cpuacct:/app" names the version 1 hierarchy
        // that carries the cpu controller.
        if (line.compare(0, a, "0") == 0 && controllers.empty()) has2 = true, path2 = line.substr(b + 1);
        else if (listHas(controllers, "cpu")) has1 = true, path1 = line.substr(b + 1);
    }
    // mountinfo lines: id parent dev root mountpoint options [tags] - fstype source superoptions.
    int least = 0;
    std::istringstream mounts(mountInfo);
    while (std::getline(mounts, line)) {
        // The number of tags varies from line to line, so the fields behind the dash can only be
        // indexed once the line is split there.
        size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::vector<std::string> before = words(line.substr(0, dash));
        std::vector<std::string> after = words(line.substr(dash + 3));
        if (before.size() < 5 || after.size() < 3) continue;
        CpuHierarchy h;
        h.mRoot = before[3];
        h.mMountPoint = before[4];
        // Other version 1 controllers are mounted with type cgroup as well; only the superoptions
        // tell which mount carries cpu.
        if (after[0] == "cgroup2" && has2) h.mVersion2 = true, h.mPath = path2;
        else if (after[0] == "cgroup" && has1 && listHas(after[2], "cpu")) h.mPath = path1;
        else continue;
        int cores = hierarchyQuotaCores(h);
        if (cores > 0 && (least == 0 || cores < least)) least = cores;
    }
    return least;
}

int processQuotaCores() {
    // Read once: the start-up choice and the thread policy both need it, before and after libgomp starts.
    static const int cores = cgroupQuotaCores(fileText("/proc/self/mountinfo"), fileText("/proc/self/cgroup"));
    return cores;
}
