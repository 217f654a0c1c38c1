/*
 * Draws pseudo-random numbers from a per-thread state that vornSrand replaces and vornRand
 * advances. runSeed only computes a seed, so a caller has to pass it to vornSrand itself.
 */
#include "backend/Random.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "base/Fatal.h"

namespace {
// Same starting state as an unseeded C library generator.
thread_local unsigned int tRandState = 1u;

// Decimal digits only (no sign, no blanks), at most 4294967295.
bool parseSeed(const char* text, unsigned int* seed) {
    if (text[0] == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
    // strtoull sets errno on overflow but does not clear it, so an old ERANGE would refuse a valid
    // seed.
    errno = 0;
    unsigned long long value = strtoull(text, nullptr, 10);
    if (errno == ERANGE || value > 0xFFFFFFFFull) return false;
    *seed = static_cast<unsigned int>(value);
    return true;
}
}  // namespace

void vornSrand(unsigned int seed) { tRandState = seed; }

int vornRand() {
    // From state 1 this gives 2745024, whose bits 16 to 30 make the result 41.
    tRandState = tRandState * 214013u + 2531011u;
    return static_cast<int>((tRandState >> 16) & 0x7FFFu);
}

namespace {
unsigned int gSeedOffset = 0;
}  // namespace

void setRunSeedOffset(unsigned int offset) { gSeedOffset = offset; }

unsigned int runSeed() {
    const char* text = getenv("VORN_SEED");
    if (text == nullptr) return static_cast<unsigned int>(time(nullptr)) + gSeedOffset;
    unsigned int seed = 0;
    if (!parseSeed(text, &seed))
        fatalError("VORN_SEED must be a non-negative integer below 4294967296, it is \"%s\"\n", text);
    return seed + gSeedOffset;
}
