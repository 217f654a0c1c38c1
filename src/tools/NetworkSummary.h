#pragma once
// The network summary: one row per layer (inner layers of groups indented under their group) with ID, type,
// producers, output shape, the floats its weight records hold and the floats its step tensors take; then
// the totals, and the three pools' sizes against what the network takes after building and at the peak of
// one training step on random data (run last, so a pool too small for it is reported by its own message,
// on standard error, after the table).
#include <cstdio>

struct Network;

void printNetworkSummary(FILE* out, Network* network);
