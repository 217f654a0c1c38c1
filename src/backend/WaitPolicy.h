#pragma once
// How idle OpenMP threads wait. libgomp reads OMP_WAIT_POLICY and GOMP_SPINCOUNT once, when the library is
// loaded, before main runs, and its default spins for a long while before a thread sleeps: on a machine
// shared with other work the spinning threads hold cores that the team's busy threads and the other work
// need, and an iteration can take many times longer. So a program that wants sleeping waits sets the
// variable and starts itself again, once, with the same arguments.

// When the user has set neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT, sets OMP_WAIT_POLICY=passive (idle
// threads sleep at once) and replaces the process by a fresh start of the same program with the same
// arguments. Returns only when nothing needs to change, or when the restart failed (the run then goes on
// with the default waits).
void restartWithPassiveWaits(char** argv);
