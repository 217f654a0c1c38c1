#pragma once
// PNG encoding of 8-bit RGB pixels (stb_image_write), for the files the tools write.
#include <string>

// rgb: height x width x 3 bytes, row-major, interleaved red, green, blue. false when it cannot be encoded.
bool encodePngRgb(const unsigned char* rgb, int width, int height, std::string* png);
