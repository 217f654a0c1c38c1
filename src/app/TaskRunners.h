#pragma once
// The task branches of main: each reads its task's samples (the network gives the sizes), runs the task's
// driver and frees what it read. main builds the network before and destroys it after.
struct Network;

void runImageClassifyTask(Network* network);                        // netType 1
void runSegmentationTask(Network* network, const char* confFile);   // netType 2
void runDetectionTask(Network* network, const char* confFile);      // netType 3
void runRegressionTask(Network* network);                           // netType 4
void runVectorClassifyTask(Network* network);                       // netType 5
