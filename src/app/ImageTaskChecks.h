#pragma once
// Start-up check shared by the image tasks.
#include "config/Network.h"

// Loaders deliver 3 planes of size x size per sample (size = the input layer's height), so the input
// layer must be 3 x size x size, or a batch would not fill its tensor. Fatal with a message otherwise.
void checkImageInput(const Network* network, NetType netType);
