#pragma once
// Private to the graphics layer: the one EGL display of the process and the share group every
// device context joins, so that textures and programs can move between devices (a texture cache
// outlives a preview). Objects dropped on threads without a current context are queued and
// deleted by the next device that becomes current.

namespace zenolo {

class GfxContextShare
{
public:
    static void QueueTextureDelete(unsigned name);
    static void QueueProgramDelete(unsigned name);
    // With a context current: deletes what was queued.
    static void DrainDeletes();
};

} // namespace zenolo
