#pragma once
// Strict readings of the numbers a configuration gives: the whole text (white space around it allowed) must
// be the number. atoi and atof read "12abc" as 12 and "abc" as 0; these refuse both.

// A decimal integer with an optional sign that fits an int.
bool parseIntText(const char* text, int* value);
// A real number (as strtod reads it) that is finite once narrowed to float.
bool parseFloatText(const char* text, float* value);
