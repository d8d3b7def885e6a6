#pragma once
// Pictures of the pages for a person to look at: with ZENOLO_SHOT_DIR set (a run under Xvfb or
// offscreen), a test saves the window as "<dir>/<name>.png". Without it nothing is written.

#include "platform/ui/Window.h"

#include <QImage>
#include <QString>

#include <cstdlib>
#include <string>

namespace zenolo::test {

inline void SaveShot(const Window &window, const std::string &name)
{
    const char *folder = std::getenv("ZENOLO_SHOT_DIR");
    if (!folder || !*folder)
        return;
    Bitmap picture = window.Snapshot();
    if (!picture.IsNull())
        picture.image().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

} // namespace zenolo::test
