#include "tools/TimeCommand.h"

int main(int argc, char** argv) { return runTimeCommand(argc, argv); }
