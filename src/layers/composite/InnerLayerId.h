#pragma once
// Process-wide numbering of the inner layers of composite layers, in creation order, from 1230000; the
// numbers key their weight records.
int nextInnerLayerId();
void resetInnerLayerIds();  // back to 1230000 (tests that build several networks in one process)
