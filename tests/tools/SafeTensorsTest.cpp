/*
 * Checks reading safetensors images built in memory and the JSON parser their headers depend on.
 * Small helpers put together a length prefix, a header text and raw data, so that a test controls
 * each part separately. The good images go through parse, then find, then floats. The damaged ones
 * must make parse return false with a message that starts with the given label and says where the
 * damage is. The last test feeds JSON text straight to parseJson, without a file around it.
 */
#include "tools/SafeTensors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/JsonText.h"

namespace {

// Writes the length as eight bytes, lowest first: 1000 is 0x3E8 and becomes E8 03 followed by six
// zero bytes. It takes any number, so a case can announce a length that its header does not have.
std::string lengthPrefix(uint64_t length) {
    std::string bytes;
    for (int k = 0; k < 8; ++k) bytes += static_cast<char>((length >> (8 * k)) & 0xFFu);
    return bytes;
}

// A file of that header text followed by `data`.
std::string fileOf(const std::string& header, const std::string& data) {
    // The prefix counts the header text alone. The data_offsets in the header count from the end
    // of that text, so a longer header does not shift them.
    return lengthPrefix(header.size()) + header + data;
}

// Copies the floats as they lie in memory, four bytes each, so the result is in the byte order of
// the machine running the test.
std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    memcpy(&bytes[0], values.data(), bytes.size());
    return bytes;
}

}  // namespace

// The four ranges follow each other without gaps: 8 + 4 + 2 + 8 = 22 bytes. The F64 therefore
// starts at data offset 14, which is not a multiple of 8. Its empty shape stands for a single
// value. All the values are exact in their formats, so the floats can be compared with ==.
TEST(SafeTensorsTest, ReadsTensorsOfEveryDtypeByName) {
    // F32 [2], F16 [2] (1.0, -2.5), BF16 [1] (0.15625 → 0x3E20), F64 [1].
    std::string data = floatBytes({1.5f, -3.f});
    // The explicit length is needed because the literal starts with a zero byte, which would
    // otherwise end it. Lowest byte first, these are 0x3C00 and 0xC100.
    data += std::string("\x00\x3C\x00\xC1", 4);
    data += std::string("\x20\x3E", 2);
    double d = 0.25;
    data += std::string(reinterpret_cast<const char*>(&d), 8);
    const std::string header = R"({"__metadata__":{"format":"pt"},"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                               R"("h":{"dtype":"F16","shape":[2],"data_offsets":[8,12]},)"
                               R"("b":{"dtype":"BF16","shape":[1,1],"data_offsets":[12,14]},)"
                               R"("d":{"dtype":"F64","shape":[],"data_offsets":[14,22]}})";
    SafeTensorFile file;
    std::string error;
    // ASSERT rather than EXPECT, because the lines below dereference what find returns.
    ASSERT_TRUE(file.parse(fileOf(header, data), "m", &error)) << error;
    // The header has five keys, but __metadata__ is not a tensor and must not be counted.
    EXPECT_EQ(file.tensors().size(), 4u);
    EXPECT_EQ(file.floats(*file.find("a")), (std::vector<float>{1.5f, -3.f}));
    EXPECT_EQ(file.floats(*file.find("h")), (std::vector<float>{1.0f, -2.5f}));
    EXPECT_EQ(file.floats(*file.find("b")), (std::vector<float>{0.15625f}));
    EXPECT_EQ(file.floats(*file.find("d")), (std::vector<float>{0.25f}));
    EXPECT_EQ(file.find("b")->mShape, (std::vector<long long>{1, 1}));
    EXPECT_EQ(file.find("missing"), nullptr);
    EXPECT_TRUE(isFloatDtype("BF16"));
    EXPECT_FALSE(isFloatDtype("I64"));
}

TEST(SafeTensorsTest, IntegerTensorsBesideTheParametersAreAccepted) {
    // A batch counter as frameworks store it: one I64.
    const std::string header = R"({"n":{"dtype":"I64","shape":[],"data_offsets":[0,8]},)"
                               R"("w":{"dtype":"F32","shape":[1],"data_offsets":[8,12]}})";
    SafeTensorFile file;
    std::string error;
    // The counter's eight zero bytes come first, so the weight is read correctly only if its
    // offset 8 is respected.
    ASSERT_TRUE(file.parse(fileOf(header, std::string(8, '\0') + floatBytes({2.f})), "m", &error)) << error;
    EXPECT_EQ(file.find("n")->mDtype, "I64");
    EXPECT_EQ(file.floats(*file.find("w")), (std::vector<float>{2.f}));
}

TEST(SafeTensorsTest, DamagedFilesAreNamedWithTheOffsetOrTensor) {
    // mBytes is a std::string because the images contain zero bytes. mMessage is only the
    // beginning of the expected error.
    struct Case {
        const char* mWhat;
        std::string mBytes;
        const char* mMessage;
    };
    const std::string data = floatBytes({1.f, 2.f, 3.f, 4.f});
    // This header is 57 bytes long, so the data starts at 8 + 57 = 65 and the whole file has 65 +
    // 16 = 81 bytes, the figures in the messages below.
    const std::string good = R"({"w":{"dtype":"F32","shape":[2,2],"data_offsets":[0,16]}})";
    // Two cases aim at 64-bit wraparound. 8 plus the length ~0 wraps to 7, which would seem to lie
    // inside the file, and 4294967296 squared is 2^64, which wraps to 0 elements.
    const Case kCases[] = {
        {"file shorter than the length", std::string("\x05\x00\x00", 3),
         "m: truncated header: the file has 3 bytes, the header length alone takes 8"},
        {"length past the end", lengthPrefix(1000) + good + data,
         "m: the header length 1000 (at offset 0) reaches past the end of the file: the header would end at byte "
         "1008, the file has 81"},
        {"length far past the end", lengthPrefix(~0ull) + good,
         "m: the header length 18446744073709551615 (at offset 0) reaches past the end"},
        {"header cut short", fileOf(good.substr(0, 30), ""), "m: the header (bytes 8 to 38) is not valid JSON: offset 30"},
        {"not an object", fileOf("[1,2]", ""), "m: the header is not a JSON object"},
        {"range past the data", fileOf(R"({"w":{"dtype":"F32","shape":[2,2],"data_offsets":[0,20]}})", data),
         "m: tensor w: data_offsets [0, 20] reach past the end of the data (16 bytes from file offset 65)"},
        {"shape and range disagree", fileOf(R"({"w":{"dtype":"F32","shape":[2,3],"data_offsets":[0,16]}})", data),
         "m: tensor w: shape [2, 3] of F32 does not fit its 16 bytes at data_offsets [0, 16]"},
        {"huge shape", fileOf(R"({"w":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,16]}})", data),
         "m: tensor w: shape [4294967296, 4294967296] of F32 does not fit"},
        {"unknown dtype", fileOf(R"({"w":{"dtype":"Q7","shape":[2],"data_offsets":[0,16]}})", data),
         "m: tensor w: dtype Q7 is not one of the format's"},
        {"integer range too short", fileOf(R"({"w":{"dtype":"I64","shape":[3],"data_offsets":[0,16]}})", data),
         "m: tensor w: shape [3] of I64 does not fit its 16 bytes"},
        {"no offsets", fileOf(R"({"w":{"dtype":"F32","shape":[4]}})", data),
         "m: tensor w: needs \"dtype\" (text), \"shape\" (list) and \"data_offsets\""},
        {"reversed range", fileOf(R"({"w":{"dtype":"F32","shape":[0],"data_offsets":[8,4]}})", data),
         "m: tensor w: data_offsets are not a range"},
        {"negative dimension", fileOf(R"({"w":{"dtype":"F32","shape":[-4],"data_offsets":[0,16]}})", data),
         "m: tensor w: the shape holds something that is not a dimension"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mWhat);
        SafeTensorFile file;
        std::string error;
        EXPECT_FALSE(file.parse(c.mBytes, "m", &error));
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the message is free.
        EXPECT_EQ(error.rfind(c.mMessage, 0), 0u) << error;
    }
}

TEST(SafeTensorsTest, AMissingFileIsNamed) {
    SafeTensorFile file;
    std::string error;
    // Here the path itself takes the place of the label that the other tests hand to parse.
    EXPECT_FALSE(file.open("no/such/model.safetensors", &error));
    EXPECT_EQ(error, "no/such/model.safetensors: can not be opened");
}

TEST(JsonTextTest, ReadsValuesEscapesAndRefusesBrokenText) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(parseJson(R"( {"a": [1, -2.5e1, true, null], "s": "x\"\u00e9\ud83d\ude00", "n": {}} )", &v, &error))
        << error;
    ASSERT_EQ(v.mKind, JsonValue::Kind::Object);
    const JsonValue* a = v.member("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->mItems.size(), 4u);
    long long one = 0;
    EXPECT_TRUE(a->mItems[0].asInteger(&one));
    EXPECT_EQ(one, 1);
    EXPECT_FALSE(a->mItems[1].asInteger(&one));  // not a whole number as written
    EXPECT_DOUBLE_EQ(a->mItems[1].mNumber, -25.0);
    EXPECT_TRUE(a->mItems[2].mBool);
    EXPECT_EQ(a->mItems[3].mKind, JsonValue::Kind::Null);
    EXPECT_EQ(v.member("s")->mText, "x\"\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(v.member("missing"), nullptr);

    // Each text breaks one rule, among them empty input, a trailing comma, text after the value, a
    // number without digits and an unknown escape.
    const char* kBroken[] = {"", "{", "{\"a\" 1}", "[1,]", "\"open", "tru", "{\"a\":1} x", "-", "1.", "\"\\q\""};
    for (const char* text : kBroken) {
        EXPECT_FALSE(parseJson(text, &v, &error)) << text;
        EXPECT_EQ(error.rfind("offset ", 0), 0u) << error;
    }
    std::string deep(200, '[');
    EXPECT_FALSE(parseJson(deep, &v, &error));
    // The brackets are also never closed, so a false return alone would not prove the depth limit;
    // the message does.
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}
