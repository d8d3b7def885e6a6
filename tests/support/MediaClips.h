#pragma once
// Clips made for a test by Debian's ffmpeg tool, so no media file is committed for the tests.

#include <filesystem>
#include <string>

namespace zenolo::test {

// Runs "ffmpeg -y <arguments> <output>" quietly; true when the file was made.
bool MakeClip(const std::filesystem::path &output, const std::string &arguments);

// Common clips: a solid colour (name as ffmpeg knows it) of w x h at 10 frames per second.
bool MakeColorClip(const std::filesystem::path &output, const std::string &color, int width,
                   int height, double seconds, const std::string &codecArguments);

} // namespace zenolo::test
