#pragma once
// CSceneSubgraph: the container node of the render tree. Every scene, storyboard, presentation,
// menu and navigator element owns one; the media nodes of the elements below it are its
// children. A scene has its own time base (its start shows the children's time inTime), may loop
// its window, starts its children when it becomes active and lets them go when they end. A
// navigator's scene (setting 0x10) draws a faint white placeholder under its children.
//
// Attributes besides the base's (SetAttribute):
//   inTime   seconds; the children's time the scene's start shows
//   outTime  seconds; stored and copied only

#include "render/CSubgraphClass.h"

namespace zenolo {

class CImageSubgraph;

class CSceneSubgraph : public CSubgraphClass<CSceneSubgraph>
{
public:
    static constexpr uint32_t kTypeCode = SUBGRAPH_TYPE_SCENE;
    static constexpr const wchar_t *kElementName = L"SceneSubgraph";

    CSceneSubgraph();
    // No placeholder; inTime and outTime copied.
    CSceneSubgraph(const CSceneSubgraph &source);
    ~CSceneSubgraph() override;

    std::shared_ptr<GfxTexture> ApplyEffects(CSubgraph *node, std::shared_ptr<GfxTexture> texture,
                                             GfxMatrix *transforms, int transformCount,
                                             GfxVertex *vertices, int vertexCount, int time,
                                             int width, int height) override;
    HRESULT Initialize(CRenderEngine *engine, GfxDevice *device) override;
    HRESULT Render(int time, int width, int height) override;
    HRESULT Uninitialize(int reason) override;
    int Seek(int time) override;
    int Step(int time, int frames) override;
    bool SetAttribute(XmlAttribute *attribute) override;

    int GetInTime() const { return m_inTime; }
    int GetOutTime() const { return m_outTime; }
    void SetInTime(int ms) { m_inTime = ms; }
    CImageSubgraph *GetPlaceholder() const { return m_placeholder.get(); }

    // The time a looping scene shows at t (past its end): folded back into (start, end], so the
    // end itself stays inside the window and a nested loop starts again. Without a window
    // (end <= start) t is returned unchanged.
    static int LoopTime(int t, int start, int end);

private:
    // How long before its start a scene has its pictures decoded.
    static constexpr int kPrefetchLeadMs = 1500;

    std::unique_ptr<CImageSubgraph> m_placeholder;
    int m_inTime = 0;
    bool m_prefetched = false; // since the scene was last shown
    int m_outTime = 0;
};

} // namespace zenolo
