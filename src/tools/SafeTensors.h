#pragma once
// Reading tensors from a file in the safetensors format: 8 bytes of header length N (unsigned, little-endian),
// N bytes of JSON header, then the raw data. The header maps each tensor name to its dtype, its shape and the
// byte range [begin, end) of its data, counted from the end of the header; "__metadata__" holds free text.
// Every range is checked against its shape and the file before a tensor is read.
#include <map>
#include <string>
#include <vector>

struct SafeTensor {
    std::string mName;
    std::string mDtype;              // "F32", "F16", "BF16", "F64" (read as floats), or another of the format
    std::vector<long long> mShape;
    long long mBegin = 0, mEnd = 0;  // byte range in the data part
};

class SafeTensorFile {
public:
    // Reads the file whole and checks its header; false with a message naming the file and the offset or
    // tensor at fault.
    bool open(const std::string& path, std::string* error);
    // The same for bytes already in memory, named `name` in messages.
    bool parse(const std::string& bytes, const std::string& name, std::string* error);

    const SafeTensor* find(const std::string& name) const;
    const std::map<std::string, SafeTensor>& tensors() const { return mTensors; }
    // The values of a float tensor (isFloatDtype) converted to float, in its row-major order.
    std::vector<float> floats(const SafeTensor& tensor) const;

private:
    std::string mBytes;
    long long mDataStart = 0;
    std::map<std::string, SafeTensor> mTensors;
};

// F32, F16, BF16 and F64: the dtypes floats() converts.
bool isFloatDtype(const std::string& dtype);

// "[64, 3, 7, 7]" for messages.
std::string shapeText(const std::vector<long long>& shape);
