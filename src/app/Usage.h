#pragma once
// The usage banner: eleven framed lines of 82 characters, each ending in "\r\n", then
// "<programName> ifLoadWeight netType confFile\r\n".
void printUsage(const char* programName);
