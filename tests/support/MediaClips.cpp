/*
 * Makes test clips by running ffmpeg through the shell with std::system. Success requires both a
 * zero exit status and the output file existing. MakeColorClip builds a lavfi colour source at 10
 * frames per second, with the duration formatted by NumberText.
 */
#include "tests/support/MediaClips.h"

#include "platform/base/Numbers.h"

#include <cstdlib>
#include <sstream>

namespace zenolo::test {

bool MakeClip(const std::filesystem::path &output, const std::string &arguments)
{
    // Creates the output's folder so it exists before ffmpeg writes there.
    std::filesystem::create_directories(output.parent_path());
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments +
                                " '" + output.string() + "'";
    return std::system(command.c_str()) == 0 && std::filesystem::exists(output);
}

bool MakeColorClip(const std::filesystem::path &output, const std::string &color, int width,
                   int height, double seconds, const std::string &codecArguments)
{
    std::ostringstream args;
    // For "red", 64x48 and 1.5 seconds: "-f lavfi -i color=c=red:s=64x48:r=10:d=" with
    // NumberText(1.5) appended, then the codec arguments.
    args << "-f lavfi -i color=c=" << color << ":s=" << width << "x" << height
         << ":r=10:d=" << NumberText(seconds) << " " << codecArguments;
    return MakeClip(output, args.str());
}

} // namespace zenolo::test
