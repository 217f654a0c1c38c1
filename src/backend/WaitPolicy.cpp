#include "backend/WaitPolicy.h"

#include <cstdlib>
#include <cstring>

std::string waitPolicyText(const char* ompWaitPolicy, const char* gompSpinCount, const char* chosen) {
    if (chosen != nullptr && ompWaitPolicy != nullptr && strcmp(chosen, ompWaitPolicy) == 0 && gompSpinCount == nullptr)
        return "sleeping waits (the machine was busy at start)";
    std::string text;
    if (ompWaitPolicy != nullptr) text = std::string("OMP_WAIT_POLICY=") + ompWaitPolicy;
    if (gompSpinCount != nullptr) text += (text.empty() ? "" : ", ") + std::string("GOMP_SPINCOUNT=") + gompSpinCount;
    return text.empty() ? "bounded spinning (libgomp's default)" : text;
}

std::string waitPolicyText() {
    return waitPolicyText(getenv("OMP_WAIT_POLICY"), getenv("GOMP_SPINCOUNT"), getenv(kChosenWaitsVariable));
}
