#include "data/VectorSamples.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/Fatal.h"
#include "base/RegularFile.h"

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

FILE* openSampleFile(const char* path) {
    std::string problem;
    FILE* file = openRegularFile(path, &problem);
    if (file == nullptr) {
        // The message stays as it always was; the detail line names the file and what is wrong with it.
        setFatalDetail("the sample file %s %s", path, problem.c_str());
        fatalError("file can not access\r\n");
    }
    return file;
}

int countListLines(const char* path) {
    std::string problem;
    FILE* file = openRegularFile(path, &problem);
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

// The fields of one line. mFields counts them (a line with more than `needed` fields counts needed + 1);
// mBadField is the 1-based number of the first needed field whose value is NaN or infinite as a float
// (0 when there is none) and mBadText its text.
struct LineFields {
    int mFields = 0;
    int mBadField = 0;
    std::string mBadText;
};

// Splits at every single space and fills values with the first `needed` fields.
LineFields readFields(const std::string& line, int needed, float* values) {
    LineFields result;
    size_t start = 0;
    std::string field;
    for (;;) {
        size_t end = line.find(' ', start);
        if (result.mFields < needed) {
            field.assign(line, start, end == std::string::npos ? std::string::npos : end - start);
            // atof reads "nan", "inf" and 1e999 (infinite) as well; a double past the float range narrows to
            // infinity. Any of them would turn every loss of the run into NaN.
            float value = static_cast<float>(atof(field.c_str()));
            values[result.mFields] = value;
            if (!std::isfinite(value) && result.mBadField == 0) {
                result.mBadField = result.mFields + 1;
                result.mBadText = field;
            }
        }
        ++result.mFields;
        if (end == std::string::npos) return result;
        if (result.mFields >= needed) {
            ++result.mFields;  // at least one more field follows the last needed one
            return result;
        }
        start = end + 1;
    }
}

}  // namespace

int readVectorSamples(int inCount, int outCount, float** inputs, float** outputs, std::vector<int>* lineNumbers,
                      const char* path) {
    // Closed on every way out, also when a bad line ends the reading through fatalError's hook.
    std::unique_ptr<FILE, int (*)(FILE*)> opened(openSampleFile(path), fclose);
    FILE* file = opened.get();
    int n = countListLines(path);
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
        LineFields fields = readFields(line, needed, values.data());
        if (fields.mFields < needed)
            fatalError("%s line %d has %d fields, %d are needed (%d inputs and %d targets)\n", path, lineNumber,
                       fields.mFields, needed, inCount, outCount);
        if (fields.mBadField != 0)
            fatalError("%s line %d field %d: \"%s\" is not a finite number\n", path, lineNumber, fields.mBadField,
                       fields.mBadText.c_str());
        for (int i = 0; i < inCount; ++i) (*inputs)[static_cast<long long>(sample) * inCount + i] = values[i];
        for (int j = 0; j < outCount; ++j)
            (*outputs)[static_cast<long long>(sample) * outCount + j] = values[inCount + j];
        if (lineNumbers != nullptr) lineNumbers->push_back(lineNumber);
        ++sample;
    }
    return n;
}
