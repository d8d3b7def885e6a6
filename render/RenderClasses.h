#pragma once
// The render engine's process-wide state: the start and end of the render classes, the flush of
// the shared caches, and the media-server folder from which effect files, shaders and
// placeholder pictures are read.

#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class CSubgraph;
class Event;

// A new default node of the first registered node class of that element name ("SceneSubgraph",
// "ImageSubgraph", ...), compared without regard to case; null when no such class is registered.
// The style elements make their nodes through it.
std::unique_ptr<CSubgraph> CreateSubgraph(std::wstring_view elementName);

// Starts the render classes: the engine's class check, the node and effect class registries,
// and the MP3 decoding event (manual reset, created set), which it returns.
Event *InitializeRenderClasses();
void RegisterEffectClasses();
void TerminateRenderClasses();
// Frees the image-texture cache, the pixel-shader cache and the shader-texture cache, whatever
// their counts (textures still held by nodes stay alive with them).
void FlushRenderCaches();
Event *GetMp3DecodingEvent();

// An empty path changes nothing; a path containing "MediaServer" sets the folder to the path cut
// right after that word; any other path sets "<server root>\\BaseMediaServer".
void SetMediaServerFolder(std::wstring_view path);
std::wstring GetMediaServerFolder();
// The folder SetMediaServerFolder would set for the path, without setting it ("" for an empty
// path).
std::wstring MediaServerFolderOf(std::wstring_view path);

// True when a name taken from a style (an effect file or shader name) is a plain name: not empty,
// no folder separator, drive colon or "..", so that it cannot reach outside its folder.
bool IsPlainResourceName(std::wstring_view name);

} // namespace zenolo
