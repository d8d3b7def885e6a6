#pragma once
// Set-up of the style element tests: the element classes registered, and (on request) stand-in
// render node classes under the names the elements make their nodes by, so that timing and
// presentation can be checked without a graphics device. The stand-ins answer the media
// operations with fixed lengths.

#include "tests/model/MediaFixture.h"

#include "model/QORElement.h"
#include "render/CEffect.h"
#include "render/CSubgraph.h"
#include "render/MediaNodeOps.h"
#include "render/RenderClasses.h"

#include <string>

namespace zenolo::test {

class StandInNode : public CSubgraph
{
public:
    StandInNode() = default;
    StandInNode(const StandInNode &source) : CSubgraph(source) {}
    std::unique_ptr<CSubgraph> Clone() const override
    {
        return std::make_unique<StandInNode>(*this);
    }
    HRESULT Render(int, int, int) override { return S_OK; }
    void SetSourceDuration(int ms) { m_sourceDuration = ms; }
};

// A video node whose every clip lasts kClipMs.
class StandInVideoNode : public StandInNode, public IVideoClipProbe
{
public:
    static constexpr int kClipMs = 4000;
    std::unique_ptr<CSubgraph> Clone() const override
    {
        return std::make_unique<StandInVideoNode>(*this);
    }
    HRESULT SetVideoParameters(std::wstring_view path) override
    {
        probed = std::wstring(path);
        SetSourceDuration(kClipMs);
        return S_OK;
    }
    std::wstring probed;
};

// An audio node whose every file lasts kSoundMs.
class StandInAudioNode : public StandInNode, public IAudioFileDuration
{
public:
    static constexpr int kSoundMs = 30000;
    std::unique_ptr<CSubgraph> Clone() const override
    {
        return std::make_unique<StandInAudioNode>(*this);
    }
    HRESULT GetFileDuration(std::wstring_view path) override
    {
        if (path.empty())
            return E_FAIL;
        SetSourceDuration(kSoundMs);
        return S_OK;
    }
};

class StandInTextNode : public StandInNode, public ITextNodeText
{
public:
    std::unique_ptr<CSubgraph> Clone() const override
    {
        return std::make_unique<StandInTextNode>(*this);
    }
    void SetText(std::wstring_view value) override { text = std::wstring(value); }
    std::wstring text;
};

class ElementFixture : public MediaFixture
{
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        QORElement::ClassInitialize();
    }
    void TearDown() override
    {
        QORElement::ClassTerminate();
        CSubgraph::ClassTerminate();
        CEffect::ClassTerminate();
        MediaFixture::TearDown();
    }

    // The stand-in node classes, and the effect classes, registered as the render classes'
    // start would register the real ones.
    void RegisterNodes()
    {
        CSubgraph::RegisterNames();
        CSubgraph::RegisterClass(SUBGRAPH_TYPE_AUDIO, L"AudioSubgraph",
                                 [] { return std::unique_ptr<CSubgraph>(new StandInAudioNode); });
        CSubgraph::RegisterClass(SUBGRAPH_TYPE_IMAGE, L"ImageSubgraph",
                                 [] { return std::unique_ptr<CSubgraph>(new StandInNode); });
        CSubgraph::RegisterClass(SUBGRAPH_TYPE_TEXT, L"TextSubgraph",
                                 [] { return std::unique_ptr<CSubgraph>(new StandInTextNode); });
        CSubgraph::RegisterClass(SUBGRAPH_TYPE_VIDEO, L"VideoSubgraph",
                                 [] { return std::unique_ptr<CSubgraph>(new StandInVideoNode); });
        CSubgraph::RegisterClass(SUBGRAPH_TYPE_SCENE, L"SceneSubgraph",
                                 [] { return std::unique_ptr<CSubgraph>(new StandInNode); });
        RegisterEffectClasses();
    }

    // Writes a style document and returns its path in system form.
    std::wstring WriteXml(const std::string &name, const std::string &text)
    {
        WriteFile(dir.file(name), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text);
        return dir.systemPath() + L"\\" + W(name);
    }

    // Reads a document into a new element of the root's class.
    std::unique_ptr<QORElement> Read(const std::string &name, const std::string &text)
    {
        return QORElement::Create(WriteXml(name, text));
    }
};

} // namespace zenolo::test
