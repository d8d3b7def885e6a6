/*
 * The plain file element's probe: a non-empty path qualifies when FileExists finds its expanded
 * form.
 */
#include "model/QORFile.h"

#include "framework/app/PathRoots.h"
#include "platform/base/FileSystem.h"

namespace zenolo {

bool QORFile::Probe(std::wstring_view path)
{
    return !path.empty() && FileExists(ExpandPath(path));
}

} // namespace zenolo
