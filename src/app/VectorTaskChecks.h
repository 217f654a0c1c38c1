#pragma once
// Start-up checks shared by the two vector tasks.
#include "config/Network.h"

// A sample row is one vector of the input layer's channel count: the input layer must be 1 x 1 in height and
// width, or the rows would not fill its tensor. Fatal with a message otherwise.
void checkVectorInput(const Network* network, NetType netType);
