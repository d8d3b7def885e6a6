// Saving a read-back surface. Kept apart from the other image functions: only programs that
// draw (and so link the graphics layer) call it.

#include "framework/imaging/Imaging.h"
#include "framework/net/QORMediaServer.h"
#include "platform/gfx/GfxSurface.h"

namespace zenolo {

HRESULT QORMediaServer::SaveSurface(GfxSurface *surface, std::wstring_view path)
{
    if (!surface)
        return E_FAIL;
    const int width = surface->Width();
    const int height = surface->Height();
    // A system-memory surface (the target of a read-back); render targets cannot be locked.
    GfxLockedRect locked = surface->LockRect(true);
    if (!locked)
        return E_FAIL;
    const HRESULT result = SaveSurfacePixels(locked.bits, width, height, locked.pitch, path);
    locked.Unlock();
    return result;
}

} // namespace zenolo
