#pragma once
// How long a process of a run of several waits in an exchange with the others (gradient sums, the loss, the
// weight check after a save, the start and the end) before it asks who is still there, names the processes
// that do not answer and stops every process: VORN_MPI_TIMEOUT seconds, a whole number from 1 to 86400,
// default kDefaultExchangeTimeoutSeconds. A process that is stopped (SIGSTOP) or hangs would otherwise keep
// the others waiting for ever.
constexpr double kDefaultExchangeTimeoutSeconds = 120.0;

// The variable's value, or the default when it is not set; fatal, quoting it, when it is no such number.
double exchangeTimeoutSeconds();
