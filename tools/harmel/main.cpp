// harmel: a command-line extension host for the VQF plug-in. It loads
// libharmel.so with dlopen, resolves the brevext exports by name, negotiates
// the interface version and then plays, imports or exports.
//
//   harmel info FILE.vqf [--json]
//   harmel import FILE.vqf OUT.wav      ("-" for standard input or output)
//   harmel export IN.wav OUT.vqf [--rate HZ --bitrate KBPS --channels N
//                                 --mode standard|quality|speed --title T --author A
//                                 --threads 1|2]
//   harmel play FILE.vqf [--raw]        (raw: 16-bit PCM to standard output)
//   harmel snr REFERENCE.wav TEST.wav   (signal-to-noise ratio of TEST against REFERENCE)
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tools/common/cli_common.h"
#include "tools/common/json.h"
#include "tools/common/stdio_files.h"
#include "tools/common/text.h"
#include "platform/host_window.h"
#include "platform/message_window.h"
#include "platform/output_file.h"
#include "platform/shared_library.h"
#include "platform/waveaudio.h"
#include "vqfplugin/frame_coder.h"
#include "vqfplugin/harmel.h"
#include "vqfplugin/header.h"
#include "wavefile/wav_header.h"

namespace {

// Set from the SIGINT handler and read from other code: a JobWindow progress step turns it into a
// stop request to the plug-in, and the play loop checks it before it pulls each PCM block. The
// type is atomic, so those readers see the handler's write.
std::atomic<bool> g_interrupted{false};
// The handler only raises the flag. The work itself ends at the plug-in's next progress step or
// the next pass of the play loop.
void onSigint(int) { g_interrupted = true; }

// "-" for standard input and output; messages name them instead of their
// temporaries.
toolcli::StdioFiles g_stdio("harmel");
// Every path that appears in a message goes through this function, so a spool or temporary that
// stands in for "-" is never printed.
std::string shown(const std::string& text) { return g_stdio.shown(text); }

// ---- the plug-in -----------------------------------------------------------

#define HARMEL_EXPORTS(X)         \
    X(brevextNegotiate)           \
    X(brevextBeginConnection)     \
    X(brevextEndConnection)       \
    X(brevextIsSoundOK)           \
    X(brevextSoundOpen)           \
    X(brevextSoundInfo)           \
    X(brevextSoundPlay)           \
    X(brevextSoundGetPCMData)     \
    X(brevextSoundStop)           \
    X(brevextSoundClose)          \
    X(brevextImportFile)          \
    X(brevextExportInfo)          \
    X(brevextExportIsValidConfig) \
    X(brevextExportFile)

// Holds the loaded library and one function pointer for each name in HARMEL_EXPORTS. Calls through
// those pointers are valid only while `library` is alive, and it lives as long as the Plugin.
struct Plugin {
    std::unique_ptr<platform::SharedLibrary> library;
    HARMEL_EXPORTS(PLATFORM_LIBRARY_FUNCTION)

    template <typename F>
    bool resolve(F& fn, const char* name) {
        // The missing name is printed here. Success is judged by whether `fn` came out non-null,
        // not by what library->resolve returned.
        if (!library->resolve(fn, name)) std::cerr << "harmel: the plug-in has no export " << name << "\n";
        return fn != nullptr;
    }

    // Exports can be resolved only after the library has loaded. A library that fails to load is
    // reported with the platform's own error text.
    bool load(const std::string& path) {
        library = std::make_unique<platform::SharedLibrary>(path);
        if (!library->loaded()) {
            std::cerr << "harmel: cannot load " << path << ": " << library->error() << "\n";
            return false;
        }
#define HARMEL_RESOLVE(name) &&resolve(name, #name)
        // Expands to `true && resolve(brevextNegotiate, "brevextNegotiate") && ...` over the whole
        // list. Resolution therefore stops at the first missing export, and load fails without
        // trying the names after it.
        return true HARMEL_EXPORTS(HARMEL_RESOLVE);
#undef HARMEL_RESOLVE
    }
};

// Looks for the plug-in in a fixed order: the --plugin value, then $HARMEL_PLUGIN, then next to
// the executable, then the build-tree location, and last a bare library name that the dynamic
// loader searches for.
std::string pluginPath(const std::string& given) {
    if (!given.empty()) return given;
    if (const char* env = std::getenv("HARMEL_PLUGIN")) return env;
    // Beside the command, or where the build tree puts it.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        // Keeps everything before the last slash. For example, "/opt/x/bin/harmel" becomes
        // "/opt/x/bin".
        dir = dir.substr(0, dir.rfind('/'));
        // A candidate is returned only if the current user can read it. Otherwise the search moves
        // on to the next candidate.
        for (const std::string& p : {dir + "/libharmel.so", dir + "/../../vqfplugin/libharmel.so"})
            if (access(p.c_str(), R_OK) == 0) return p;
    }
#ifdef HARMEL_PLUGIN_SONAME
    return HARMEL_PLUGIN_SONAME;  // an installed plug-in, found by the loader
#else
    return "libharmel.so";
#endif
}

// ---- the host's job window: progress from messages 0x600 and 0x601 ----------

class JobWindow : public CWnd {
public:
    // The handle of this window goes to the plug-in's import and export calls, and the plug-in
    // reports job and progress messages back to it. The window is created here and destroyed in
    // the destructor, so it exists exactly as long as one job.
    explicit JobWindow(bool quiet) : quiet_(quiet), binding_(*this) {
        Create("harmel", "harmel job", 0, RECT{0, 0, 0, 0}, nullptr, 0);
    }
    ~JobWindow() override { DestroyWindow(); }
    BrevextWindow handle() { return binding_.handle(); }
    bool stopped() const { return stopped_; }

protected:
    // For PROGRESS_START, wParam is the total number of steps and lParam points to a BrevextWindow
    // that receives this window's handle. For PROGRESS_STEP, wParam is the step index and lParam
    // points to a ulong32 that the host can set to ask for a stop. Every message returns 0.
    std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override {
        switch (msg) {
        case BREVEXT_MSG_JOB_BEGIN: break;
        case BREVEXT_MSG_PROGRESS_START:
            total_ = wParam;
            *reinterpret_cast<BrevextWindow*>(lParam) = handle();
            break;
        case BREVEXT_MSG_PROGRESS_STEP:
            draw(wParam);
            if (g_interrupted) {
                *reinterpret_cast<ulong32*>(lParam) = 1;
                stopped_ = true;
            }
            break;
        case BREVEXT_MSG_JOB_END:
            // A newline is written only if a bar was actually drawn. A quiet run therefore prints
            // nothing at all.
            if (drawn_) std::cerr << "\n";
            break;
        }
        return 0;
    }

private:
    // The fraction is (step+1)/total, capped at 1. With total 200 and step 49 it is 0.25, which
    // draws 10 '#' marks, 30 spaces and "25%". A total of zero draws a full bar. The leading \r
    // redraws the bar on the same line.
    void draw(std::uintptr_t step) {
        if (!toolcli::showProgress(quiet_)) return;
        const int width = 40;
        const double f = total_ ? std::min(1.0, double(step + 1) / double(total_)) : 1.0;
        const int filled = static_cast<int>(f * width);
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), static_cast<int>(f * 100));
        drawn_ = true;
    }
    bool quiet_;
    std::uintptr_t total_ = 0;
    bool drawn_ = false;
    bool stopped_ = false;
    platform::HostWindowBinding binding_;
};

// ---- WAV files ----------------------------------------------------------------

// The 16-bit samples of a PCM WAV file (for snr).
bool readWav(const std::string& path, int& channels, std::vector<int>& samples) {
    // The whole file is read into memory. The `read` lambda then hands the header parser byte
    // ranges from that buffer: it returns 0 when the start is out of range and a short count near
    // the end.
    std::ifstream f(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const wavhdr::ReadAt read = [&b](std::int64_t at, void* dst, std::int64_t n) -> std::int64_t {
        if (at < 0 || at >= static_cast<std::int64_t>(b.size())) return 0;
        const std::int64_t take = std::min<std::int64_t>(n, static_cast<std::int64_t>(b.size()) - at);
        std::memcpy(dst, b.data() + at, static_cast<std::size_t>(take));
        return take;
    };
    wavhdr::Info h;
    if (!wavhdr::read(read, static_cast<std::int64_t>(b.size()), h, wavhdr::TagRule::Any).ok) return false;
    // Only 16-bit PCM is accepted, because the sample loop below assumes two bytes per sample.
    if (h.encoding() != wavhdr::kTagPcm || h.bits != 16) return false;
    channels = h.channels;
    const auto body = static_cast<std::size_t>(h.dataOffset);
    const std::size_t end = body + static_cast<std::size_t>(h.availableBytes());
    // Each pair of bytes is read as little-endian and cast to int16 to restore the sign, so 0xFF
    // 0xFF gives -1. Samples from all channels stay interleaved and are appended to `samples`. An
    // odd trailing byte is dropped by the `q + 1 < end` test.
    for (std::size_t q = body; q + 1 < end; q += 2) samples.push_back(std::int16_t(b[q] | b[q + 1] << 8));
    return true;
}

// Why writing into folder failed, as far as the host can tell: the plug-in
// reports only success or failure. A write error of the system leaves its
// errno; the plug-in's own free-space check leaves none, so a nearly full
// volume is named too.
std::string writeFailure(const std::string& path, int err) {
    // These errno values come from the system's own write failures, and each is turned into its
    // platform error text. Callers clear errno before the plug-in call and capture it straight
    // afterwards, so a stale value is not reported.
    switch (err) {
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EIO:
    case EROFS: return platform::fileErrorText(nullptr, platform::win32ErrorFromErrno(err));
    default: break;
    }
    std::uint64_t freeBytes = 0;
    // With no telling errno, less than 1u<<20 bytes (1 MiB) free is reported as a full disk. If
    // free space cannot be read, or is larger than that, the result is the empty string, and
    // callers then print their generic reason.
    if (platform::getDiskFreeBytes(path.c_str(), &freeBytes, nullptr) && freeBytes < (1u << 20))
        return platform::fileErrorText(nullptr, platform::kErrorDiskFull);
    return "";
}

// ---- playback through the waveform-audio device -----------------------------

struct Player {
    // `done` counts the buffers the device has handed back. It is changed only under `m`, and the
    // play loop waits on `cv` for it to reach a target count.
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    static void callback(platform::WaveDevice*, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t,
                         std::uintptr_t) {
        // Only buffer-done messages count. The instance value is the Player pointer that was given
        // to waveOutOpen.
        if (msg != platform::WOM_DONE) return;
        auto* self = reinterpret_cast<Player*>(instance);
        std::lock_guard<std::mutex> lk(self->m);
        ++self->done;
        self->cv.notify_all();
    }
};

// ---- import and export ---------------------------------------------------------

int importFile(Plugin& p, const std::string& in, const std::string& out, bool quiet) {
    // The plug-in writes to file.path(), which can differ from `out`. Nothing reaches `out` until
    // commit succeeds, so every early return leaves no output behind.
    platform::OutputFile file;
    std::string why;
    if (!file.open(out, {in}, &why)) {
        std::cerr << "harmel: " << shown(why) << "\n";
        return 1;
    }
    JobWindow job(quiet);
    char authorBuf[BREVEXT_IMPORT_TEXT_SIZE] = {}, titleBuf[BREVEXT_IMPORT_TEXT_SIZE] = {};
    errno = 0;
    // errno is cleared just before this call so that the value saved on the next line belongs to
    // this import alone.
    const int32 r = p.brevextImportFile(0, in.c_str(), file.path().c_str(), 0, 0, 0, job.handle(), authorBuf, titleBuf);
    const int err = errno;
    if (!r) {
        // A stop asked for through the job window is reported as a cancellation with its own exit
        // status. The uncommitted output is not kept.
        if (job.stopped()) {
            std::cerr << "harmel: import cancelled; no output written\n";
            return toolcli::kExitCancelled;
        }
        const std::string reason = writeFailure(file.path(), err);
        std::cerr << "harmel: import of " << shown(in) << " failed"
                  << (reason.empty() ? std::string(" (not a VQF file the plug-in decodes, or ") + shown(out) +
                                           " could not be written)"
                                     : ": writing " + shown(out) + ": " + reason)
                  << "; no output written\n";
        return 1;
    }
    // The VQF files carry no total length, so a file cut short cannot be
    // told from a shorter one: the length imported is printed instead.
    wavhdr::Info h;
    // The WAV header is read from the not-yet-committed file. If it cannot be read, only the
    // duration is left out of the summary.
    const bool readable = wavhdr::readFile(file.path(), h, &why);
    if (!file.commit(&why)) {
        std::cerr << "harmel: " << shown(why) << "\n";
        return 1;
    }
    if (quiet) return 0;
    // Standard output may carry the WAV itself.
    FILE* to = g_stdio.outputTaken() ? stderr : stdout;
    // Seconds are frames divided by rate, so 441000 frames at 44100 Hz prints 10.000 s. The rate
    // test keeps a zero rate out of the division.
    if (readable && h.rate > 0)
        std::fprintf(to, "imported %s -> %s (%.3f s, %lld frames)\n", shown(in).c_str(), shown(out).c_str(),
                     static_cast<double>(h.availableFrames()) / h.rate, static_cast<long long>(h.availableFrames()));
    else
        std::fprintf(to, "imported %s -> %s\n", shown(in).c_str(), shown(out).c_str());
    if (*titleBuf) std::fprintf(to, "title    %s\n", titleBuf);
    if (*authorBuf) std::fprintf(to, "author   %s\n", authorBuf);
    return 0;
}

// Lists the valid configurations of the plug-in on standard error.
void listConfigurations(Plugin& p) {
    // Tries every combination of channel count, rate and bit rate that the plug-in lists. It
    // prints one line per channel-and-rate pair, naming the bit rates the plug-in accepts for that
    // pair, and leaves out any pair with none.
    BrevextExportFormatInfo fi{};
    p.brevextExportInfo(&fi);
    for (ulong32 c = 0; c < fi.channelCount; ++c)
        for (ulong32 s = 0; s < fi.samplingRateCount; ++s) {
            std::string line;
            for (ulong32 b = 0; b < fi.bitRateCount; ++b)
                if (p.brevextExportIsValidConfig(fi.samplingRates[s], fi.bitRates[b], fi.channels[c]))
                    line += " " + std::to_string(fi.bitRates[b]);
            if (!line.empty())
                std::cerr << "  --channels " << fi.channels[c] << " --rate " << fi.samplingRates[s] << " --bitrate"
                          << line << "\n";
        }
}

// The plug-in records the path it writes to as the file name of the VQF
// header, and that path is the host's temporary. Copies the VQF file at
// `from` to `to` with `name` recorded instead, through the plug-in's own
// header reader and writer; the frames are copied unchanged. False with a
// sentence in *why.
bool recordFileName(const std::string& from, const std::string& to, const std::string& name, std::string* why) {
    using harmel::CBitFile;
    using harmel::CBitFilePool;
    using harmel::CChunkChunk;
    using harmel::CFrameCoder;
    // The frame coder reads and writes through files opened from this pool. ReadContainer leaves
    // the source positioned just past the header, and the frame copy below starts from that
    // position.
    CBitFilePool pool;
    CFrameCoder coder(pool);
    CBitFile* source = pool.OpenBitFile(from, "rb");
    const std::unique_ptr<CChunkChunk> header = source ? coder.ReadContainer(source) : nullptr;
    const std::unique_ptr<CChunkChunk> renamed = header ? harmel::withFileName(*header, name) : nullptr;
    // The frames are copied as whole bytes, so the header must end on a byte boundary. A source
    // that failed to open or parse is also reported here.
    if (!renamed || source->bitPosition() % 8 != 0) {
        *why = "the plug-in's output has no readable VQF header";
        return false;
    }
    CBitFile* target = pool.OpenBitFile(to, "wb");
    if (!target) {
        *why = writeFailure(to, errno);
        return false;
    }
    // The target gets only the renamed header here. Because the target is closed before the raw
    // append below, the header is written completely before the frames follow it.
    coder.WriteContainer(target, *renamed);
    errno = 0;
    if (!pool.CloseBitFile(target)) {
        *why = writeFailure(to, errno);
        return false;
    }
    // The frames follow the header whole bytes in: they are copied as they
    // are, in large blocks.
    const std::int64_t framesAt = source->bitPosition() / 8;
    // Closes the handle on every return path, including the early ones below.
    struct Handle {
        platform::FileHandle h;
        ~Handle() {
            if (h != platform::kInvalidHandle) platform::CloseHandle(h);
        }
    };
    const Handle in{platform::CreateFileA(from.c_str(), platform::kGenericRead, platform::kFileShareRead,
                                          platform::kOpenExisting, platform::kFileAttributeNormal)};
    errno = 0;
    // kOpenExisting reopens the file that holds the new header. Seeking to its end appends the
    // frames after that header and does not overwrite it.
    const Handle out{platform::CreateFileA(to.c_str(), platform::kGenericWrite, 0, platform::kOpenExisting,
                                           platform::kFileAttributeNormal)};
    if (out.h == platform::kInvalidHandle || !platform::SetFilePointerEx(out.h, 0, nullptr, platform::kFileEnd)) {
        *why = writeFailure(to, errno);
        return false;
    }
    // The source is read from `framesAt`, which skips the old header. Because the recorded name
    // changes, the new header's length can differ from the old one's.
    if (in.h == platform::kInvalidHandle ||
        !platform::SetFilePointerEx(in.h, framesAt, nullptr, platform::kFileBegin)) {
        *why = "reading the plug-in's output failed";
        return false;
    }
    // Copies in blocks of 64 KiB until ReadFile returns 0 bytes. A write that takes fewer bytes
    // than it was given counts as a failure.
    std::vector<unsigned char> block(1 << 16);
    for (;;) {
        ulong32 got = 0, put = 0;
        if (!platform::ReadFile(in.h, block.data(), static_cast<ulong32>(block.size()), &got)) {
            *why = "reading the plug-in's output failed";
            return false;
        }
        if (got == 0) break;
        errno = 0;
        if (!platform::WriteFile(out.h, block.data(), got, &put) || put != got) {
            *why = writeFailure(to, errno);
            return false;
        }
    }
    return true;
}

// Runs in this order: checks the input WAV and the settings, lets the plug-in write into a host
// output file, then records the user's file name in the header and commits. A `rate` or `channels`
// of 0 means the input's own value, and a `kbps` of 0 means the valid bit rate nearest 80.
int exportFile(Plugin& p, const std::string& in, const std::string& out, ulong32 rate, ulong32 kbps, ulong32 channels,
               const std::string& mode, const std::string& title, const std::string& author, bool quiet) {
    // The plug-in takes the samples as they are (16-bit, no resampling, no
    // channel mixing): the input must be what is exported.
    wavhdr::Info h;
    std::string why;
    if (!wavhdr::readFile(in, h, &why)) {
        std::cerr << "harmel: " << shown(why) << "\n";
        return 1;
    }
    const std::string convert = " (convert it first, e.g. lumo convert)";
    if (h.encoding() != wavhdr::kTagPcm || h.bits != 16) {
        std::cerr << "harmel: " << shown(in) << ": " << wavhdr::formatName(h) << ": harmel exports 16-bit PCM"
                  << convert << "\n";
        return 1;
    }
    if (h.channels != 1 && h.channels != 2) {
        std::cerr << "harmel: " << shown(in) << ": " << h.channels << " channels: harmel exports mono or stereo"
                  << convert << "\n";
        return 1;
    }
    if (!wavhdr::unhandled(h).empty()) {
        std::cerr << "harmel: " << shown(in) << ": " << wavhdr::unhandled(h) << "\n";
        return 1;
    }
    // A data chunk that declares more frames than the file holds is rejected outright, so no
    // partial VQF is produced.
    if (h.truncated()) {
        std::cerr << "harmel: " << shown(in) << ": the file is truncated (its data chunk declares "
                  << h.declaredFrames() << " frames but the file holds " << h.availableFrames() << ")\n";
        return 1;
    }
    {
        // The first 16 bytes hold "RIFF", the size, "WAVE" and the first chunk ID. A file shorter
        // than that leaves the zero fill in place, which the check then rejects.
        unsigned char start[16] = {};
        std::ifstream f(in, std::ios::binary);
        f.read(reinterpret_cast<char*>(start), sizeof start);
        if (!wavhdr::startsRiffWaveFmt(start)) {
            std::cerr << "harmel: " << shown(in) << ": the plug-in needs the \"fmt \" chunk first in the file"
                      << convert << "\n";
            return 1;
        }
    }
    if (rate == 0) rate = h.rate;
    if (channels == 0) channels = h.channels;
    // A --rate or --channels given on the command line must match the input exactly, because
    // nothing here converts the audio.
    if (rate != h.rate || channels != h.channels) {
        std::cerr << "harmel: " << shown(in) << " is " << h.rate << " Hz, " << h.channels
                  << " channel(s); the plug-in neither resamples nor mixes channels, so it exports at the input's own "
                     "rate and channels"
                  << convert << "\n";
        return 1;
    }
    if (kbps == 0) {
        // The valid bit rate nearest 80 kbit/s for this rate and channel count.
        BrevextExportFormatInfo fi{};
        p.brevextExportInfo(&fi);
        // Picks the valid bit rate with the smallest distance from 80. If the valid rates are 48,
        // 96 and 128, the distances are 32, 16 and 48, so 96 wins. Because the comparison is a
        // strict <, a tie keeps the rate listed first.
        for (ulong32 b = 0; b < fi.bitRateCount; ++b) {
            const ulong32 k = fi.bitRates[b];
            if (!p.brevextExportIsValidConfig(rate, k, channels)) continue;
            const auto distance = [](ulong32 v) { return v > 80 ? v - 80 : 80 - v; };
            if (kbps == 0 || distance(k) < distance(kbps)) kbps = k;
        }
        if (kbps == 0) {
            std::cerr << "harmel: " << shown(in) << " is " << rate << " Hz, " << channels
                      << " channel(s): no configuration of the plug-in takes it" << convert << ". Valid ones:\n";
            listConfigurations(p);
            return 1;
        }
    }
    // This check also covers a --bitrate the user chose, which the search above does not look at.
    if (!p.brevextExportIsValidConfig(rate, kbps, channels)) {
        std::cerr << "harmel: " << rate << " Hz, " << kbps << " kbit/s, " << channels
                  << " channel(s) is not a valid combination. Valid ones:\n";
        listConfigurations(p);
        return 1;
    }
    platform::OutputFile file;
    if (!file.open(out, {in}, &why)) {
        std::cerr << "harmel: " << shown(why) << "\n";
        return 1;
    }
    BrevextExportTags tags{};
    // The title starts at byte 0 and the author at BREVEXT_TAG_AUTHOR_OFFSET. Each copy stops one
    // byte short of its field, so the zero from `tags{}` stays in place as a terminator. Longer
    // text is cut off.
    std::strncpy(tags.bytes, title.c_str(), BREVEXT_TAG_AUTHOR_OFFSET - 1);
    std::strncpy(tags.bytes + BREVEXT_TAG_AUTHOR_OFFSET, author.c_str(),
                 sizeof tags.bytes - BREVEXT_TAG_AUTHOR_OFFSET - 1);
    BrevextExportSettings settings{};
    // word[0] carries the plug-in's code for the mode. Any mode that is neither "quality" nor
    // "speed" gets the standard code.
    settings.word[0] = mode == "quality" ? 32 : (mode == "speed" ? 4 : 264);
    settings.word[BREVEXT_SETTINGS_MARKER] = 4;
    JobWindow job(quiet);
    // errno is cleared so that writeFailure sees only what this export left behind.
    errno = 0;
    const int32 r =
        p.brevextExportFile(0, in.c_str(), file.path().c_str(), rate, kbps, channels, job.handle(), &tags, &settings);
    const int err = errno;
    if (!r) {
        if (job.stopped()) {
            std::cerr << "harmel: export cancelled; no output written\n";
            return toolcli::kExitCancelled;
        }
        const std::string reason = writeFailure(file.path(), err);
        std::cerr << "harmel: export of " << shown(in) << " failed"
                  << (reason.empty() ? std::string(" (reading it or writing ") + shown(out) + ")"
                                     : ": writing " + shown(out) + ": " + reason)
                  << "; no output written\n";
        return 1;
    }
    // The header names the output as the user gave it; a stream has no name,
    // so a VQF for standard output records none. An output written in place
    // (not a regular file) was passed to the plug-in under its own name.
    const bool inPlace = file.path() == out;
    platform::OutputFile named;
    if (!inPlace) {
        if (!named.open(out, {in}, &why) ||
            !recordFileName(file.path(), named.path(), g_stdio.outputTaken() ? "" : out, &why)) {
            std::cerr << "harmel: export of " << shown(in) << " failed: writing " << shown(out)
                      << (why.empty() ? "" : ": " + shown(why)) << "; no output written\n";
            return 1;
        }
        file.discard();
    }
    // Commits whichever file holds the final VQF: the original when written in place, otherwise
    // the renamed copy.
    if (!(inPlace ? file : named).commit(&why)) {
        std::cerr << "harmel: " << shown(why) << "\n";
        return 1;
    }
    if (!quiet)
        std::fprintf(g_stdio.outputTaken() ? stderr : stdout,
                     "exported %s -> %s (%u Hz, %u kbit/s, %u channel(s), %s)\n", shown(in).c_str(), shown(out).c_str(),
                     unsigned(rate), unsigned(kbps), unsigned(channels), mode.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"harmel: play, import and export VQF files through the Harmel plug-in"};
    app.require_subcommand(1);
    toolcli::setUp(app, "harmel");
    std::string plugin;
    bool quiet = false;
    app.add_option("--plugin", plugin, "path of libharmel.so (default: $HARMEL_PLUGIN, then beside the build)");
    toolcli::addQuiet(app, quiet);

    std::string in, out;
    bool json = false;
    auto* info = app.add_subcommand("info", "sound information of a VQF file");
    info->add_option("file", in, "VQF file (\"-\": standard input)")->required();
    info->add_flag("--json", json,
                   "one JSON object: file, format, rate, channels, bits, frames, seconds, title, author (UTF-8)");

    auto* imp = app.add_subcommand("import", "decode a VQF file into a WAV file");
    imp->add_option("vqf", in, "VQF file (\"-\": standard input)")->required();
    imp->add_option("wav", out, "WAV file to write (\"-\": standard output)")->required();

    ulong32 rate = 0, kbps = 0, channels = 0;
    std::string mode = "standard", title, author;
    auto* exp = app.add_subcommand("export", "encode a 16-bit PCM WAV file into a VQF file");
    exp->add_option("wav", in, "16-bit PCM WAV file (\"-\": standard input)")->required();
    exp->add_option("vqf", out, "VQF file to write (\"-\": standard output)")->required();
    exp->add_option("--rate", rate, "sampling rate in Hz (48000, 44100, 22050, 11025; default: the input's)");
    exp->add_option("--bitrate", kbps, "total bit rate in kbit/s (default: the valid one nearest 80)");
    exp->add_option("--channels", channels, "1 or 2 (default: the input's)");
    exp->add_option("--mode", mode, "encoder mode")->check(CLI::IsMember({"standard", "quality", "speed"}));
    exp->add_option("--title", title);
    exp->add_option("--author", author);
    int threads = 0;
    exp->add_option("--threads", threads,
                    "threads of the encoder: 1 or 2 (default: 2 on a machine with two or more processors); the "
                    "output is the same")
        ->check(CLI::Range(1, 2));

    bool raw = false;
    auto* play = app.add_subcommand("play", "play a VQF file (pulls PCM blocks from the plug-in)");
    play->add_option("file", in, "VQF file (\"-\": standard input)")->required();
    play->add_flag("--raw", raw, "write 16-bit little-endian PCM to standard output instead of playing");

    std::string ref;
    auto* snr = app.add_subcommand("snr", "signal-to-noise ratio of a 16-bit WAV against a reference");
    snr->add_option("reference", ref, "16-bit PCM WAV file (\"-\": standard input)")->required();
    snr->add_option("test", out, "16-bit PCM WAV file (\"-\": standard input)")->required();

    // A non-negative result means the parser has finished the run, for example after help or an
    // error, and gives the exit status. A negative result carries on.
    if (const int status = toolcli::parse(app, argc, argv); status >= 0) return status;

    // snr never loads the plug-in. It only compares two WAV files once both inputs are in place.
    if (*snr) {
        int c1 = 0, c2 = 0;
        std::vector<int> a, b;
        std::string why;
        if (!g_stdio.input(ref, &why) || !g_stdio.input(out, &why)) {
            std::cerr << "harmel: " << why << "\n";
            return 1;
        }
        if (!readWav(ref, c1, a) || !readWav(out, c2, b) || c1 != c2) {
            std::cerr << "harmel: need two 16-bit PCM WAV files with the same channel count\n";
            return 1;
        }
        double sig = 0, err = 0;
        // SNR is 10·log10(Σa² / Σ(b−a)²) taken over the reference's length. Test samples past the
        // end count as 0, and extra test samples are ignored. For example, 10⁶ against 10² gives
        // 40 dB. The error term has a floor of 1e-9, so identical files give a large finite
        // number.
        for (std::size_t i = 0; i < a.size(); ++i) {
            const double d = (i < b.size() ? b[i] : 0) - a[i];
            sig += double(a[i]) * a[i];
            err += d * d;
        }
        std::printf("SNR %.2f dB over %zu samples\n", 10.0 * std::log10(sig / std::max(err, 1e-9)), a.size());
        return 0;
    }

    // "-": standard input is copied into a spool, an output for standard
    // output is written beside it and streamed once complete.
    const bool fromStdin = in == "-";
    {
        std::string why;
        // Only import and export set up an output file. info and play print straight to standard
        // output.
        if (!g_stdio.input(in, &why) || ((*imp || *exp) && !g_stdio.output(out, &why))) {
            std::cerr << "harmel: " << why << "\n";
            return toolcli::kExitFailed;
        }
    }

    Plugin p;
    if (!p.load(pluginPath(plugin))) return toolcli::kExitFailed;
    // The host states its interface version. The plug-in fills `ext`, and `info` later prints the
    // extension's name and maker from it.
    BrevextHostInfo host{};
    host.interfaceVersion = BREVEXT_INTERFACE_VERSION;
    BrevextExtensionInfo ext{};
    if (!p.brevextNegotiate(&host, &ext)) {
        std::cerr << "harmel: the plug-in refuses this host\n";
        return toolcli::kExitFailed;
    }
    p.brevextBeginConnection(0, 0, 0);
    std::signal(SIGINT, onSigint);
    platform::installOutputCleanup(false);
    int status = 0;

    if (*info || *play) {
        ulong32 ok = 0;
        // The result only decides whether to warn about the name. The file is opened either way.
        p.brevextIsSoundOK(in.c_str(), &ok);
        if (!ok && !fromStdin) std::cerr << "harmel: warning: " << in << " does not end in .vqf\n";
        p.brevextSoundOpen(in.c_str());
        BrevextSoundInfo si{};
        BrevextSoundTags tags{};
        p.brevextSoundInfo(0, &si, &tags);
        // A channel count of 0 is taken to mean the plug-in could not read the file.
        if (si.channels == 0) {
            std::cerr << "harmel: " << shown(in) << " is not a readable VQF file\n";
            status = 1;
        } else if (*info && json) {
            // The tag text is converted from CP932 to UTF-8 before JSON quoting. "seconds" is a
            // fractional value, and 0 when the rate is zero.
            const auto text = [](const char* bytes) { return toolcli::jsonString(toolcli::fromCp932(bytes)); };
            std::printf(
                "{\"file\": %s, \"format\": %s, \"rate\": %u, \"channels\": %u, \"bits\": %u, \"frames\": %u, "
                "\"seconds\": %s, \"title\": %s, \"author\": %s}\n",
                toolcli::jsonString(shown(in)).c_str(), text(si.formatName).c_str(), unsigned(si.samplingRate),
                unsigned(si.channels), unsigned(si.bitsPerSample), unsigned(si.length),
                toolcli::jsonNumber(si.samplingRate ? double(si.length) / si.samplingRate : 0.0).c_str(),
                text(tags.bytes).c_str(), text(tags.bytes + BREVEXT_TAG_AUTHOR_OFFSET).c_str());
        } else if (*info) {
            std::printf("format   %s (%s extension by %s)\n", si.formatName, ext.name, ext.maker);
            std::printf("rate     %u Hz\nchannels %u\nbits     %u\n", unsigned(si.samplingRate), unsigned(si.channels),
                        unsigned(si.bitsPerSample));
            // Seconds are whole and rounded down: 100000 samples at 44100 Hz prints 2 s.
            std::printf("length   %u samples (%u s)\n", unsigned(si.length),
                        si.samplingRate ? unsigned(si.length / si.samplingRate) : 0u);
            std::printf("title    %s\nauthor   %s\n", tags.bytes, tags.bytes + BREVEXT_TAG_AUTHOR_OFFSET);
        } else {
            // After SoundPlay, each GetPCMData call fills `block` with up to `count` 16-bit values
            // and sets `count` to the number delivered. The loop ends when `result` becomes
            // non-zero, when an error sets `status`, or on Ctrl-C. A call that delivers nothing
            // just loops again.
            p.brevextSoundPlay(0, 0, 0);
            std::vector<std::int16_t> block(4096);
            platform::HWAVEOUT dev = nullptr;
            Player player;
            std::vector<std::vector<std::int16_t>> buffers(4, std::vector<std::int16_t>(4096));
            std::vector<platform::WAVEHDR> hdrs(4);
            if (!raw) {
                // Bytes per second are rate×channels×2 and the block alignment is channels×2. At
                // 44100 Hz stereo that gives 176400 and 4.
                platform::WAVEFORMATEX fmt{platform::WAVE_FORMAT_PCM,
                                           std::uint16_t(si.channels),
                                           si.samplingRate,
                                           si.samplingRate * si.channels * 2,
                                           std::uint16_t(si.channels * 2),
                                           16,
                                           0};
                const auto r =
                    platform::waveOutOpen(&dev, platform::WAVE_MAPPER, &fmt, &Player::callback,
                                          reinterpret_cast<std::uintptr_t>(&player), platform::CALLBACK_FUNCTION);
                if (r != platform::MMSYSERR_NOERROR) {
                    std::cerr << "harmel: cannot open the audio device (" << r << "); try --raw\n";
                    dev = nullptr;
                    status = 1;
                }
            }
            // A device that returns no buffer for the time the four in flight
            // last, and two seconds more, has stopped.
            const auto patience = std::chrono::milliseconds(
                2000 + 4 * 4096 * 1000 / std::max<std::uint64_t>(1, std::uint64_t(si.samplingRate) * si.channels));
            int written = 0;
            bool stalled = false;
            for (int32 result = 0; status == 0 && result == 0 && !g_interrupted;) {
                ulong32 count = 4096;
                p.brevextSoundGetPCMData(0xFFFFFFFFu, block.data(), &count, &result);
                if (count == 0) continue;
                if (raw) {
                    // Writes `count` values of 2 bytes each, exactly as the plug-in delivered
                    // them.
                    std::fwrite(block.data(), 2, count, stdout);
                    continue;
                }
                // Four buffers in flight: wait for one to come back before reusing it.
                const int slot = written % 4;
                if (written >= 4) {
                    std::unique_lock<std::mutex> lk(player.m);
                    if (!player.cv.wait_for(lk, patience, [&] { return player.done > written - 4; })) {
                        stalled = true;
                        status = 1;
                        break;
                    }
                    // The returned header is unprepared before its memory is refilled and prepared
                    // again.
                    platform::waveOutUnprepareHeader(dev, &hdrs[slot], sizeof hdrs[slot]);
                }
                std::copy(block.begin(), block.begin() + count, buffers[slot].begin());
                hdrs[slot] =
                    platform::WAVEHDR{reinterpret_cast<char*>(buffers[slot].data()), count * 2, 0, 0, 0, 0, nullptr, 0};
                platform::waveOutPrepareHeader(dev, &hdrs[slot], sizeof hdrs[slot]);
                platform::waveOutWrite(dev, &hdrs[slot], sizeof hdrs[slot]);
                ++written;
            }
            // Drains the device. Normally it waits for every written buffer to come back. On
            // Ctrl-C or a stall it resets the device, which returns the outstanding buffers, and
            // waits once more. Only then are the headers unprepared and the device closed.
            if (dev) {
                std::unique_lock<std::mutex> lk(player.m);
                // The last buffers play out; a stop, or a device that has
                // stopped, has them all back at once.
                if (g_interrupted || stalled ||
                    !player.cv.wait_for(lk, patience, [&] { return player.done >= written; })) {
                    if (!g_interrupted && !stalled) {
                        stalled = true;
                        status = 1;
                    }
                    // The callback locks player.m, so the lock is released while waveOutReset
                    // hands buffers back.
                    lk.unlock();
                    platform::waveOutReset(dev);
                    lk.lock();
                    player.cv.wait_for(lk, patience, [&] { return player.done >= written; });
                }
                if (stalled) std::cerr << "harmel: the audio device stopped taking buffers\n";
                lk.unlock();
                // Only slots that were filled have prepared headers, which is min(written, 4) of
                // them.
                for (int i = 0; i < std::min(written, 4); ++i)
                    platform::waveOutUnprepareHeader(dev, &hdrs[i], sizeof hdrs[i]);
                platform::waveOutClose(dev);
            }
            // The plug-in's sound is stopped after any outcome. A Ctrl-C overrides the status with
            // the cancellation code.
            p.brevextSoundStop(0);
            if (g_interrupted) status = toolcli::kExitCancelled;
        }
        // Every path through info or play that opened a sound closes it here.
        p.brevextSoundClose(0);
    } else if (*imp) {
        status = importFile(p, in, out, quiet);
    } else if (*exp) {
        // The plug-in's interface has no place for it: the plug-in reads it
        // from its environment.
        if (threads > 0) setenv("HARMEL_THREADS", std::to_string(threads).c_str(), 1);
        status = exportFile(p, in, out, rate, kbps, channels, mode, title, author, quiet);
    }
    p.brevextEndConnection();
    std::string why;
    // Spooled standard output is streamed only after a successful run. A failed run delivers
    // nothing.
    if (status == 0 && !g_stdio.deliver(&why)) {
        std::cerr << "harmel: " << why << "\n";
        return toolcli::kExitFailed;
    }
    return status;
}
