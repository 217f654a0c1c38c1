/*
 * Parses a whole text as one int or float and writes the result only on success, so a failed call
 * leaves the caller's value alone.
 */
#include "config/NumberText.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

const char* skipSpace(const char* p) {
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

}  // namespace

bool parseIntText(const char* text, int* value) {
    if (text == nullptr) return false;
    const char* p = skipSpace(text);
    const char* digits = p + (*p == '+' || *p == '-');
    // strtoll would turn "abc" into 0, so a digit must follow the optional sign.
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse good
    // input.
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX || *skipSpace(end) != '\0') return false;
    *value = static_cast<int>(v);
    return true;
}

bool parseFloatText(const char* text, float* value) {
    if (text == nullptr) return false;
    const char* p = skipSpace(text);
    if (*p == '\0') return false;
    char* end = nullptr;
    double v = std::strtod(p, &end);
    if (end == p || *skipSpace(end) != '\0') return false;
    // strtod accepts "inf" and "nan"; 1e39 is a finite double but exceeds FLT_MAX.
    if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) return false;
    *value = static_cast<float>(v);
    return true;
}
