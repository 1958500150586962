// The plug-in's Japanese texts, as code page 932 bytes.
#pragma once

inline constexpr const char kTextVersionInfo[] = "\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93\x8F\xEE\x95\xF1";  // caption of the About dialog
inline constexpr const char kTextAdvancedSettings[] = "\x8D\x82\x93\x78\x82\xC8\x90\xDD\x92\xE8";  // caption of the encoder mode dialog
inline constexpr const char kTextEncodeConditions[] = "\x83\x47\x83\x93\x83\x52\x81\x5B\x83\x68\x8F\xF0\x8C\x8F";  // its group box
inline constexpr const char kTextStandard[] = "\x95\x57\x8F\x80";  // standard
inline constexpr const char kTextQualityFirst[] = "\x89\xB9\x8E\xBF\x97\x44\x90\xE6";  // quality first
inline constexpr const char kTextSpeedFirst[] = "\x91\xAC\x93\x78\x97\x44\x90\xE6";  // speed first
inline constexpr const char kTextCancel[] = "\xB7\xAC\xDD\xBE\xD9";  // cancel (half-width)
inline constexpr const char kTextStereo[] = "\x83\x58\x83\x65\x83\x8C\x83\x49";  // stereo
inline constexpr const char kTextMono[] = "\x83\x82\x83\x6D\x83\x89\x83\x8B";  // mono
