/*
 * Reads the environment afresh on each call; an unset variable gives the default, while a set but
 * unusable value stops the run instead of falling back.
 */
#include "app/ExchangeTimeout.h"

#include <cstdlib>

#include "base/Fatal.h"
#include "config/NumberText.h"

double exchangeTimeoutSeconds() {
    const char* text = getenv("VORN_MPI_TIMEOUT");
    if (text == nullptr) return kDefaultExchangeTimeoutSeconds;
    int seconds = 0;
    if (!parseIntText(text, &seconds) || seconds < 1 || seconds > 86400)
        fatalError("VORN_MPI_TIMEOUT must be a whole number of seconds from 1 to 86400, it is \"%s\"\n", text);
    return seconds;
}
