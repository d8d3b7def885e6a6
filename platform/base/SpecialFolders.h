#pragma once
// The user's and the machine's well-known folders, in system form, without a trailing separator.
//   UserAppData    $XDG_DATA_HOME, else ~/.local/share
//   CommonAppData  $ZENOLO_COMMON_DATA, else /var/lib
//   ProgramFiles   $ZENOLO_PROGRAM_FILES, else /opt
//   MyPictures     XDG_PICTURES_DIR of the XDG user dirs, else ~/Pictures
//   Desktop        XDG_DESKTOP_DIR of the XDG user dirs, else ~/Desktop
//   Home           $HOME, else the password database
//   Temp           $TMPDIR, else /tmp
// Relative values in the environment are ignored, as the XDG rules ask.

#include <string>

namespace zenolo {

enum class SpecialFolder {
    UserAppData,
    CommonAppData,
    ProgramFiles,
    MyPictures,
    Desktop,
    Home,
    Temp
};

std::wstring GetSpecialFolder(SpecialFolder folder);

} // namespace zenolo
