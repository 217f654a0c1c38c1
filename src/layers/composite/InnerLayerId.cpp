/*
 * Hands out consecutive numbers from one global counter, without locking.
 */
#include "layers/composite/InnerLayerId.h"

static int gNextInnerLayerId = 1230000;

int nextInnerLayerId() { return gNextInnerLayerId++; }

void resetInnerLayerIds() { gNextInnerLayerId = 1230000; }
