// Orbi: plays 16-bit stereo PCM (a WAV file or audio the host supplies) through
// the waveform-audio output device and records 16-bit stereo PCM from the input
// device into WAV files, with peak meters, band levels, level-triggered start,
// splitting at silences and automatic stop.
//
// The host opens a device under one of its windows; Orbi creates a hidden
// child window on the calling thread and does all of its work when the host's
// message loop on that thread dispatches the messages the device posts
// (platform::PumpMessages / platform::WaitMessage). The host must run that
// loop while a device is open.
//
// Every export returns 0 for success or one of the result codes below, and
// lets no exception escape.
#pragma once

#include "platform/abi.h"
#include "platform/message_window.h"

// ---- result codes -----------------------------------------------------------
// One table for both engines.
enum : ulong32 {
    ORBI_OK = 0,
    ORBI_VERSION = 0x10000,          // the value of orbiDLLVersion: 1.0
    ORBI_SLOT_TAKEN = 0x10000,       // a callback for a slot that holds one already
    ORBI_SLOT_EMPTY = 0x10001,       // a null callback for a slot that holds none
    ORBI_ERR_WINDOW = 0x20000,       // creating the message window failed
    ORBI_ERR_BUFFERS = 0x20001,      // setting up the buffers failed (bad geometry, no memory)
    ORBI_ERR_FRAMES = 0x20004,       // recording: fewer than 441 frames per buffer
    ORBI_ERR_COUNT = 0x20005,        // recording: fewer than 2 buffers
    ORBI_ERR_DEVICE = 0x20006,       // opening or starting the device failed
    ORBI_ERR_NO_DEVICE = 0x20007,    // no device is open
    ORBI_ERR_DURATIONS = 0x20008,    // stop duration not longer than split duration
    ORBI_ERR_CLOSE = 0x20009,        // resetting or closing the device failed
    ORBI_ERR_FILE_CREATE = 0x30001,  // creating the recording file failed
    ORBI_ERR_FILE_CLOSE = 0x30002,   // closing the recording file failed
    ORBI_ERR_FILE_HEADER = 0x30004,  // writing the recording file's header failed
    ORBI_ERR_FILE_WRITE = 0x30006,   // a write to the recording file failed
};

// Status values (playback and recording share the numbers).
enum : ushort16 {
    ORBI_STATUS_OPEN = 0,  // device open, not playing / monitoring
    ORBI_STATUS_PLAYING = 1,
    ORBI_STATUS_ARMED = 2,  // recording: waiting for the start level
    ORBI_STATUS_RECORDING = 3,
    ORBI_STATUS_PAUSED = 4,
    ORBI_STATUS_DRAINING = 5,  // playback: source exhausted; recording: stopping
    ORBI_STATUS_STOPPED = 6,   // every buffer has come back
    ORBI_STATUS_NO_DEVICE = 7,
};

// Host callbacks.
// Fill: write at most `frames` interleaved stereo frames into `buffer` (room for
// 4096 frames) and return how many; 0 ends the audio; negative: nothing this time.
typedef int(PLATFORM_CALLBACK* PlayFillCallback)(int frames, short* buffer);
// Tap: sees (and may change) every chunk read from the source; result ignored.
typedef int(PLATFORM_CALLBACK* PlayTapCallback)(int frames, short* buffer);
// Recording data: sees (and may change) every full input buffer.
typedef void(PLATFORM_CALLBACK* RecDataCallback)(int frames, short* buffer);

// ---- version ------------------------------------------------------------------
PLATFORM_EXPORT ulong32 orbiDLLVersion();

// ---- playback -----------------------------------------------------------------
// frames per buffer (1 … 4096), count of buffers (0 … 64), the host window
// under which the "Audio-play" window is made, and the rate of the audio.
PLATFORM_EXPORT ulong32 orbiOpenPlayAudioDevice(ulong32 frames, ushort16 count, CWnd* parent, ulong32 rate);
PLATFORM_EXPORT ulong32 orbiDllRegisterPlayCallBack(PlayFillCallback fill, PlayTapCallback tap);
// Plays the WAV file at path (16-bit stereo), or the fill callback's audio
// when one is registered (path ignored).
PLATFORM_EXPORT ulong32 orbiPlayStart(char* path);
PLATFORM_EXPORT ulong32 orbiPlayPause();
PLATFORM_EXPORT ulong32 orbiPlayContinue();
PLATFORM_EXPORT ulong32 orbiPlayStop();
PLATFORM_EXPORT ulong32 orbiClosePlayAudioDevice();
// Peaks (0 … 32768) of the buffer that last finished playing.
PLATFORM_EXPORT ulong32 orbiGetPlayLevel(ushort16* left, ushort16* right);
// Position in frames rounded down to a multiple of 1024, status, underruns.
PLATFORM_EXPORT ulong32 orbiGetPlayStatus(ulong32* position, ushort16* status, ulong32* underruns);

// ---- recording ----------------------------------------------------------------
// frames per buffer (≥ 441), count (≥ 2), host window, rate (snapped to 44100
// or 48000), detectRate (nonzero: the header's rate follows the measured rate).
PLATFORM_EXPORT ulong32 orbiOpenRecDevice(ulong32 frames, ushort16 count, CWnd* parent, ulong32 rate, int detectRate);
PLATFORM_EXPORT ulong32 orbiDllRegisterRecCallBack(RecDataCallback cb);
// Levels in tenths of a decibel below full scale (0xFFFFFFFF: off); durations
// in frames; files are named "<baseName>.001", ".002", …; cacheFrames is the
// write cache in frames.
PLATFORM_EXPORT ulong32 orbiRecStart(ulong32 startLevel, ulong32 splitLevel, ulong32 splitFrames, ulong32 stopLevel,
                                     ulong32 stopFrames, char* baseName, ulong32 cacheFrames);
PLATFORM_EXPORT ulong32 orbiRecPause();
PLATFORM_EXPORT ulong32 orbiRecContinue();
PLATFORM_EXPORT ulong32 orbiRecStop();
PLATFORM_EXPORT ulong32 orbiCloseRecDevice();
PLATFORM_EXPORT ulong32 orbiGetRecLevel(ushort16* left, ushort16* right);
// File number, frames in the file (rounded down to 1024), status, overruns;
// returns the last file error (0, 0x30002 or 0x30006).
PLATFORM_EXPORT ulong32 orbiGetRecStatus(ulong32* fileNumber, ulong32* frames, ushort16* status, ulong32* overruns);

// ---- equaliser and band levels --------------------------------------------------
// Both engines pass their audio through one eleven-band equaliser (16 Hz …
// 16 kHz, octave centres). On playback it filters what is heard; on recording
// only its band analysis is used, the recorded samples are never changed.
// Switched on at load, with every gain at 0 dB.
PLATFORM_EXPORT void orbiEnableEQ(int on);
// Eleven gains in tenths of a decibel, lowest band first, each limited to
// -180 … +180; the curve is built for the rate of the device opened last and
// applies from the next frame the equaliser processes. Returns 0 (a null
// pointer changes nothing).
PLATFORM_EXPORT ulong32 orbiSetBandGains(int* const gains);
// Band levels in tenths of a decibel (floor -1200): levels[0] the left
// channel's eleven bands, levels[1] the right's, as published with the buffer
// that last finished playing or was last recorded. Returns 0.
PLATFORM_EXPORT ulong32 orbiGetBandLevel(int (*const levels)[11]);
