#include "tools/ModelCommand.h"

int main(int argc, char** argv) { return runModelCommand(argc, argv); }
