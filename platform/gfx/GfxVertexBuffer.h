#pragma once
// A buffer of GfxVertex kept on the CPU and sent with each draw. Creating and filling one needs
// no context, so nodes may build theirs on a loader thread.

#include "platform/gfx/GfxTypes.h"

#include <memory>
#include <mutex>
#include <vector>

namespace zenolo {

class GfxVertexBuffer
{
public:
    static std::shared_ptr<GfxVertexBuffer> Create(int vertexCount);

    int VertexCount() const { return int(m_vertices.size()); }
    // Direct access; callers serialise through the engine lock as the design does.
    GfxVertex *Lock() { return m_vertices.data(); }
    void Unlock() {}
    const GfxVertex *Data() const { return m_vertices.data(); }

private:
    explicit GfxVertexBuffer(int count)
        : m_vertices(size_t(count))
    {}
    std::vector<GfxVertex> m_vertices;
};

} // namespace zenolo
