#include "backend/HostThreads.h"

#include <omp.h>

int hostThreadCount() { return omp_get_max_threads(); }
