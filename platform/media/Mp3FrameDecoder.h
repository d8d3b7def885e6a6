#pragma once
// Decodes MP3 frames one by one (as the system's MP3 capture filter reads them from the file)
// into 48000 Hz stereo 16-bit PCM. The decoder keeps its state from frame to frame (the bit
// reservoir), so a change of bit rate needs no new set-up.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zenolo {

class Mp3FrameDecoder
{
public:
    Mp3FrameDecoder();
    ~Mp3FrameDecoder();
    Mp3FrameDecoder(const Mp3FrameDecoder &) = delete;
    Mp3FrameDecoder &operator=(const Mp3FrameDecoder &) = delete;

    // How many MP3 decoders the codec library offers (0: MP3 cannot be decoded).
    static int InstalledDecoders();

    bool Open(int channels, int sampleRate);
    bool IsOpen() const;
    // Appends the frame's sound to out. False when the frame could not be decoded (the frame is
    // then skipped; the decoder stays usable).
    bool Decode(const uint8_t *frame, size_t size, std::vector<uint8_t> &out);
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zenolo
