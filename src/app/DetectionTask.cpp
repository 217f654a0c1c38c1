#include "app/TaskRunners.h"
#include "base/Fatal.h"

// This build has no driver for the task yet.
void runDetectionTask(Network*, const char*) { fatalError("netType 3 (object detection) is not available in this build\n"); }
