#pragma once
// CMP3AudioFilter: the capture filter of an MP3 clip. Instead of taking samples from the clip's
// graph it reads the MP3 file itself, frame by frame, decodes each frame to 48000 Hz stereo
// 16-bit PCM and fills the ring of CAudioFilter on a worker thread, which it starts again
// whenever the ring runs low. The engine pulls from the ring as from any capture filter.
//
// Frames are found by their headers: MPEG-1 Layer III at 32000, 44100 or 48000 Hz; a frame's
// length is its byte rate x 1152 / its sample rate plus its padding byte. A change of bit rate
// changes only the frame length (the decoder keeps its state), so the file is never rewound
// for it.

#include "render/CAudioFilter.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace zenolo {

class Mp3FrameDecoder;

class CMP3AudioFilter : public CAudioFilter
{
public:
    CMP3AudioFilter();
    ~CMP3AudioFilter() override;

    const wchar_t *GetFilterName() const override { return L"ZenoloMP3AudioCaptureFilter"; }

    HRESULT StartMP3Convert(const std::wstring &path);
    HRESULT StartDecodeThread();
    // Appends the last decoded frame's sound to the ring; the bytes stored.
    virtual int StoreDecoded();
    HRESULT PullAudio(int64_t time) override;
    HRESULT ReleaseSourceControl() override;

    // The byte rate of a header's third byte (upper four bits: MPEG-1 Layer III bit rates);
    // indices 0 and 15 give E_FAIL and leave the rate as it was.
    static HRESULT SetByteRate(uint8_t third, int *byteRate);
    static int FrameLength(int byteRate, int sampleRate, bool padding);

    int GetChannels() const { return m_channels; }
    int GetSampleRate() const { return m_sampleRate; }
    int GetByteRate() const { return m_byteRate; }
    int GetFrameLength() const { return m_frameLength; }
    bool IsWorkerRunning() const { return m_running.load(); }
    bool ReachedEnd() const { return m_endOfFile.load(); }
    // Frames decoded since the start (tests count a whole pass through a file with it).
    int64_t FramesDecoded() const { return m_framesDecoded.load(); }
    // Waits for the current worker to end (tests).
    void JoinWorker();

private:
    void Worker();
    void DecodeLoop();
    // Reads the next frame at the file position into m_frame; false at the file's end.
    bool ReadFrame();
    void CloseFile();

    std::wstring m_path;
    std::FILE *m_file = nullptr;
    long m_firstFrame = 0; // file offset of the first frame header
    int m_channels = 2;
    int m_sampleRate = 44100;
    int m_byteRate = 0;
    int m_frameLength = 0;
    std::vector<uint8_t> m_frame;
    std::vector<uint8_t> m_decoded;
    std::unique_ptr<Mp3FrameDecoder> m_decoder;
    std::atomic<bool> m_endOfFile{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::atomic<int64_t> m_framesDecoded{0};
    std::thread m_worker;
    Event m_done{true, true};
};

} // namespace zenolo
