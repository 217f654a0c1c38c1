#pragma once
// The known name a misspelt one most likely meant, for messages such as "did you mean lambda?".
#include <string>
#include <vector>

// Edit distance (insertions, deletions, substitutions; case ignored) between two names.
int nameDistance(const std::string& a, const std::string& b);

// The known name nearest to `name` when it is close: at most 2 edits and fewer than half the name's length
// (so "lamda" finds "lambda", "xy" finds nothing). Empty when none is close or `name` is itself known. Ties
// go to the name listed first.
std::string nearestName(const std::string& name, const std::vector<std::string>& known);
