#pragma once
// Predicted label images: a map of classes drawn in the colours of the segmentation colour table (class k in
// entry k's colour; a class without an entry black), written as PNG whole or not at all.
#include <string>
#include <vector>

#include "data/ColourEntry.h"

bool writeClassImage(const std::string& path, const float* classes, int height, int width,
                     const std::vector<ColourEntry>& colours, std::string* problem = nullptr);
