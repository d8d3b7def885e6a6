#pragma once
// The weights of the import's scaler and the bilinear sample the texture upload shares. The
// scaler itself is QORMediaServer::ResampleBitmap (framework/QORMediaServer.h): a separable
// two-pass filter, a Mitchell-Netravali cubic when enlarging and a windowed sinc when reducing.

#include <cstdint>

namespace zenolo {

// The enlarging weight: the Mitchell-Netravali cubic with B = C = 1/3, written with the
// six-digit constants stored results were made with.
double MitchellFilter(double x);
// The reducing weight: a sinc windowed by a sinc of half the frequency; 0 outside the radius.
double SincFilter(double x, double radius);
// A filtered channel sum as an output byte: 0 below 0, else the sum plus 0.5 cut to an integer,
// held at 255 (an overshoot never wraps round to a dark value).
std::uint8_t ResampleChannelByte(double sum);
// One 8-bit channel from four neighbours: each row's blend in single precision, then the rows
// blended, cut to an integer and its low 8 bits returned.
std::uint8_t BilinearSample(std::uint8_t topLeft, std::uint8_t topRight, std::uint8_t bottomLeft,
                            std::uint8_t bottomRight, float fx, float oneMinusFx, float fy,
                            float oneMinusFy);

} // namespace zenolo
