#pragma once
// The weights of the import's scaler and the bilinear sample the texture upload shares. The
// scaler itself is QORMediaServer::ResampleBitmap (framework/QORMediaServer.h): a separable
// two-pass filter, a Mitchell-Netravali cubic when enlarging and a windowed sinc when reducing.

#include <cstdint>
#include <functional>

namespace zenolo {

// The enlarging weight: the Mitchell-Netravali cubic with B = C = 1/3, written with the
// six-digit constants stored results were made with.
double MitchellFilter(double x);
// The reducing weight: a sinc windowed by a sinc of half the frequency; 0 outside the radius.
double SincFilter(double x, double radius);
// A filtered channel sum as an output byte: 0 below 0, else the sum plus 0.5 cut to an integer,
// held at 255 (an overshoot never wraps round to a dark value).
std::uint8_t ResampleChannelByte(double sum);
struct ResampleRequest;
// ResampleBitmap's filter over a region of the source: the part that starts at x, y and is
// width x height source pixels large (fractions allowed) is spread over the whole destination.
// A photo decoded at a reduced scale shows the photo in such a region (its last column and row
// are partly padding). The whole source as the region is ResampleBitmap itself.
// sourceRead, when given, is called once the source has been read for the last time and before
// the destination is first written: a caller may let go of the source's memory there, so that a
// large source and the destination are never held at once. Every destination pixel is written
// (it need not be cleared). False when the blocks are unusable or the pass between the two
// passes has no memory (the destination is then not written).
bool ResampleRegion(const ResampleRequest &request, double x, double y, double width,
                    double height, const std::function<void()> &sourceRead = {});
// One 8-bit channel from four neighbours: each row's blend in single precision, then the rows
// blended, cut to an integer and its low 8 bits returned.
std::uint8_t BilinearSample(std::uint8_t topLeft, std::uint8_t topRight, std::uint8_t bottomLeft,
                            std::uint8_t bottomRight, float fx, float oneMinusFx, float fy,
                            float oneMinusFy);

} // namespace zenolo
