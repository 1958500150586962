// <windows.h> for the Win32 backends and Windows hosts, included BEFORE this
// layer's own headers. Those headers define a few names that windows.h also
// defines (RECT, WS_CHILD, WS_VISIBLE, and the PostMessage/SendMessage
// macros that would rename CWnd's members): the system's RECT is taken in
// under the name SystemRect and the macros are dropped, so both can be used in one
// file. The values of the window styles are the same. Define
// PLATFORM_WITH_MMSYSTEM first to have <mmsystem.h> as well, and
// PLATFORM_WITH_SHELL for COM and the shell's interfaces (<objbase.h>,
// <shlobj.h>).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define RECT SystemRect
#include <windows.h>
#if defined(PLATFORM_WITH_MMSYSTEM)
#include <mmsystem.h>
#endif
#if defined(PLATFORM_WITH_SHELL)
#include <objbase.h>
#include <shlobj.h>
#endif
#undef RECT
#undef WS_CHILD
#undef WS_VISIBLE
#undef PostMessage
#undef SendMessage
