/*
 * Creates a vertex buffer, refusing counts below 1 or above 1 << 20 (1,048,576).
 */
#include "platform/gfx/GfxVertexBuffer.h"

namespace zenolo {

std::shared_ptr<GfxVertexBuffer> GfxVertexBuffer::Create(int vertexCount)
{
    if (vertexCount <= 0 || vertexCount > (1 << 20))
        return nullptr;
    return std::shared_ptr<GfxVertexBuffer>(new GfxVertexBuffer(vertexCount));
}

} // namespace zenolo
