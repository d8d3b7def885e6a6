/*
 * Numbers of the program's private window messages, and of the flags some of them carry in wParam.
 * Receivers tell messages apart by number alone, so each new message needs a number not used here.
 */
#pragma once
// The system's private window messages, one numbering for every subsystem.

#include "platform/ui/Message.h"

namespace zenolo {

constexpr UINT WM_PHOTO_COUNT_CHANGED = 0x464;
constexpr UINT WM_INSTALL_TICK = 0x469;
constexpr UINT WM_MEDIA_ELEMENT_CHANGED = 0x46A;
constexpr UINT WM_MEDIA_DRAG_END = 0x46E;
constexpr UINT WM_MEDIA_DROP = 0x46F;
constexpr UINT WM_MEDIA_DROP_LIST = 0x470;
constexpr UINT WM_MEDIA_DRAG_OVER = 0x471;
constexpr UINT WM_MEDIA_REMOVE_ALL = 0x474;
constexpr UINT WM_RENDER_PROGRESS = 0x478;
constexpr UINT WM_MEDIA_GATHERED = 0x47C;
constexpr UINT WM_TRANSFER_DONE = 0x47D;
constexpr UINT WM_RENDER_LOADED = 0x481;
// Posted by the folder and drive watchers: wParam is a ticket to pass to ShellChangePath or
// ShellChangePaths, and lParam is one SHCNE_ event.
constexpr UINT WM_SHELL_CHANGE_NOTIFY = 0x499;
constexpr UINT WM_UPLOAD_PROGRESS = 0x49F;
constexpr UINT WM_DOWNLOAD_PROGRESS = 0x4A0;
constexpr UINT WM_DIRECTX_DOWNLOADED = 0x4A1;
constexpr UINT WM_RENDER_DEVICE_LOST = 0x4A2;
constexpr UINT WM_STARTUP_SHOW_FIRST_STEP = 0x4A3;
constexpr UINT WM_STARTUP_CHECKS = 0x4A4;
constexpr UINT WM_PLAYER_DONE = 0x7E9;

// wParam of WM_RENDER_PROGRESS when a still page is done.
constexpr WPARAM RENDER_PROGRESS_POSTER_DONE = 0x40000;
constexpr WPARAM RENDER_PROGRESS_BOOK_PAGE_DONE = 0x80000;

} // namespace zenolo
