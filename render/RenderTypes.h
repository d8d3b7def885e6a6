#pragma once
// Numbers shared by the render engine, its nodes and its effects.

#include "platform/gfx/GfxTypes.h"

#include <cstdint>

namespace zenolo {

// State words of the engine and of every node: the low byte is the play state.
constexpr int RENDER_STATE_IDLE = 0x00;
constexpr int RENDER_STATE_PAUSED = 0x01;
constexpr int RENDER_STATE_PLAYING = 0x02;
constexpr int RENDER_STATE_NOT_READY = 0x10; // not initialised / no device
constexpr int RENDER_STATE_READY = 0x20;
constexpr int RENDER_STATE_INITIALIZED = 0x100; // engine: set by Initialize
constexpr int RENDER_STATE_AUDIO_CAPTURE = 0x200;
constexpr int RENDER_STATE_AUDIO_ONLY_CAPTURE = 0x400;
constexpr int RENDER_STATE_PLAY_AT_RATE = 0x800;

// Engine modes.
constexpr int RENDER_MODE_PREVIEW = 0x1;
constexpr int RENDER_MODE_3D = 0x1000;

// Preview modes of the preview engine.
constexpr int PREVIEW_MODE_MOVIE = 0x1000;
constexpr int PREVIEW_MODE_POSTER = 0x40000;
constexpr int PREVIEW_MODE_BOOK = 0x80000;

// Reasons of CSubgraph::Uninitialize.
constexpr int UNINIT_DETACH = 16;    // the node leaves its device
constexpr int UNINIT_RESOURCES = 32; // resources released, engine and device kept

// A node's result bit: a child is still busy with a seek or step.
constexpr int RENDER_RESULT_BUSY = 0x10000000;

// Time units of GetStart / GetEnd.
constexpr int TIME_RELATIVE = 0;
constexpr int TIME_ABSOLUTE_MS = 1;
constexpr int TIME_RAW = 2;

// Node settings.
constexpr uint32_t SETTING_OPTIMIZE = 0x1;
constexpr uint32_t SETTING_LOOP = 0x2;
constexpr uint32_t SETTING_MUTE_AUDIO = 0x4;
constexpr uint32_t SETTING_PLACEHOLDER = 0x10;
constexpr uint32_t SETTING_CHAPTER = 0x20;
constexpr uint32_t SETTING_STOCK_MEDIA = 0x40;
constexpr uint32_t SETTING_TIME_TRANSPARENT = 0x80;
constexpr uint32_t SETTING_WORD_WRAP = 0x100;
constexpr uint32_t SETTING_BOUNDED_WRAP = 0x200;
constexpr uint32_t SETTING_SEQUENCE = 0x400;
constexpr uint32_t SETTING_RENDER_3D = 0x1000;
constexpr uint32_t SETTING_MIPMAPPED = 0x2000; // internal: the image node's texture has mips
constexpr uint32_t SETTING_COMPRESS_TEXTURE = 0x4000;

// Node filters.
constexpr uint32_t FILTER_MIPMAP = 0x10000;
constexpr uint32_t FILTER_BLUR = 0x20000;
constexpr uint32_t FILTER_BLUR_MORE = 0x60000;
constexpr uint32_t FILTER_GRAYSCALE = 0x80000;
constexpr uint32_t FILTER_NTSC_SAFE = 0x100000;
constexpr uint32_t FILTER_GRADIENT = 0x800000;
constexpr uint32_t FILTER_GAUSSIAN_BLUR = 0x1000000;
constexpr uint32_t FILTER_FLICKER = 0x2000000;
constexpr uint32_t FILTER_RED_ENHANCE = 0x4000000;
constexpr uint32_t FILTER_GREENSCREEN = 0x8000000;
constexpr uint32_t FILTER_MOVIE_MASK = 0x10000000;
constexpr uint32_t FILTER_DOUBLE_STRIKE = 0x20000000;
constexpr uint32_t FILTER_SMOOTH_EDGE = 0x40000000;

// Justify and alignment words.
constexpr uint32_t JUSTIFY_VT_FULL = 0x1;
constexpr uint32_t JUSTIFY_VT_NATURAL = 0x2;
constexpr uint32_t JUSTIFY_VT_TOP = 0x4;
constexpr uint32_t JUSTIFY_VT_BOTTOM = 0x8;
constexpr uint32_t JUSTIFY_VT_PHOTO = 0x10;
constexpr uint32_t JUSTIFY_HZ_FULL = 0x100;
constexpr uint32_t JUSTIFY_HZ_NATURAL = 0x200;
constexpr uint32_t JUSTIFY_HZ_LEFT = 0x400;
constexpr uint32_t JUSTIFY_HZ_RIGHT = 0x800;
constexpr uint32_t JUSTIFY_HZ_PHOTO = 0x1000;
constexpr uint32_t JUSTIFY_DT_FULL = 0x10000;
constexpr uint32_t JUSTIFY_DT_FRONT = 0x40000;
constexpr uint32_t JUSTIFY_DT_BACK = 0x80000;
constexpr uint32_t JUSTIFY_NATURAL = JUSTIFY_VT_NATURAL | JUSTIFY_HZ_NATURAL; // 0x202
constexpr uint32_t JUSTIFY_FULL = JUSTIFY_VT_FULL | JUSTIFY_HZ_FULL;          // 0x101
constexpr uint32_t ALIGNMENT_USE_JUSTIFY = 0xffffff;

// Type codes of the render-node family.
constexpr uint32_t SUBGRAPH_TYPE_BASE = 0x40000000;
constexpr uint32_t SUBGRAPH_TYPE_AUDIO = 0x40000002;
constexpr uint32_t SUBGRAPH_TYPE_IMAGE = 0x40000008;
constexpr uint32_t SUBGRAPH_TYPE_TEXT = 0x40000010;
constexpr uint32_t SUBGRAPH_TYPE_VIDEO = 0x40000020;
constexpr uint32_t SUBGRAPH_TYPE_SCENE = 0x40000100;

// Type codes of the effect family.
constexpr uint32_t EFFECT_TYPE_BASE = 0x20000000;
constexpr uint32_t EFFECT_TYPE_SIZE = 0x20000001;
constexpr uint32_t EFFECT_TYPE_ZOOM = 0x20000002;
constexpr uint32_t EFFECT_TYPE_MOTION = 0x20000004;
constexpr uint32_t EFFECT_TYPE_ROTATE = 0x20000008;
constexpr uint32_t EFFECT_TYPE_FADE = 0x20000010;
constexpr uint32_t EFFECT_TYPE_FRAME = 0x20000020;
constexpr uint32_t EFFECT_TYPE_SHADOW = 0x20000040;
constexpr uint32_t EFFECT_TYPE_ROLL = 0x20000080;
constexpr uint32_t EFFECT_TYPE_WIPE = 0x20000100;
constexpr uint32_t EFFECT_TYPE_CAMERA = 0x20000200;
constexpr uint32_t EFFECT_TYPE_RENDER = 0x20000800;
constexpr uint32_t EFFECT_TYPE_FILTER = 0x20001000;
constexpr uint32_t EFFECT_TYPE_BLUR = 0x20002000;
// The mask the style elements create effects with.
constexpr uint32_t EFFECT_CREATE_MASK = 0x2fffffff;

// Frames per second times 100.
constexpr int RATE_NTSC = 2997;
constexpr int RATE_PAL = 2500;

} // namespace zenolo
