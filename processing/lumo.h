// Lumo, the processing library: offline edits and effects on PCM WAV files.
//
// A host optionally registers one progress callback, then calls one operation
// export at a time. Every operation reads one or more WAV files, writes new
// ones synchronously on the calling thread and returns a 32-bit result code
// (0 on success; the codes are listed below). Paths are byte strings in the
// host's code page; a path ending in ".lnk" is followed to its target.
// Positions and lengths are sample frames (one sample of every channel);
// 0xFFFFFFFF means "the end" where an operation says so.
//
// The exports are C++ functions at global scope: their linkage names encode
// the parameter types, so the prototypes below are the binary interface and
// must not change.
#pragma once

#include "platform/abi.h"

// The host's progress callback: (stage, percent 0..100, phase text in code
// page 932). Return non-zero to go on, zero to refuse (cancel).
//
// Stages of one operation call, in order:
//   0, 2, 5     opening brackets (percent 0, empty text)
//   7           a phase begins; text "準備中" (preparing), "下調べ中" (a
//               read-only survey pass) or "処理中" (the pass that writes)
//   4           progress: percent of the current work, before each block
//   6, 3, 1     closing brackets; each closing report is made exactly when
//               its opening report (5, 2, 0) was accepted
typedef int(PLATFORM_CALLBACK* ProgressCallBack)(ushort16 stage, ushort16 percent, char* text);

// ---- Result codes ---------------------------------------------------------
inline constexpr ulong32 LUMO_OK = 0;
inline constexpr ulong32 LUMO_CALLBACK_ALREADY_SET = 0x10000;  // registration refused, the first callback stays
inline constexpr ulong32 LUMO_CALLBACK_NONE_TO_CLEAR = 0x10001;
inline constexpr ulong32 LUMO_CANCELLED = 0x10002;  // the callback refused a progress report
inline constexpr ulong32 LUMO_NO_MEMORY = 0x10003;
inline constexpr ulong32 LUMO_RANGE = 0x10004;     // fade or mute range does not fit
inline constexpr ulong32 LUMO_POSITION = 0x10005;  // cross-fade or mix position outside the first input
inline constexpr ulong32 LUMO_CHANNELS_DIFFER = 0x10007;
inline constexpr ulong32 LUMO_RATES_DIFFER = 0x10008;
inline constexpr ulong32 LUMO_BITS_DIFFER = 0x10009;
// A channel count / sample width the operation does not take: type
// conversion (not 1 or 2 channels, not 8 or 16 bits) and the graphic EQ
// (not 2 channels, not 16 bits).
inline constexpr ulong32 LUMO_CONVERT_CHANNELS = 0x1000a;
inline constexpr ulong32 LUMO_CONVERT_BITS = 0x1000b;
inline constexpr ulong32 LUMO_CONVERT_SAME = 0x1000c;
// Type conversion and pitch shift: a rate of 0 (requested, declared by the
// input, or a pitch ratio of 0 or one that truncates the rate to 0), or an
// output longer than a WAV header can declare.
inline constexpr ulong32 LUMO_CONVERT_RATE = 0x1000d;
// 0x11000..0x11007: a stage report was refused (0 2 5 4 7 6 3 1 map to
// 0x11000 0x11001 0x11002 0x11003 0x11004 0x11005 0x11006 0x11007).
inline constexpr ulong32 LUMO_REFUSED_STAGE0 = 0x11000;
inline constexpr ulong32 LUMO_REFUSED_STAGE2 = 0x11001;
inline constexpr ulong32 LUMO_REFUSED_STAGE5 = 0x11002;
inline constexpr ulong32 LUMO_REFUSED_STAGE4 = 0x11003;
inline constexpr ulong32 LUMO_REFUSED_STAGE7 = 0x11004;
inline constexpr ulong32 LUMO_REFUSED_STAGE6 = 0x11005;
inline constexpr ulong32 LUMO_REFUSED_STAGE3 = 0x11006;
inline constexpr ulong32 LUMO_REFUSED_STAGE1 = 0x11007;
// Worker failures with no system error behind them. When the file layer
// captured a Win32 error code, that code is returned instead (2 file not
// found, 5 access denied, 112 disk full, ...).
inline constexpr ulong32 LUMO_OPEN_INPUT = 0x15000;  // opening an input failed (missing, not a PCM WAV file)
inline constexpr ulong32 LUMO_CREATE_OUTPUT =
    0x15001;  // creating the output failed, or the output is one of the inputs
inline constexpr ulong32 LUMO_CLOSE_INPUT = 0x15002;
inline constexpr ulong32 LUMO_CLOSE_OUTPUT = 0x15003;
inline constexpr ulong32 LUMO_SHORT_READ =
    0x15004;  // a range runs past the end of the input, or declared data is missing
inline constexpr ulong32 LUMO_SHORT_WRITE = 0x15005;
inline constexpr ulong32 LUMO_SEEK = 0x15006;

// ---- Library --------------------------------------------------------------

// 0x30000.
PLATFORM_EXPORT ulong32 lumoDLLVersion();

// Registers (non-null, none registered: 0), unregisters (null, one
// registered: 0) or refuses (0x10000 when one is registered; 0x10001 for null
// when none is). To replace a callback, unregister it first.
PLATFORM_EXPORT ulong32 lumoDllRegisterProgressCallBack(ProgressCallBack callback);

// ---- Range edits ------------------------------------------------------------
// Same format in and out; copied frames are bit-identical.

// Removes frames first..last (last 0xFFFFFFFF: the input's last frame).
PLATFORM_EXPORT ulong32 lumoDelete(char* input, char* output, ulong32 first, ulong32 last);
// Keeps only frames first..last (last 0xFFFFFFFF: the input's last frame).
PLATFORM_EXPORT ulong32 lumoExtract(char* input, char* output, ulong32 first, ulong32 last);
// Inserts `count` silent frames before frame `at` (0xFFFFFFFF: after the end).
PLATFORM_EXPORT ulong32 lumoInsertSilence(char* input, char* output, ulong32 at, ulong32 count);
// Silences frames first..last, with exponential ramps of `ramp` frames inside
// both ends of the range (60 dB over the ramp). 0x10004 when the range is
// shorter than two ramps.
PLATFORM_EXPORT ulong32 lumoMute(char* input, char* output, ulong32 first, ulong32 last, ulong32 ramp);

// ---- Fades, cross-fades and mixes ------------------------------------------
// Depths and gains are tenths of a decibel (x stands for the factor
// 10^(x/200); 200 = 20 dB). The output takes the first input's format; the
// two inputs of a cross-fade or mix must share channels, rate and width
// (0x10007, 0x10008, 0x10009).

// Fades `length` frames from `start` down to -depth (linear in dB); the output
// ends with the fade (frames after it are dropped). 0x10004 when start +
// length exceeds the input.
PLATFORM_EXPORT ulong32 lumoFadeOut(char* input, char* output, ulong32 start, ulong32 length, ulong32 depth);
// Starts the output at frame `start` and fades its first `length` frames up
// from -depth; the rest is copied. 0x10004 when length exceeds the input.
PLATFORM_EXPORT ulong32 lumoFadeIn(char* input, char* output, ulong32 start, ulong32 length, ulong32 depth);
// first[0, overlapStart) + an overlap of `length` frames (first from
// overlapStart, second up to overlapEnd; 0xFFFFFFFF: its last frame) with
// raised-cosine fades (each applied only when its flag is non-zero) +
// second[overlapEnd, end). 0x10005 when the overlap does not fit the first.
PLATFORM_EXPORT ulong32 lumoCrossFade(char* first, char* second, char* output, ulong32 overlapStart, ulong32 overlapEnd,
                                      ulong32 length, int fadeOutFirst, int fadeInSecond);
// Adds second (placed at frame `offset` of the first; 0xFFFFFFFF: ignored) to
// first with gains gain1 and gain2, producing frames start..start+length-1 of
// the first's timeline (length 0xFFFFFFFF: to the end of whichever input ends
// last). Frames past an input's end count as silence. 0x10005 when offset or
// start lies outside the first input.
PLATFORM_EXPORT ulong32 lumoMix(char* first, char* second, char* output, ulong32 offset, ulong32 start, int gain1,
                                int gain2, ulong32 length);

// ---- Other operation families -----------------------------------------------
// Each family adds its exports here, in its own block, with the exact
// parameter types of the interface (they are part of the linkage names).

// ---- Gain and level -----------------------------------------------------------
// Same format in and out (8- or 16-bit PCM, any channel count). Samples pushed
// past full scale saturate at the limits, they never wrap. Strength is a
// percent (0 leaves the files as they are, 100 goes the whole way; values
// above 100 count as 100).

// Multiplies every sample by 10^(gain / 200): gain in tenths of a decibel
// (60 = +6.0 dB); the product is truncated toward zero.
PLATFORM_EXPORT ulong32 lumoAdjustGain(char* input, char* output, int gain);
// Brings count files towards the loudest peak among them: file i gets the
// factor Q^(strength/100), Q = the integer quotient loudest peak / its peak.
// Output i is written from input i. 0x10003 when the per-file arrays cannot
// be allocated.
PLATFORM_EXPORT ulong32 lumoLevelAdjust(ushort16 count, char** inputs, char** outputs, ushort16 strength);
// Brings count files towards the target peak 32767 × 10^(target / 200)
// (target in tenths of a decibel): strength 0 moves all files together so the
// loudest reaches the target, 100 brings each file's peak to the target.
PLATFORM_EXPORT ulong32 lumoLevelManualAdjust(ushort16 count, char** inputs, char** outputs, ushort16 strength,
                                              int target);
// Brings count files towards the largest mean power among them, then lowers
// all of them together so that no peak goes past 32767.
PLATFORM_EXPORT ulong32 lumoAdjustPower(ushort16 count, char** inputs, char** outputs, ushort16 strength);

// ---- Silence detection and splitting ----------------------------------------
// threshold: tenths of a decibel below full scale; a sample is loud when its
// magnitude exceeds 2^(bits-1) × 10^(-threshold/200) (truncated). A frame is
// loud when any sample is loud, quiet when none is. minimum: the length of a
// silent run that counts (frames). position: in, the last frame already
// handled (0xFFFFFFFF: start at frame 0); out, the last frame of the segment
// found, or 0xFFFFFFFF when there is none (a null pointer starts at frame 0
// and receives nothing).

// Finds where the next sound segment ends; writes nothing.
PLATFORM_EXPORT ulong32 lumoSilenceScan(char* input, ulong32 threshold, ulong32 minimum, ulong32* position);
// Copies the next sound segment into output (deleted again when it would be
// empty). Loop with a new output each call until position comes back
// 0xFFFFFFFF to split a file into tracks.
PLATFORM_EXPORT ulong32 lumoSilenceDivision(char* input, char* output, ulong32 threshold, ulong32 minimum,
                                            ulong32* position);
// Copies input without its leading (mode 0), trailing (1) or both (2)
// silences; a silence shorter than minimum stays. Other modes copy all.
PLATFORM_EXPORT ulong32 lumoSilenceSkip(char* input, char* output, ulong32 threshold, ulong32 minimum, ushort16 mode);

// ---- Sample-format conversion and pitch shift --------------------------------

// Rewrites input as channels (1 or 2), bits (8 or 16) and rate, in one pass:
// rates by linear interpolation, stereo to mono by averaging, 8/16 bits by
// ×256 / ÷256. 0x1000c (and no output) when nothing would change.
PLATFORM_EXPORT ulong32 lumoTypeConversion(char* input, char* output, ushort16 channels, ushort16 bits, ulong32 rate);
// Resamples by ratio/1000 (2000: an octave up, half the length) and declares
// the input's own rate again. Ratio 1000 returns 0x1000c with no output.
PLATFORM_EXPORT ulong32 lumoPitchShift(char* input, char* output, ushort16 ratio);

// ---- Graphic equaliser, hiss removal, hum removal ------------------------------

// Filters a 16-bit stereo file through an eleven-band graphic equaliser:
// gains[0..10] in tenths of a decibel (each limited to ±18 dB), bands at 16,
// 31.5, 63, 125, 250, 500 Hz, 1, 2, 4, 8, 16 kHz (fixed FFT bins, placed for
// 44,100 Hz). Same format out, same length, no delay; the first 16 samples
// ramp in; samples saturate at full scale. Other inputs (8-bit, mono, more
// channels) are refused with 0x15000 and no output is made.
PLATFORM_EXPORT ulong32 lumoGraphicEQ(char* input, char* output, int* const gains);
// Reduces broadband hiss in frames start..end (end 0xFFFFFFFF: the last
// frame) of a stereo 8- or 16-bit file with a spectral gate of threshold
// 0.025 × 10^(0.00056 × threshold) (× 256 for 8-bit inputs). Frames holding a
// sample above 32768 × 10^(-loudLevel/200) pass untouched (loudLevel 0:
// every frame is processed). The output is 16-bit and holds exactly the range;
// a non-stereo input gives an empty output and 0.
PLATFORM_EXPORT ulong32 lumoRemoveHissNoise(char* input, char* output, ulong32 start, ulong32 end, ushort16 threshold,
                                            ushort16 loudLevel);
// Removes steady tones (hum) from frames start..end of a stereo 8- or 16-bit
// file: bins below 10^(0.02 × depth) times their minimum over the range are
// notched out, DC and the bins next to Nyquist are cut. Loud frames as for
// hiss removal. The output is 16-bit and holds exactly the range; a
// non-stereo input gives an empty output and 0; inputs under 64 frames are
// copied unprocessed.
PLATFORM_EXPORT ulong32 lumoRemoveHumNoise(char* input, char* output, ulong32 start, ulong32 end, ushort16 depth,
                                           ushort16 loudLevel);
