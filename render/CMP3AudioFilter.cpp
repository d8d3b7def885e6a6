#include "render/CMP3AudioFilter.h"

#include "framework/app/ReportError.h"
#include "platform/base/Path.h"
#include "platform/media/Mp3FrameDecoder.h"
#include "render/RenderClasses.h"

#include <cstring>

namespace zenolo {

namespace {

constexpr int kByteRates[15] = {0,     4000,  5000,  6000,  7000,  8000,  10000, 12000,
                                14000, 16000, 20000, 24000, 28000, 32000, 40000};
constexpr int kSampleRates[3] = {44100, 48000, 32000};

// A frame header's first two bytes: 0xFF then the sync bits, MPEG-1 (0x18) and Layer III
// (0x02): 0xFB, or 0xFA when the frame carries a checksum.
bool IsMpeg1Layer3Sync(uint8_t a, uint8_t b)
{
    return a == 0xFF && (b & 0xFE) == 0xFA;
}

} // namespace

CMP3AudioFilter::CMP3AudioFilter() = default;

CMP3AudioFilter::~CMP3AudioFilter()
{
    ReleaseSourceControl();
}

HRESULT CMP3AudioFilter::SetByteRate(uint8_t third, int *byteRate)
{
    const int index = third >> 4;
    if (index == 0 || index == 15 || !byteRate)
        return E_FAIL;
    *byteRate = kByteRates[index];
    return S_OK;
}

int CMP3AudioFilter::FrameLength(int byteRate, int sampleRate, bool padding)
{
    return sampleRate > 0 ? byteRate * 1152 / sampleRate + (padding ? 1 : 0) : 0;
}

HRESULT CMP3AudioFilter::StartMP3Convert(const std::wstring &path)
{
    m_path = path;
    if (Mp3FrameDecoder::InstalledDecoders() == 0)
        return E_FAIL;
    CloseFile();
    m_file = std::fopen(ResolveNativePath(path).c_str(), "rb");
    if (!m_file) {
        ReportError("CMP3AudioFilter::StartMP3Convert", 3, L"Unable to open the audio file %s.",
                    path);
        return E_FAIL;
    }
    // A tag block at the start is skipped by its own size, so its contents are never taken
    // for a frame.
    uint8_t tag[10];
    long offset = 0;
    if (std::fread(tag, 1, 10, m_file) == 10 && std::memcmp(tag, "ID3", 3) == 0)
        offset = 10 + ((tag[6] & 0x7f) << 21 | (tag[7] & 0x7f) << 14 | (tag[8] & 0x7f) << 7 |
                       (tag[9] & 0x7f));
    std::fseek(m_file, offset, SEEK_SET);
    // The first frame header: 0xFF followed by a byte with the three sync bits.
    int a = std::fgetc(m_file);
    for (;;) {
        if (a == EOF) {
            CloseFile();
            return E_FAIL;
        }
        const int b = std::fgetc(m_file);
        if (b == EOF) {
            CloseFile();
            return E_FAIL;
        }
        if (a == 0xFF && (b & 0xE0) == 0xE0) {
            uint8_t rest[2];
            if (std::fread(rest, 1, 2, m_file) != 2) {
                CloseFile();
                return E_FAIL;
            }
            const int version = (b >> 3) & 3, layer = (b >> 1) & 3;
            const int bitIndex = rest[0] >> 4, rateIndex = (rest[0] >> 2) & 3;
            const bool header = version != 1 && layer != 0 && bitIndex != 15 && rateIndex != 3;
            if (header) {
                // The first real header decides: only MPEG-1 Layer III at the three rates.
                if ((b & 0x18) != 0x18 || (b & 0x06) != 0x02 || bitIndex == 0) {
                    CloseFile();
                    return E_FAIL;
                }
                m_firstFrame = std::ftell(m_file) - 4;
                m_sampleRate = kSampleRates[rateIndex];
                SetByteRate(rest[0], &m_byteRate);
                m_channels = rest[1] >= 0xC0 ? 1 : 2;
                m_frameLength = FrameLength(m_byteRate, m_sampleRate, (rest[0] & 0x02) != 0);
                break;
            }
            std::fseek(m_file, -3, SEEK_CUR); // not a header: go on from its second byte
            a = std::fgetc(m_file);
            continue;
        }
        a = b;
    }
    m_decoder = std::make_unique<Mp3FrameDecoder>();
    if (!m_decoder->Open(m_channels, m_sampleRate)) {
        m_decoder.reset();
        CloseFile();
        return E_FAIL;
    }
    AudioFormat format;
    format.formatTag = WAVE_FORMAT_PCM;
    format.channels = 2;
    format.samplesPerSec = 48000;
    format.bitsPerSample = 16;
    format.blockAlign = 4;
    format.avgBytesPerSec = 192000;
    SetUpRing(format);
    std::fseek(m_file, m_firstFrame, SEEK_SET);
    m_endOfFile = false;
    m_lowWater.Reset();
    StartDecodeThread();
    return S_OK;
}

HRESULT CMP3AudioFilter::StartDecodeThread()
{
    // One MP3 decoder at a time in the process.
    if (Event *shared = GetMp3DecodingEvent())
        shared->Wait(5000);
    if (m_running)
        return 0;
    if (m_worker.joinable())
        m_worker.join();
    m_done.Reset();
    m_stop = false;
    m_running = true;
    m_worker = std::thread([this] { Worker(); });
    return 0;
}

void CMP3AudioFilter::Worker()
{
    DecodeLoop();
    m_stop = false;
    m_running = false;
    m_done.Set();
    if (Event *shared = GetMp3DecodingEvent())
        shared->Set();
}

void CMP3AudioFilter::JoinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

bool CMP3AudioFilter::ReadFrame()
{
    uint8_t header[4];
    for (;;) {
        const long at = std::ftell(m_file);
        if (std::fread(header, 1, 4, m_file) != 4)
            return false;
        int byteRate = m_byteRate;
        if (IsMpeg1Layer3Sync(header[0], header[1]) && SUCCEEDED(SetByteRate(header[2], &byteRate)) &&
            ((header[2] >> 2) & 3) != 3) {
            // A new bit rate changes the length of this frame only.
            m_byteRate = byteRate;
            const int rate = kSampleRates[(header[2] >> 2) & 3];
            m_frameLength = FrameLength(m_byteRate, rate, (header[2] & 0x02) != 0);
            m_frame.resize(size_t(m_frameLength));
            std::memcpy(m_frame.data(), header, 4);
            const size_t body = size_t(m_frameLength) - 4;
            return std::fread(m_frame.data() + 4, 1, body, m_file) == body;
        }
        // Lost the frame grid (a tag, damage): look for the next header one byte on.
        std::fseek(m_file, at + 1, SEEK_SET);
    }
}

void CMP3AudioFilter::DecodeLoop()
{
    while (!m_stop) {
        if (!ReadFrame()) {
            if (m_loop) {
                std::fseek(m_file, m_firstFrame, SEEK_SET);
                TrimTrailingSilence();
                continue;
            }
            m_stop = true;
            m_endOfFile = true;
            break;
        }
        m_decoded.clear();
        m_decoder->Decode(m_frame.data(), m_frame.size(), m_decoded);
        ++m_framesDecoded;
        StoreDecoded();
        const int fill = GetFill();
        if (fill > m_highMark)
            m_stop = true; // PullAudio starts a new worker when the ring runs low
        else if (fill > m_lowMark)
            m_lowWater.Set();
    }
}

int CMP3AudioFilter::StoreDecoded()
{
    std::scoped_lock lock(m_ringLock);
    AppendToRing(m_decoded.data(), int(m_decoded.size()));
    return int(m_decoded.size());
}

HRESULT CMP3AudioFilter::PullAudio(int64_t time)
{
    if (GetFill() < m_lowMark && (m_loop || !m_endOfFile) && m_done.IsSet() && m_file)
        StartDecodeThread();
    DeliverDue(time);
    return 0;
}

void CMP3AudioFilter::CloseFile()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

HRESULT CMP3AudioFilter::ReleaseSourceControl()
{
    m_stop = true;
    if (m_worker.joinable())
        m_worker.join();
    m_running = false;
    CloseFile();
    m_decoder.reset();
    return CAudioFilter::ReleaseSourceControl();
}

} // namespace zenolo
