#include "data/VectorSamples.h"

#include <cstdio>
#include <cstdlib>

#include "base/Fatal.h"

bool readListLine(FILE* file, std::string* line) {
    line->clear();
    int c = getc(file);
    if (c == EOF) return false;
    bool cut = false;
    while (c != EOF && c != '\n') {
        // The C string ended at a NUL as well: a line never keeps text after its first CR or NUL.
        if (c == '\r' || c == '\0') cut = true;
        if (!cut) line->push_back(static_cast<char>(c));
        c = getc(file);
    }
    return true;
}

int countListLines(const char* path) {
    FILE* file = fopen(path, "r");
    if (file == nullptr) return 0;
    int count = 0;
    std::string line;
    while (readListLine(file, &line))
        if (!line.empty()) ++count;
    fclose(file);
    return count;
}

namespace {

float* allocFloats(long long count) {
    if (count <= 0) return nullptr;
    return static_cast<float*>(hostAlloc(sizeof(float) * static_cast<size_t>(count)));
}

// Splits at every single space; fills values with the first `needed` fields and returns the number of fields.
int readFields(const std::string& line, int needed, float* values) {
    int fields = 0;
    size_t start = 0;
    std::string field;
    for (;;) {
        size_t end = line.find(' ', start);
        if (fields < needed) {
            field.assign(line, start, end == std::string::npos ? std::string::npos : end - start);
            values[fields] = static_cast<float>(atof(field.c_str()));
        }
        ++fields;
        if (end == std::string::npos || fields >= needed) {
            if (end == std::string::npos) return fields;
            return fields + 1;  // at least one more field follows the last needed one
        }
        start = end + 1;
    }
}

}  // namespace

int readVectorSamples(int inCount, int outCount, float** inputs, float** outputs, std::vector<int>* lineNumbers,
                      const char* path) {
    int n = countListLines(path);
    FILE* file = fopen(path, "r");
    if (file == nullptr) fatalError("file can not access\r\n");
    *inputs = allocFloats(static_cast<long long>(n) * inCount);
    *outputs = allocFloats(static_cast<long long>(n) * outCount);
    if (lineNumbers != nullptr) lineNumbers->clear();

    const int needed = (inCount > 0 ? inCount : 0) + (outCount > 0 ? outCount : 0);
    std::vector<float> values(static_cast<size_t>(needed > 0 ? needed : 1));
    std::string line;
    int sample = 0;
    int lineNumber = 0;
    while (sample < n && readListLine(file, &line)) {
        ++lineNumber;
        if (line.empty()) continue;
        int fields = readFields(line, needed, values.data());
        if (fields < needed)
            fatalError("%s line %d has %d fields, %d are needed (%d inputs and %d targets)\n", path, lineNumber,
                       fields, needed, inCount, outCount);
        for (int i = 0; i < inCount; ++i) (*inputs)[static_cast<long long>(sample) * inCount + i] = values[i];
        for (int j = 0; j < outCount; ++j)
            (*outputs)[static_cast<long long>(sample) * outCount + j] = values[inCount + j];
        if (lineNumbers != nullptr) lineNumbers->push_back(lineNumber);
        ++sample;
    }
    fclose(file);
    return n;
}
