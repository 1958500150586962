// Binary-interface widths and calling conventions shared by every library.
//
// The interfaces speak of 32-bit "unsigned long", "unsigned short", "int" and
// "short". On Windows those are the native types (so decorated names match the
// interface); elsewhere "unsigned long" is 64-bit, so it is spelled uint32_t.
#pragma once

#include <cstdint>

#if defined(_WIN32)
typedef unsigned long ulong32;
#else
typedef std::uint32_t ulong32;
#endif
typedef std::uint16_t ushort16;
typedef std::int32_t int32;
typedef std::int16_t short16;

static_assert(sizeof(ulong32) == 4, "ulong32 must be 32 bits");

// Host callbacks use the Windows callback convention on 32-bit Windows.
#if defined(_WIN32) && !defined(_WIN64)
#define PLATFORM_CALLBACK __stdcall
#else
#define PLATFORM_CALLBACK
#endif

// Marks what a deliverable's shared library exports, the one way every
// library does it: a function is marked on its declaration in the public
// header and again on its definition, a class once where it is declared. A C
// interface (Harmel, Tarrow, the dialog presenter) keeps its declarations and
// its definitions inside `extern "C" { ... }` blocks, so a definition that
// drifts from its declaration does not compile. Everything else stays hidden
// (the build uses -fvisibility=hidden). On Windows the macro is empty and each
// DLL's module-definition file (.def) lists its exports. An `extern "C"`
// function without the mark is not an export: it is handed to C code (a
// drive transport, a signal handler).
#if defined(_WIN32)
#define PLATFORM_EXPORT
#else
#define PLATFORM_EXPORT __attribute__((visibility("default")))
#endif

// True when pointers are 4 bytes: the fixed-offset record layouts are checked
// only there.
#define PLATFORM_PTR32 (sizeof(void*) == 4)
