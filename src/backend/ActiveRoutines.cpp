#include "backend/ActiveRoutines.h"

#include "backend/Launch.h"
#include "backend/kernels/ActiveKernels.h"

namespace {
int activeRows(int count) { return count > 0 ? (count + kActiveRow - 1) / kActiveRow : 0; }
}  // namespace

void activeCompY(float* y, const float* x, int code, int count) {
    launchRows(activeRows(count), kActiveRow, [=] HOST_DEVICE(int r) { activeCompYRowElem(r, y, x, code, count); });
}

void activeCompD(float* dx, const float* dy, const float* y, int code, int count) {
    launchRows(activeRows(count), kActiveRow,
               [=] HOST_DEVICE(int r) { activeCompDRowElem(r, dx, dy, y, code, count); });
}
