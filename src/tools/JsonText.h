#pragma once
// A small reader of JSON text (RFC 8259): objects, arrays, strings with their escapes, numbers, true, false
// and null. Enough for the header of a tensor file; nesting is limited so that hostile text cannot exhaust
// the stack.
#include <string>
#include <utility>
#include <vector>

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind mKind = Kind::Null;
    bool mBool = false;
    double mNumber = 0.0;
    std::string mText;  // a string's value, or a number as written
    std::vector<JsonValue> mItems;                            // an array's elements
    std::vector<std::pair<std::string, JsonValue>> mMembers;  // an object's members in text order

    // The member of that name (the first, should the text repeat it), or null.
    const JsonValue* member(const std::string& name) const;
    // A number written as a whole number (no fraction, no exponent) that fits a long long.
    bool asInteger(long long* value) const;
};

// Parses the whole text; false with the failure and its byte offset in *error ("offset 12: expected ':'").
bool parseJson(const std::string& text, JsonValue* value, std::string* error);
