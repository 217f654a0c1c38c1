#include "backend/ActiveRoutines.h"

#include "backend/Launch.h"
#include "backend/kernels/ActiveKernels.h"

void activeCompY(float* y, const float* x, int code, int count) {
    launchFitted(count, [=] HOST_DEVICE(int i) { activeCompYElem(i, y, x, code); });
}

void activeCompD(float* dx, const float* dy, const float* y, int code, int count) {
    launchFitted(count, [=] HOST_DEVICE(int i) { activeCompDElem(i, dx, dy, y, code); });
}
