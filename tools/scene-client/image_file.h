// Saving a BGRA frame as an image file a person can open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scene_client {

// Encodes a frame of width x height pixels, 4 bytes per pixel in B, G, R, A order, rows from the
// top without padding, as a PNG (8-bit RGBA, stored deflate blocks: no compressor needed).
std::vector<uint8_t> EncodePng(const uint8_t* bgra, int width, int height);

// Writes EncodePng's bytes to path; false when the frame is empty or the file cannot be written.
bool SavePng(const std::string& path, const uint8_t* bgra, int width, int height);

// Reads back a PNG written by EncodePng (stored blocks only) into BGRA pixels; false for anything
// else. Used to check saved frames byte for byte.
bool DecodeStoredPng(const std::vector<uint8_t>& png, std::vector<uint8_t>& bgra, int& width,
                     int& height);

}  // namespace scene_client
