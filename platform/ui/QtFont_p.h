#pragma once
// Private to platform/ui: a font of ours as the Qt font that draws it, the same for painted text
// and for Qt's own controls.

#include "platform/ui/Graphics.h"

#include <QFont>

namespace zenolo::detail {

// The family (Arial when none) with a sans-serif fallback, the points (defaultPoints when none)
// and the bold, italic and underline styles.
QFont ToQFont(const Font &font, double defaultPoints = 10.0);

} // namespace zenolo::detail
