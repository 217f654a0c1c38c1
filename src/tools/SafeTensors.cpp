/*
 * Loads a whole safetensors file into memory, checks its header and converts single tensors to
 * float on request. open reads the bytes and hands them to parse, which finds the start of the
 * data, validates each header entry and files it by name. find then looks an entry up, and floats
 * decodes its byte range from the bytes kept in memory. The decoding does no range checks of its
 * own: it relies on those parse made, so a tensor passed to it has to come from the same object's
 * last successful parse.
 */
#include "tools/SafeTensors.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "base/RegularFile.h"
#include "tools/JsonText.h"

namespace {

// Bytes per element of the format's dtypes, 0 for a name it does not have. Files carry integer tensors
// too (batch counters): their ranges are checked, only the float ones are converted.
int dtypeBytes(const std::string& dtype) {
    struct Dtype {
        const char* mName;
        int mBytes;
    };
    static const Dtype kDtypes[] = {{"F64", 8}, {"F32", 4}, {"F16", 2},  {"BF16", 2}, {"I64", 8},
                                    {"U64", 8}, {"I32", 4}, {"U32", 4},  {"I16", 2},  {"U16", 2},
                                    {"I8", 1},  {"U8", 1},  {"BOOL", 1}, {"F8_E4M3", 1}, {"F8_E5M2", 1}};
    for (const Dtype& d : kDtypes)
        if (dtype == d.mName) return d.mBytes;
    return 0;
}

// Widens a 16-bit half to the bits of a 32-bit float. The exponent bias grows from 15 to 127,
// hence the 112 added, and the 10 mantissa bits move up by 13 to the top of the 23. For example
// 0x3C00 has exponent 15, which becomes 127, and yields 1.0.
float halfToFloat(uint16_t h) {
    uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t mantissa = h & 0x3FFu;
    uint32_t bits = 0;
    if (exponent == 0x1F) {
        // Infinity keeps a zero mantissa and NaN a nonzero one, so both survive the conversion and
        // a caller can still detect them.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    } else if (mantissa != 0) {
        // Subnormal: shift until the leading bit is the implicit one.
        int e = -1;
        // Each shift lowers the exponent by one. Mantissa 0x200 needs one shift, leaving e at 0
        // and exponent 112, which is 2^-15, the same as 0x200 * 2^-24. The loop ends because the
        // mantissa is not zero here.
        do {
            ++e;
            mantissa <<= 1;
        } while ((mantissa & 0x400u) == 0);
        bits = sign | ((112u - static_cast<uint32_t>(e)) << 23) | ((mantissa & 0x3FFu) << 13);
    } else {
        bits = sign;
    }
    float f = 0.0f;
    memcpy(&f, &bits, 4);
    return f;
}

std::string offsetText(long long value) { return std::to_string(value); }

// Product of the dimensions, false when one is negative or the product passes the limit.
bool elementCount(const std::vector<long long>& shape, long long limit, long long* count) {
    long long n = 1;
    for (long long d : shape) {
        if (d < 0) return false;
        // Dividing the limit instead of multiplying first keeps n * d from overflowing. A
        // dimension of 0 skips the division and turns the product to 0, but dimensions ahead of it
        // are still held to the limit.
        if (d != 0 && n > limit / d) return false;
        n *= d;
    }
    *count = n;
    return true;
}

}  // namespace

// A scalar's empty shape gives "[]".
std::string shapeText(const std::vector<long long>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

bool SafeTensorFile::open(const std::string& path, std::string* error) {
    // Only a regular file: a FIFO would hold the import and a device never end.
    std::string bytes, problem;
    bool refused = false;
    // When refused is set, the helper's own reason follows the path in the message; otherwise the
    // general wording is used.
    if (!readRegularFile(path, std::numeric_limits<long long>::max(), &bytes, &problem, &refused)) {
        *error = path + (refused ? " " + problem : std::string(": can not be opened"));
        return false;
    }
    return parse(bytes, path, error);
}

bool SafeTensorFile::parse(const std::string& bytes, const std::string& name, std::string* error) {
    // Replaces whatever was loaded before, so pointers from an earlier find no longer hold.
    // Entries accepted ahead of a faulty one stay in the map, which makes it complete only after a
    // true return.
    mBytes = bytes;
    mTensors.clear();
    const long long fileSize = static_cast<long long>(mBytes.size());
    if (fileSize < 8) {
        *error = name + ": truncated header: the file has " + offsetText(fileSize) +
                 " bytes, the header length alone takes 8";
        return false;
    }
    uint64_t headerLength = 0;
    // Starts at the highest byte, since the length is little-endian: bytes 10 01 followed by six
    // zeros give 0x0110, or 272.
    for (int k = 7; k >= 0; --k) headerLength = (headerLength << 8) | static_cast<unsigned char>(mBytes[k]);
    // Compared unsigned and without adding 8 to the length, so a huge value cannot wrap around and
    // pass. Beyond this check the length fits a signed 64-bit number.
    if (headerLength > static_cast<uint64_t>(fileSize - 8)) {
        *error = name + ": the header length " + std::to_string(headerLength) +
                 " (at offset 0) reaches past the end of the file: the header would end at byte " +
                 std::to_string(headerLength + 8) + ", the file has " + offsetText(fileSize);
        return false;
    }
    mDataStart = 8 + static_cast<long long>(headerLength);
    const long long dataSize = fileSize - mDataStart;
    JsonValue header;
    std::string why;
    if (!parseJson(mBytes.substr(8, headerLength), &header, &why)) {
        *error = name + ": the header (bytes 8 to " + offsetText(mDataStart) + ") is not valid JSON: " + why +
                 " of the header";
        return false;
    }
    if (header.mKind != JsonValue::Kind::Object) {
        *error = name + ": the header is not a JSON object";
        return false;
    }
    for (const auto& member : header.mMembers) {
        // This entry describes no tensor and would fail the dtype check below.
        if (member.first == "__metadata__") continue;
        const std::string where = name + ": tensor " + member.first;
        const JsonValue& entry = member.second;
        const JsonValue* dtype = entry.member("dtype");
        const JsonValue* shape = entry.member("shape");
        const JsonValue* offsets = entry.member("data_offsets");
        if (dtype == nullptr || dtype->mKind != JsonValue::Kind::String || shape == nullptr ||
            shape->mKind != JsonValue::Kind::Array || offsets == nullptr ||
            offsets->mKind != JsonValue::Kind::Array || offsets->mItems.size() != 2) {
            *error = where + ": needs \"dtype\" (text), \"shape\" (list) and \"data_offsets\" ([begin, end])";
            return false;
        }
        SafeTensor tensor;
        tensor.mName = member.first;
        tensor.mDtype = dtype->mText;
        for (const JsonValue& d : shape->mItems) {
            long long v = 0;
            if (!d.asInteger(&v) || v < 0) {
                *error = where + ": the shape holds something that is not a dimension";
                return false;
            }
            tensor.mShape.push_back(v);
        }
        // Begin and end may be equal, as they are for a tensor with a dimension of 0.
        if (!offsets->mItems[0].asInteger(&tensor.mBegin) || !offsets->mItems[1].asInteger(&tensor.mEnd) ||
            tensor.mBegin < 0 || tensor.mEnd < tensor.mBegin) {
            *error = where + ": data_offsets are not a range [begin, end] of whole numbers";
            return false;
        }
        if (tensor.mEnd > dataSize) {
            *error = where + ": data_offsets [" + offsetText(tensor.mBegin) + ", " + offsetText(tensor.mEnd) +
                     "] reach past the end of the data (" + offsetText(dataSize) + " bytes from file offset " +
                     offsetText(mDataStart) + ")";
            return false;
        }
        // Has to be nonzero before the division in the size check below.
        const int elementBytes = dtypeBytes(tensor.mDtype);
        if (elementBytes == 0) {
            *error = where + ": dtype " + tensor.mDtype + " is not one of the format's";
            return false;
        }
        long long count = 0;
        // The limit is one element more than the data could hold, which bounds the count so that
        // multiplying it by the element size cannot overflow. The byte range must then match
        // exactly: F32 of shape [2, 3] needs 24 bytes, and an empty shape counts as one element.
        if (!elementCount(tensor.mShape, dataSize / elementBytes + 1, &count) ||
            count * elementBytes != tensor.mEnd - tensor.mBegin) {
            *error = where + ": shape " + shapeText(tensor.mShape) + " of " + tensor.mDtype + " does not fit its " +
                     offsetText(tensor.mEnd - tensor.mBegin) + " bytes at data_offsets [" +
                     offsetText(tensor.mBegin) + ", " + offsetText(tensor.mEnd) + "]";
            return false;
        }
        // If a name arrives twice, the later entry replaces the earlier one.
        mTensors[tensor.mName] = tensor;
    }
    return true;
}

bool isFloatDtype(const std::string& dtype) {
    return dtype == "F32" || dtype == "F16" || dtype == "BF16" || dtype == "F64";
}

// The pointer leads into the map and holds until the next open or parse, or the end of this
// object.
const SafeTensor* SafeTensorFile::find(const std::string& name) const {
    auto it = mTensors.find(name);
    return it == mTensors.end() ? nullptr : &it->second;
}

// Callers check isFloatDtype first: the last branch below takes any dtype not named before it as
// BF16, and a dtype unknown to dtypeBytes would divide by zero.
std::vector<float> SafeTensorFile::floats(const SafeTensor& tensor) const {
    const int elementBytes = dtypeBytes(tensor.mDtype);
    const size_t count = static_cast<size_t>((tensor.mEnd - tensor.mBegin) / elementBytes);
    const char* data = mBytes.data() + mDataStart + tensor.mBegin;
    std::vector<float> values(count);
    // Little-endian data read byte by byte, whatever the host order.
    auto word = [&](size_t i, int bytes) {
        uint64_t v = 0;
        // The F32 bytes 00 00 80 3F become 0x3F800000, which is 1.0.
        for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(data[i * bytes + k]);
        return v;
    };
    for (size_t i = 0; i < count; ++i) {
        if (tensor.mDtype == "F32") {
            uint32_t bits = static_cast<uint32_t>(word(i, 4));
            memcpy(&values[i], &bits, 4);
        } else if (tensor.mDtype == "F64") {
            uint64_t bits = word(i, 8);
            double d = 0.0;
            memcpy(&d, &bits, 8);
            // Narrowing rounds away the digits a float cannot hold.
            values[i] = static_cast<float>(d);
        } else if (tensor.mDtype == "F16") {
            values[i] = halfToFloat(static_cast<uint16_t>(word(i, 2)));
        } else {
            // BF16 is the upper half of an F32, so shifting is the whole conversion: 0x3F80
            // becomes 0x3F800000, again 1.0.
            uint32_t bits = static_cast<uint32_t>(word(i, 2)) << 16;
            memcpy(&values[i], &bits, 4);
        }
    }
    return values;
}
