#pragma once
// PNG files for end-to-end fixtures, and reading them back as the programs' output.
#include <string>
#include <vector>

// rgb: height x width x 3 bytes, row-major, interleaved red, green, blue. false when it cannot be written.
bool writeRgbPng(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb);
// The pixels of an image file as interleaved red, green, blue; empty when it cannot be decoded.
std::vector<unsigned char> readRgbPixels(const std::string& path, int* width, int* height);
