// Encoding: the export choices offered to the host, their validity, the
// encoder mode kept in the host's settings record, and export of a 16-bit PCM
// WAV file to VQF.
#pragma once

#include <cstdint>
#include <string>

#include "tvq/tvq.h"
#include "vqfplugin/bitfile.h"
#include "vqfplugin/decoder.h"
#include "vqfplugin/frame_coder.h"
#include "vqfplugin/harmel.h"

namespace harmel {

// Encoder modes (the codec's encoder option).
enum : ulong32 {
    kModeStandard = 264,
    kModeQuality = 32,
    kModeSpeed = 4,
    kModeUnset = 16,
};
inline constexpr ulong32 kSettingsSetMarker = 4;

// Fills the host's export format record.
void fillExportFormatInfo(BrevextExportFormatInfo& info);
// The valid sampling rate / bit rate / channel combinations.
bool exportConfigValid(ulong32 samplingRate, ulong32 bitRate, ulong32 channels);
// kHz code for a sampling rate in Hz; 0 for a rate that cannot be exported.
int32 rateCodeFromHz(ulong32 samplingRate);

class CVqfEncoder {
public:
    explicit CVqfEncoder(const TvqCoderCalls& calls = defaultTvqCoderCalls());

    // 1 on success, 0 on failure or cancel. title/author may be null.
    int Export(const std::string& wavPath, const std::string& vqfPath, int32 rateCode, int32 channels, int32 bitRate,
               const char* title, const char* author, BrevextExportSettings* settings, const JobProgress* progress);

private:
    CBitFilePool pool_;
    CFrameCoder coder_;
};

}  // namespace harmel
