#pragma once
// A detection image with its boxes drawn: each box's outline in its class's colour and the class name with
// the score above it (stb_easy_font's built-in font), written as PNG whole or not at all.
#include <string>
#include <vector>

#include "tools/DetectionScores.h"

// imagePath: the original image (any size); boxes relative to it; names[k - 1] names class k.
bool writeBoxImage(const std::string& path, const std::string& imagePath, const std::vector<DetectedBox>& boxes,
                   const std::vector<std::string>& names, std::string* problem = nullptr);
