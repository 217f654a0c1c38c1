#pragma once
// vorn-time conf.xml [iterations]: the mean time of every layer's forward, backward and update and of the
// whole training step, on random data of the configured shapes.
int runTimeCommand(int argc, char** argv);
