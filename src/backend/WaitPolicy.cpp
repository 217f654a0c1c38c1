/*
 * Describes the OpenMP wait settings as text, from the two variables and the assignment recorded
 * at start; the version without arguments reads all three from the environment.
 */
#include "backend/WaitPolicy.h"

#include <cstdlib>
#include <cstring>

std::string waitPolicyText(const char* ompWaitPolicy, const char* gompSpinCount, const char* chosen) {
    struct Choice {
        const char *mAssignment, *mText;
    };
    static const Choice kChoices[] = {
            {kSleepingWaits, "sleeping waits (other work crowds the cores at start)"},
            {kShortSpins, "short spins, GOMP_SPINCOUNT=10000 (other work on the cores at start, one thread at most on each)"}};
    std::string text;
    if (ompWaitPolicy != nullptr) text = std::string("OMP_WAIT_POLICY=") + ompWaitPolicy;
    if (gompSpinCount != nullptr) text += (text.empty() ? "" : ", ") + std::string("GOMP_SPINCOUNT=") + gompSpinCount;
    // Both tests are needed: chosen alone would not show that the variables still hold that
    // assignment. With both variables set, the joined text matches neither choice and is returned
    // as it is.
    for (const Choice& c : kChoices)
        if (chosen != nullptr && strcmp(chosen, c.mAssignment) == 0 && text == c.mAssignment) return c.mText;
    return text.empty() ? "bounded spinning (libgomp's default)" : text;
}

std::string waitPolicyText() {
    return waitPolicyText(getenv("OMP_WAIT_POLICY"), getenv("GOMP_SPINCOUNT"), getenv(kChosenWaitsVariable));
}
