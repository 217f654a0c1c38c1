#include "backend/TimeSlice.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long kShortestSliceMicros = 100;

// The kernel's struct sched_attr (its first two versions, 56 bytes): the kernel header's own cannot be
// included beside the C library's <sched.h>.
struct SchedAttr {
    uint32_t mSize;
    uint32_t mPolicy;
    uint64_t mFlags;
    int32_t mNice;
    uint32_t mPriority;
    uint64_t mRuntime;  // nanoseconds; for the fair policies, the slice
    uint64_t mDeadline;
    uint64_t mPeriod;
    uint32_t mUtilMin;
    uint32_t mUtilMax;
};
constexpr uint64_t kResetOnForkFlag = 0x01;

bool readSchedAttr(SchedAttr* attr) {
    memset(attr, 0, sizeof(*attr));
    return syscall(SYS_sched_getattr, 0, attr, sizeof(*attr), 0) == 0;
}

}  // namespace

long requestedTimeSliceMicros(const char* setting) {
    if (setting == nullptr || *setting == '\0') return kShortestSliceMicros;
    char* end = nullptr;
    errno = 0;
    long micros = strtol(setting, &end, 10);
    if (errno != 0 || *end != '\0' || micros < 0) return kShortestSliceMicros;
    return micros;
}

bool requestTimeSlice(long micros) {
    if (micros <= 0) return false;
    SchedAttr attr;
    if (!readSchedAttr(&attr)) return false;
    if (attr.mPolicy != SCHED_OTHER && attr.mPolicy != SCHED_BATCH) return false;
    attr.mSize = sizeof(attr);
    attr.mRuntime = static_cast<uint64_t>(micros) * 1000;
    // The utilisation clamps stay as they are without their flags; the nice value goes back as read.
    attr.mFlags &= kResetOnForkFlag;
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

long currentTimeSliceMicros() {
    SchedAttr attr;
    return readSchedAttr(&attr) ? static_cast<long>(attr.mRuntime / 1000) : -1;
}
