// The plug-in's texts: the Japanese ones as code page 932 bytes. They are
// plain macros as well, so the dialog resources of the Windows DLL
// (harmel.rc, compiled with code page 932) carry the very same bytes.
#pragma once

#define HARMEL_TEXT_VERSION_INFO \
    "\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93\x8F\xEE\x95\xF1"                    // caption of the About dialog
#define HARMEL_TEXT_ADVANCED_SETTINGS "\x8D\x82\x93\x78\x82\xC8\x90\xDD\x92\xE8"  // caption of the encoder mode dialog
#define HARMEL_TEXT_ENCODE_CONDITIONS "\x83\x47\x83\x93\x83\x52\x81\x5B\x83\x68\x8F\xF0\x8C\x8F"  // its group box
#define HARMEL_TEXT_STANDARD "\x95\x57\x8F\x80"                                                   // standard
#define HARMEL_TEXT_QUALITY_FIRST "\x89\xB9\x8E\xBF\x97\x44\x90\xE6"                              // quality first
#define HARMEL_TEXT_SPEED_FIRST "\x91\xAC\x93\x78\x97\x44\x90\xE6"                                // speed first
#define HARMEL_TEXT_CANCEL "\xB7\xAC\xDD\xBE\xD9"                                                 // cancel (half-width)
#define HARMEL_TEXT_OK "OK"

// The four lines of the About dialog.
#define HARMEL_TEXT_ABOUT_TITLE "TwinVQ extension for DUNAVELT hosts, version 1.1"
#define HARMEL_TEXT_ABOUT_COPYRIGHT "Copyright (C) DUNAVELT. All rights reserved."
#define HARMEL_TEXT_ABOUT_CODEC_USE "Parts of this extension use the TwinVQ decoder and encoder library."
#define HARMEL_TEXT_ABOUT_CODEC_COPYRIGHT "TwinVQ decoder and encoder library: copyright (C) its makers."

// Dialog template and control ids.
#define HARMEL_IDD_ABOUT 5000
#define HARMEL_IDD_ENCODE_MODE 5001
#define HARMEL_IDC_STANDARD 5001
#define HARMEL_IDC_QUALITY 5002
#define HARMEL_IDC_SPEED 5003
#define HARMEL_IDC_OK 1
#define HARMEL_IDC_CANCEL 2

#ifndef RC_INVOKED
namespace harmel {

inline constexpr const char kTextVersionInfo[] = HARMEL_TEXT_VERSION_INFO;
inline constexpr const char kTextAdvancedSettings[] = HARMEL_TEXT_ADVANCED_SETTINGS;
inline constexpr const char kTextEncodeConditions[] = HARMEL_TEXT_ENCODE_CONDITIONS;
inline constexpr const char kTextStandard[] = HARMEL_TEXT_STANDARD;
inline constexpr const char kTextQualityFirst[] = HARMEL_TEXT_QUALITY_FIRST;
inline constexpr const char kTextSpeedFirst[] = HARMEL_TEXT_SPEED_FIRST;
inline constexpr const char kTextCancel[] = HARMEL_TEXT_CANCEL;
inline constexpr const char kTextStereo[] = "\x83\x58\x83\x65\x83\x8C\x83\x49";  // stereo
inline constexpr const char kTextMono[] = "\x83\x82\x83\x6D\x83\x89\x83\x8B";    // mono

}  // namespace harmel
#endif
