/*
 * Picks a suggestion by measuring the edit distance to each known name and keeping the closest.
 */
#include "base/NearestName.h"

#include <algorithm>
#include <cctype>

int nameDistance(const std::string& a, const std::string& b) {
    // One row of the Wagner-Fischer table at a time.
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= b.size(); ++j) {
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            // Here row[j] is still the previous row's value, row[j - 1] already the new one, and
            // diagonal the overwritten previous value at j - 1.
            const int next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

std::string nearestName(const std::string& name, const std::vector<std::string>& known) {
    std::string best;
    int bestDistance = 3;  // more than 2 edits is not a misspelling any more
    for (const std::string& candidate : known) {
        // Case counts here but not in the distance, so "Lambda" still finds "lambda" at distance
        // 0.
        if (candidate == name) return "";
        const int d = nameDistance(name, candidate);
        // Two edits need a name of five characters or more.
        if (d < bestDistance && 2 * d < static_cast<int>(name.size())) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}
