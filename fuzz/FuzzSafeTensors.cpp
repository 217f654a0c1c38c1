// The safetensors reader of vorn-model import: any bytes as a model file; every tensor the header accepts
// is read back as floats where it is a float tensor.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "tools/SafeTensors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SafeTensorFile file;
    std::string error;
    if (!file.parse(std::string(reinterpret_cast<const char*>(data), size), "fuzz", &error)) return 0;
    double sum = 0.0;
    for (const auto& entry : file.tensors())
        if (isFloatDtype(entry.second.mDtype))
            for (float v : file.floats(entry.second)) sum += v;
    return sum == 12345.678 ? 1 : 0;  // keeps the reads from being optimised away
}
