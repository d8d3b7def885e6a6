#pragma once
// Pictures of image resources (and picture files) decoded ahead on a thread of their own, while the window's thread
// waits for something else, for a page about to be made: FindImageBitmap then hands out the
// prepared picture instead of decoding it on the window's thread. A picture not prepared yet when
// it is asked for is decoded by the one asking, as without this (it is never waited for). A
// picture file prepared is handed out by LoadSkinBitmap for the same path.

#include <string>
#include <vector>

namespace zenolo {

// Starts decoding the image resources named, then the picture files, on a thread of its own
// (joined when the program ends). A resource or file that is missing or does not decode is left
// to the one asking for it, who reports it as before.
void PrepareImageBitmaps(std::vector<std::wstring> ids, std::vector<std::wstring> files = {});
// Drops the prepared pictures and keeps the ones still being decoded from coming in: from now
// on every picture is decoded when it is asked for. Never waits.
void ForgetPreparedImageBitmaps();
// As ForgetPreparedImageBitmaps, then waits for the threads still decoding: called before what
// they read (the database, the media servers) goes away.
void FinishPreparingImageBitmaps();

} // namespace zenolo
