#pragma once
// The photos the benchmarks import: twelve-megapixel JPEGs that look like photos to a codec
// (smooth colour fields, edges and a little grain), the same for a seed on every run. A larger
// grain gives the fine detail of a sharp, edited or scanned photo: a file three to four times as
// large, with as much more for the decoder to read.

#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace zenolo::bench {

inline void GeneratePhoto(const std::filesystem::path &file, unsigned seed, int width = 4000,
                          int height = 3000, int grainAmplitude = 6)
{
    auto image = Image::Create(width, height, PixelFormat::Bgr24);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-grainAmplitude, grainAmplitude);
    const double fx = 0.002 + (seed % 7) * 0.0005, fy = 0.003 + (seed % 5) * 0.0004;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = image->scanLine(y);
        for (int x = 0; x < width; ++x) {
            const double a = std::sin(x * fx + seed) * std::cos(y * fy);
            const bool edge = ((x / 250) + (y / 250)) % 2 == 0;
            const int base = int(128 + 90 * a) + (edge ? 20 : -20);
            for (int c = 0; c < 3; ++c) {
                const int v = base + c * 15 - 15 + grain(random);
                row[3 * x + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    std::string error;
    if (EncodeImageFile(*image, file, "image/jpeg", 90, &error) != ImageStatus::Ok)
        std::fprintf(stderr, "%s\n", error.c_str());
}

} // namespace zenolo::bench
