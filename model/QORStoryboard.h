#pragma once
// QORStoryboard: a scene that describes one rendered product: its picture format (frame size
// and rate, aspect ratio, bit rate), print format (resolution, page size) and render format (the
// medium: DVD, web movie, poster, photobook...).
//
// Attributes: `captureFormat` (words of CaptureFormatTokens, or-ed), `frameRate`,
// `frameHeight`, `frameWidth`, `bitRate`, `printDpi`, `printWidth`, `printHeight`,
// `aspectRatio` ("4,3"), `renderTag` (stored), then the scene's. Drops are refused.

#include "model/QORScene.h"

namespace zenolo {

class QORStoryboard : public QORElementClass<QORStoryboard, QORScene>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Storyboard;
    static constexpr const wchar_t *kElementName = L"Storyboard";
    static constexpr std::uint32_t kDefaultRenderFormat = 0x1000; // "PC"

    explicit QORStoryboard(std::wstring_view path = {}) : QORElementClass(path) {}
    QORStoryboard(const QORStoryboard &source, bool deep);
    static bool Probe(std::wstring_view path);

    bool ReadAttribute(const XmlAttribute &attribute) override;
    bool Drop(QORData *) override { return false; }
    bool DropElement(QORElement *) override { return false; }
    AspectRatio GetAspectRatio() const override { return m_aspect; }
    bool BeginPresentation(CRenderEngine *engine) override;
    const Image *LoadClassIcon() override { return ClassIcon(L"STORYBOARD_PALETTE"); }

    // The file a rendered sound track or movie of this storyboard is written to. With
    // deleteExisting an old file there is deleted, only inside the client root.
    virtual std::wstring GetAudioOutputFile(std::uint32_t renderFormat, bool deleteExisting);
    virtual std::wstring GetVideoOutputFile(std::uint32_t renderFormat, bool deleteExisting);

    // Its own render format, else the nearest production's burn format (low 20 bits), else PC.
    std::uint32_t GetRenderFormat() const;
    std::wstring GetRenderFormatName() const;

    int GetPrintDpi() const { return m_printDpi; }
    float GetPrintWidth() const { return m_printWidth; }
    float GetPrintHeight() const { return m_printHeight; }
    int GetBitRate() const { return m_bitRate; }
    int GetFrameWidth() const { return m_frameWidth; }
    int GetFrameHeight() const { return m_frameHeight; }
    float GetFrameRate() const { return m_frameRate; }

private:
    std::wstring OutputFile(std::uint32_t renderFormat, bool deleteExisting, bool audio);

    int m_printDpi = 0;
    float m_printWidth = 0;
    float m_printHeight = 0;
    std::uint32_t m_renderFormat = 0;
    int m_bitRate = 0;
    int m_frameHeight = 0;
    float m_frameRate = 0;
    int m_frameWidth = 0;
    AspectRatio m_aspect;
};

} // namespace zenolo
