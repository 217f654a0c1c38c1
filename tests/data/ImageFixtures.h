#pragma once
// Tiny image files for the data tests (written with stb_image_write; the definitions live in
// ImageDecodeTest.cpp).
#include <string>
#include <vector>

// pixels: height x width x channels bytes, row-major, interleaved (channels 1 grey, 3 red-green-blue).
void writePng(const std::string& path, int width, int height, int channels, const std::vector<unsigned char>& pixels);
// A width x height RGB image of one colour.
void writeSolidPng(const std::string& path, int width, int height, unsigned char r, unsigned char g, unsigned char b);

// Runs the statement's process in folder dir (death tests: chdir inside the child).
struct ScopedChdir {
    explicit ScopedChdir(const std::string& dir);
    ~ScopedChdir();
    std::string mOld;
};
