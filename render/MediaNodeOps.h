#pragma once
// The operations beyond CSubgraph's that the style's media elements call on their render nodes:
// the clip probe of a video node, the text of a text node and the file length of an audio node.
// A node class offers its operation by deriving from the interface as well as from CSubgraph;
// the element finds it with dynamic_cast, so an element whose node class is not registered yet,
// or does not offer the operation, keeps its data and skips the call.

#include "platform/base/Result.h"

#include <string_view>

namespace zenolo {

// The video node: probes a clip (frame rate, size, stream kind) and sets the node's source
// duration in ms; 0 on success.
class IVideoClipProbe
{
public:
    virtual ~IVideoClipProbe() = default;
    virtual HRESULT SetVideoParameters(std::wstring_view path) = 0;
};

// The text node: the text it shows (at most 2048 characters).
class ITextNodeText
{
public:
    virtual ~ITextNodeText() = default;
    virtual void SetText(std::wstring_view text) = 0;
};

// The audio node: measures a sound file and sets the node's source duration in ms; 0 on success,
// E_FAIL for an empty name.
class IAudioFileDuration
{
public:
    virtual ~IAudioFileDuration() = default;
    virtual HRESULT GetFileDuration(std::wstring_view path) = 0;
};

} // namespace zenolo
