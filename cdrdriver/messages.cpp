// Error messages: choosing the texts for a failed command and loading them
// from the host's modules.
#include <cstring>

#include "cdrdriver/internal.h"
#include "cdrdriver/messages.h"

namespace tarrow {

#ifndef _WIN32
const platform::StringModule& driverModule() {
    static const platform::StringModule module(kDriverStrings, kDriverStringCount);
    return module;
}
#endif

// Turns an error record into three string ids. Adapter failures take their main id from a fixed
// status table and use the transport module. Rejected commands split on `detail`. Every other
// error goes by target status and then sense data, defaulting to main 6718 with advice 6804.
MessageChoice selectMessage(const DrvErrorInfo& e) {
    if (e.code == DRV_ERR_ADAPTER) {
        unsigned main;
        switch (e.adapterStatus) {
        case 9: main = 5005; break;
        case 11: main = 5006; break;
        case 13: main = 5007; break;
        case 14: main = 5008; break;
        case 15: main = 5009; break;
        case 16: main = 5010; break;
        case 17: main = 5001; break;
        case 18: main = 5002; break;
        case 19: main = 5003; break;
        case 20: main = 5004; break;
        default: main = 5011; break;
        }
        return {true, 5000, main, 5050};
    }
    // Detail 7 gives main text 6713, and any other detail gives 6714. The heading and advice stay
    // fixed.
    if (e.code == DRV_ERR_REJECTED) return {false, 6700, e.detail == 7 ? 6713u : 6714u, 6804};
    unsigned main = 6718, advice = 6804;
    switch (e.targetStatus) {
    case 2:
        // Without valid sense data, target status 2 cannot be refined by sense key, so it gets its
        // own text.
        if (!e.senseValid) {
            main = 6715;
            break;
        }
        namespace sense = protocol::sense;
        switch (e.senseKey) {
        case sense::kRecoveredError: main = 6701; break;
        // For not-ready, the additional sense code picks both the main text and a different advice
        // text.
        case sense::kNotReady:
            if (e.asc == sense::kAscNotReady) {
                main = 6702, advice = 6803;
            } else if (e.asc == sense::kAscNoMedium) {
                main = 6703, advice = 6801;
            } else {
                main = 6704, advice = 6801;
            }
            break;
        case sense::kMediumError: main = 6705; break;
        case sense::kHardwareError: main = e.asc == sense::kAscTrackFollowing ? 6707 : 6706; break;
        case sense::kIllegalRequest: main = 6708; break;
        case sense::kUnitAttention:
            if (e.asc == sense::kAscVendorC5 || e.asc == sense::kAscVendorCB) {
                main = 6709, advice = 6802;
            } else {
                main = 6710, advice = 6803;
            }
            break;
        case sense::kAbortedCommand: main = 6711; break;
        default: main = 6712; break;
        }
        break;
    case 8: main = 6716, advice = 6803; break;
    case 0x22: main = 6717; break;
    default: main = 6718; break;
    }
    return {false, 6700, main, advice};
}

namespace {

// A byte in either of these ranges starts a two-byte character in this code page.
bool isCp932Lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Appends src to dst (holding `used` bytes) within `capacity` bytes including
// the terminating zero, never splitting a double-byte character.
size_t appendBounded(char* dst, size_t used, size_t capacity, const char* src) {
    size_t i = 0;
    while (src[i] != 0) {
        // A lead byte right before the terminator is copied as one byte, so the loop never steps
        // past the end of `src`.
        const size_t step = isCp932Lead((unsigned char)src[i]) && src[i + 1] != 0 ? 2 : 1;
        // The +1 keeps room for the terminator. Example: capacity 4, used 2, a two-byte character
        // needs 2+2+1=5 > 4, so copying stops and the string keeps 2 bytes.
        if (used + step + 1 > capacity) break;
        std::memcpy(dst + used, src + i, step);
        used += step;
        i += step;
    }
    // The result is terminated even when `src` is empty or nothing fit. This needs `used <
    // capacity` on entry.
    dst[used] = 0;
    return used;
}

// One string resource, at most 255 characters as LoadStringA gives them.
void loadText(DrvModuleHandle module, unsigned id, char (&out)[256]) {
    // The load buffer is larger than `out`; `appendBounded` then cuts it to 255 bytes without
    // splitting a two-byte character.
    char wide[1024];
    platform::LoadString(module, id, wide, sizeof wide);
    out[0] = 0;
    appendBounded(out, 0, sizeof out, wide);
}

}  // namespace

void messageTexts(const DrvContext& ctx, const DrvErrorInfo& error, char* text, char* advice) {
    const MessageChoice m = selectMessage(error);
    // When the transport flag is set, all three texts come from the transport module.
    const DrvModuleHandle mainModule = m.transport ? ctx.transportTexts : ctx.mainTexts;
    const DrvModuleHandle adviceModule = m.transport ? ctx.transportTexts : ctx.adviceTexts;
    char heading[256], main[256], help[256];
    loadText(mainModule, m.heading, heading);
    loadText(mainModule, m.main, main);
    loadText(adviceModule, m.advice, help);
    if (text != nullptr) {
        // `text` becomes heading, CR LF, then main text, all within DRV_ERRMSG_TEXT_SIZE. Once it
        // is full, later pieces are dropped or cut.
        size_t used = appendBounded(text, 0, DRV_ERRMSG_TEXT_SIZE, heading);
        used = appendBounded(text, used, DRV_ERRMSG_TEXT_SIZE, "\r\n");
        appendBounded(text, used, DRV_ERRMSG_TEXT_SIZE, main);
    }
    if (advice != nullptr) appendBounded(advice, 0, DRV_ERRMSG_ADVICE_SIZE, help);
}

}  // namespace tarrow

using namespace tarrow;

extern "C" {

PLATFORM_EXPORT int DrvS2GetErrMsgStr(DrvContext* ctx, DrvErrorInfo* error, char* text, char* advice) {
    // Outputs are cleared first, so a null context or error, or an exception, leaves the caller
    // with empty strings.
    if (text != nullptr) text[0] = 0;
    if (advice != nullptr) advice[0] = 0;
    if (ctx == nullptr || error == nullptr) return 0;
    try {
        messageTexts(*ctx, *error, text, advice);
    } catch (...) {}
    // Returns 0 in every case; callers see failure only as empty strings.
    return 0;
}

PLATFORM_EXPORT DrvModuleHandle DrvGetModuleHandle(void) {
#ifdef _WIN32
    // The DLL itself: its string-table resource holds the texts.
    return platform::ownModuleHandle();
#else
    try {
        // The static module is handed out as an opaque handle. An exception while building it on
        // first use returns null instead.
        return const_cast<platform::StringModule*>(&driverModule());
    } catch (...) {
        return nullptr;
    }
#endif
}

}  // extern "C"
