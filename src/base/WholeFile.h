#pragma once
// Writing a file whole or not at all: the bytes go to "<path>.part", reach the disk (unless the file is a
// picture that a crash may lose: synced false), and the temporary then takes the final name, so a reader
// never sees half a file and an older file of that name stays until the new one is complete.
#include <cstdio>
#include <string>

bool writeWholeFile(const std::string& path, const std::string& bytes, bool synced = true);
// The same for a writer that fills an open stdio file; false when it or any write fails.
bool writeWholeFileWith(const std::string& path, bool (*fill)(FILE* file, const void* context), const void* context,
                        bool synced = true);
