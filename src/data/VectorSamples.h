#pragma once
// "train.txt" of the vector tasks: one sample per non-empty line, fields separated by single spaces (two
// adjacent spaces delimit an empty field), each field read with atof. A line of any length is read whole; it
// ends at LF, and what follows its first CR is dropped, so CR LF and LF files read alike.
#include <cstdio>
#include <string>
#include <vector>

// Opens a sample file or list for reading: only a regular file (base/RegularFile.h), so a FIFO or a device
// never holds or floods the run. Otherwise "file can not access\r\n" and exit 1; a file that is there but
// no regular file is named on standard error first, with what it is.
FILE* openSampleFile(const char* path);

// The line counter of every list reader: lines that keep some text once cut at their first CR; 0 when the
// file cannot be opened.
int countListLines(const char* path);

// Reads the sample file ("train.txt" of the current folder unless another path is given): inputs n x inCount
// and outputs n x outCount floats, row-major, on the host heap (caller frees both; a product <= 0 gives null).
// "file can not access\r\n" and exit 1 when it cannot be opened; a non-empty line with fewer than
// inCount + outCount fields, or a needed field whose value is NaN or infinite as a float ("nan", "inf", 1e999,
// 1e39), ends the process naming the file and the line (and the field). lineNumbers, when given, receives the
// 1-based file line of every sample.
int readVectorSamples(int inCount, int outCount, float** inputs, float** outputs,
                      std::vector<int>* lineNumbers = nullptr, const char* path = "train.txt");

// The reading rule shared by the counter and the readers: the next line (without its end, cut at its first
// CR) into line; false at the end of the file.
bool readListLine(FILE* file, std::string* line);
