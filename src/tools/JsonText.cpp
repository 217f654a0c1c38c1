/*
 * Parses JSON text into a tree of JsonValue by recursive descent, with one function per kind of
 * value and a single read position that they all advance. Each function returns false on failure,
 * and the callers pass that up without touching the recorded reason and offset, so the message
 * names the first fault. parseJson runs the parser over the whole text; member and asInteger then
 * read the finished tree.
 */
#include "tools/JsonText.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Bounds the recursion of parseValue through parseObject and parseArray. The outermost value has
// depth 0, so 65 arrays inside one another still parse, and a value inside the innermost fails.
constexpr int kMaxDepth = 64;

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : mText(text) {}

    bool parseDocument(JsonValue* value, std::string* error) {
        // The comma operator skips trailing white space before the end test, so "1 \n" is accepted
        // and "1 2" fails at the 2.
        bool ok = parseValue(value, 0) && (skipSpace(), mPos == mText.size() || fail("text after the value"));
        if (!ok) *error = "offset " + std::to_string(mFailAt) + ": " + mWhy;
        return ok;
    }

private:
    // Returns false so that callers can write return fail(...). The offset is taken from mPos at
    // the call, so a caller that wants another place reported moves mPos first.
    bool fail(const char* why) {
        mWhy = why;
        mFailAt = mPos;
        return false;
    }

    void skipSpace() {
        while (mPos < mText.size() &&
               (mText[mPos] == ' ' || mText[mPos] == '\t' || mText[mPos] == '\n' || mText[mPos] == '\r'))
            ++mPos;
    }

    bool literal(const char* word) {
        size_t start = mPos;
        for (const char* c = word; *c != '\0'; ++c, ++mPos)
            if (mPos >= mText.size() || mText[mPos] != *c) {
                // Goes back to the word's start, so "nulx" is reported where the word begins and
                // not at the x.
                mPos = start;
                return fail("unknown word");
            }
        return true;
    }

    bool parseValue(JsonValue* value, int depth) {
        if (depth > kMaxDepth) return fail("nested too deeply");
        skipSpace();
        if (mPos >= mText.size()) return fail("unexpected end of the text");
        char c = mText[mPos];
        if (c == '{') return parseObject(value, depth);
        if (c == '[') return parseArray(value, depth);
        if (c == '"') {
            value->mKind = JsonValue::Kind::String;
            return parseString(&value->mText);
        }
        if (c == 't' || c == 'f') {
            value->mKind = JsonValue::Kind::Bool;
            value->mBool = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            value->mKind = JsonValue::Kind::Null;
            return literal("null");
        }
        // Anything else is tried as a number, which is also where a stray character ends up: in
        // "[1,]" the ']' fails here with "expected a value".
        return parseNumber(value);
    }

    // After an element of an object or array: a ',' (*more) or the closing character (the end).
    bool afterElement(char close, const char* why, bool* more) {
        skipSpace();
        if (mPos < mText.size() && (mText[mPos] == ',' || mText[mPos] == close)) {
            *more = mText[mPos++] == ',';
            return true;
        }
        return fail(why);
    }

    bool parseObject(JsonValue* value, int depth) {
        value->mKind = JsonValue::Kind::Object;
        ++mPos;  // '{'
        skipSpace();
        // The empty object is handled ahead of the loop, because the loop demands a member each
        // time round; for the same reason a comma before the '}' is an error. The comma expression
        // steps over the brace and returns true.
        if (mPos < mText.size() && mText[mPos] == '}') return ++mPos, true;
        for (;;) {
            skipSpace();
            if (mPos >= mText.size() || mText[mPos] != '"') return fail("expected a member name");
            std::string name;
            if (!parseString(&name)) return false;
            skipSpace();
            if (mPos >= mText.size() || mText[mPos] != ':') return fail("expected ':'");
            ++mPos;
            // The member is appended first and its value parsed in place. The pointer to it stays
            // valid because the nested call adds only to that value's own vectors, not to this
            // mMembers.
            value->mMembers.emplace_back(std::move(name), JsonValue{});
            if (!parseValue(&value->mMembers.back().second, depth + 1)) return false;
            bool more = false;
            if (!afterElement('}', "expected ',' or '}'", &more)) return false;
            if (!more) return true;
        }
    }

    bool parseArray(JsonValue* value, int depth) {
        value->mKind = JsonValue::Kind::Array;
        ++mPos;  // '['
        skipSpace();
        if (mPos < mText.size() && mText[mPos] == ']') return ++mPos, true;
        for (;;) {
            value->mItems.emplace_back();
            if (!parseValue(&value->mItems.back(), depth + 1)) return false;
            bool more = false;
            if (!afterElement(']', "expected ',' or ']'", &more)) return false;
            if (!more) return true;
        }
    }

    // Encodes a code point in one to four bytes: the lead byte carries the length and the top
    // bits, each following byte six more bits. 0xE9 gives 0xC3 0xA9, and 0x20AC gives 0xE2 0x82
    // 0xAC.
    static void appendUtf8(std::string* out, unsigned code) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (code >> 18));
            *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool parseHex4(unsigned* code) {
        // mPos never exceeds the size here, so the unsigned subtraction cannot wrap.
        if (mText.size() - mPos < 4) return fail("short \\u escape");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            char h = mText[mPos++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<unsigned>(h - 'A' + 10);
            else return fail("bad \\u escape");
        }
        *code = v;
        return true;
    }

    // Expects mPos on the opening quote and leaves it after the closing one. Text is appended to
    // *out without clearing it, so callers pass an empty string.
    bool parseString(std::string* out) {
        ++mPos;  // '"'
        while (mPos < mText.size()) {
            // Unsigned, so that bytes of 0x80 and above (UTF-8 text) do not turn negative and fail
            // the control character test; they are copied unchanged.
            unsigned char c = static_cast<unsigned char>(mText[mPos]);
            if (c == '"') return ++mPos, true;
            if (c < 0x20) return fail("control character in a string");
            if (c != '\\') {
                *out += static_cast<char>(c);
                ++mPos;
                continue;
            }
            // A backslash as the last character leaves the loop and ends as an unterminated
            // string.
            if (++mPos >= mText.size()) break;
            char e = mText[mPos++];
            switch (e) {
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            case '/': *out += '/'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                unsigned code = 0;
                if (!parseHex4(&code)) return false;
                if (code >= 0xD800 && code < 0xDC00 && mText.compare(mPos, 2, "\\u") == 0) {
                    mPos += 2;
                    unsigned low = 0;
                    if (!parseHex4(&low)) return false;
                    if (low < 0xDC00 || low >= 0xE000) return fail("bad surrogate pair");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, code);
                break;
            }
            // Steps back onto the escape letter so that the offset points at it.
            default: --mPos; return fail("unknown escape");
            }
        }
        return fail("unterminated string");
    }

    // Checks the form by hand first, because strtod alone would also take hexadecimal, "inf" and
    // "nan". The text is kept beside the double so that asInteger can read large whole numbers
    // exactly, beyond the 53 bits a double holds.
    bool parseNumber(JsonValue* value) {
        size_t start = mPos;
        auto digits = [&] {
            size_t from = mPos;
            while (mPos < mText.size() && mText[mPos] >= '0' && mText[mPos] <= '9') ++mPos;
            return mPos > from;
        };
        if (mPos < mText.size() && mText[mPos] == '-') ++mPos;
        // Back to the start, so a lone '-' is reported at the sign.
        if (!digits()) return mPos = start, fail("expected a value");
        if (mPos < mText.size() && mText[mPos] == '.') {
            ++mPos;
            if (!digits()) return fail("digits expected after '.'");
        }
        if (mPos < mText.size() && (mText[mPos] == 'e' || mText[mPos] == 'E')) {
            ++mPos;
            if (mPos < mText.size() && (mText[mPos] == '+' || mText[mPos] == '-')) ++mPos;
            if (!digits()) return fail("digits expected in the exponent");
        }
        value->mKind = JsonValue::Kind::Number;
        value->mText = mText.substr(start, mPos - start);
        value->mNumber = strtod(value->mText.c_str(), nullptr);
        return true;
    }

    // A reference, so the text must outlive the parser; parseJson uses the parser within one
    // expression.
    const std::string& mText;
    size_t mPos = 0;
    size_t mFailAt = 0;
    const char* mWhy = "";
};

}  // namespace

const JsonValue* JsonValue::member(const std::string& name) const {
    // A linear search. The pointer leads into mMembers and is valid only while that vector is
    // unchanged; a value that is not an object has no members and gives null.
    for (const auto& m : mMembers)
        if (m.first == name) return &m.second;
    return nullptr;
}

bool JsonValue::asInteger(long long* value) const {
    // Decided by the spelling, not the value: "2.0" and "1e3" are refused although they are whole.
    // On any failure *value is left untouched.
    if (mKind != Kind::Number || mText.find_first_of(".eE") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(mText.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    *value = v;
    return true;
}

// Clears *value first, so an old tree does not mix with the new one. After a failure it holds
// whatever was parsed up to the fault, and *error is written only then.
bool parseJson(const std::string& text, JsonValue* value, std::string* error) {
    *value = JsonValue{};
    return JsonParser(text).parseDocument(value, error);
}
