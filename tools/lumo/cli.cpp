// Shared pieces of the `lumo` command (see cli.h).
#include "tools/lumo/cli.h"

#include <iconv.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "wavefile/wavefile.h"

namespace lumocli {
namespace {

std::vector<FamilyAdder>& Families() {
    static std::vector<FamilyAdder> families;
    return families;
}

// ---- Progress bar and Ctrl-C -------------------------------------------------

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

struct Bar {
    bool enabled = false;
    std::string operation;
    std::string phase;
    int percent = 0;
    bool drawn = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDraw;
};
Bar g_bar;

std::string FromCp932(const char* text) {
    if (text == nullptr || *text == '\0') return "";
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string in(text);
    std::vector<char> buf(in.size() * 4 + 16);
    char* src = in.data();
    size_t srcLeft = in.size();
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) out.assign(buf.data(), dst);
    iconv_close(cd);
    return out;
}

void Draw(bool force) {
    if (!g_bar.enabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && g_bar.drawn && now - g_bar.lastDraw < std::chrono::milliseconds(50)) return;
    g_bar.lastDraw = now;
    g_bar.drawn = true;
    const double secs = std::chrono::duration<double>(now - g_bar.start).count();
    constexpr int kWidth = 30;
    const int filled = g_bar.percent * kWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r%s %s [%s] %3d%% %02d:%04.1f\x1b[K", g_bar.operation.c_str(), g_bar.phase.c_str(),
                 bar.c_str(), g_bar.percent, static_cast<int>(secs) / 60, std::fmod(secs, 60.0));
    std::fflush(stderr);
}

int PLATFORM_CALLBACK OnProgress(ushort16 stage, ushort16 percent, char* text) {
    if (stage == 7) {
        // The library's phase names, with an English gloss for the known ones.
        static const struct {
            const char* cp932;
            const char* gloss;
        } kGloss[] = {{"\x8f\x80\x94\xf5\x92\x86", "preparing"},
                      {"\x89\xba\x92\xb2\x82\xd7\x92\x86", "surveying"},
                      {"\x8f\x88\x97\x9d\x92\x86", "processing"}};
        g_bar.phase = FromCp932(text);
        for (const auto& g : kGloss)
            if (text != nullptr && std::strcmp(text, g.cp932) == 0) g_bar.phase += std::string(" (") + g.gloss + ")";
        g_bar.percent = 0;
        Draw(true);
    } else if (stage == 4) {
        g_bar.percent = percent;
        Draw(false);
    }
    return g_interrupted ? 0 : 1;
}

}  // namespace

namespace {
int g_exitStatus = kExitOk;
}

void SetExitStatus(int status) { g_exitStatus = status; }
int ExitStatus() { return g_exitStatus; }

bool RegisterFamily(FamilyAdder adder) {
    Families().push_back(adder);
    return true;
}

void AddAllFamilies(CLI::App& app) {
    for (FamilyAdder add : Families()) add(app);
}

void AddCommonOptions(CLI::App& sub, Common& common) {
    sub.add_flag("-q,--quiet", common.quiet, "No progress bar");
}

InputInfo ProbeInput(const std::string& path) {
    WaveFile f;
    if (!f.Open(path.c_str(), 0)) {
        const ulong32 code = lastSystemError;
        lastSystemError = 0;
        f.Close();
        if (code != 0) throw UsageError(path + ": " + Describe(code));
        throw UsageError(path + ": not a PCM WAV file");
    }
    InputInfo info;
    info.path = path;
    info.channels = f.channels;
    info.bits = f.bitsPerSample;
    info.rate = f.sampleRate;
    info.frames = static_cast<std::uint32_t>(f.frames < 0 ? 0 : f.frames);
    f.Close();
    return info;
}

std::uint32_t ParseFrames(const std::string& text, double rate, bool allowEnd) {
    if (text == "end") {
        if (!allowEnd) throw UsageError("\"end\" is not allowed here");
        return 0xFFFFFFFFu;
    }
    auto bad = [&]() { return UsageError("not a frame count or time: \"" + text + "\""); };
    if (text.empty()) throw bad();
    const bool digitsOnly = text.find_first_not_of("0123456789") == std::string::npos;
    if (digitsOnly) {
        if (text.size() > 10) throw bad();
        const unsigned long long v = std::stoull(text);
        if (v > 0xFFFFFFFFull) throw bad();
        return static_cast<std::uint32_t>(v);
    }
    // A time: [[h:]m:]s[.fff] or seconds with a trailing "s".
    std::string t = text;
    if (t.back() == 's') t.pop_back();
    if (t.empty() || t.find_first_not_of("0123456789:.") != std::string::npos) throw bad();
    double seconds = 0;
    size_t pos = 0;
    int fields = 0;
    while (true) {
        const size_t colon = t.find(':', pos);
        const std::string part = t.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        if (part.empty() || part.find_first_not_of("0123456789.") != std::string::npos) throw bad();
        char* end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        if (end == nullptr || *end != '\0') throw bad();
        seconds = seconds * 60.0 + v;
        if (++fields > 3) throw bad();
        if (colon == std::string::npos) break;
        pos = colon + 1;
    }
    if (rate <= 0) throw UsageError("a time needs a sample rate: \"" + text + "\"");
    const double frames = std::floor(seconds * rate + 0.5);
    if (!(frames >= 0) || frames > 4294967294.0) throw bad();
    return static_cast<std::uint32_t>(frames);
}

const InputInfo& Positions::info() {
    if (!probed_) {
        info_ = ProbeInput(path_);
        probed_ = true;
    }
    return info_;
}

std::uint32_t Positions::operator()(const std::string& text, bool allowEnd) {
    const bool frameNumber = text == "end" || text.find_first_not_of("0123456789") == std::string::npos;
    return ParseFrames(text, frameNumber ? 0.0 : info().rate, allowEnd);
}

std::string FormatFrames(std::uint64_t frames, double rate) {
    char buf[96];
    if (rate > 0) {
        const double secs = static_cast<double>(frames) / rate;
        const auto minutes = static_cast<unsigned long long>(secs / 60.0);
        std::snprintf(buf, sizeof buf, "%llu frames (%llu:%06.3f)", static_cast<unsigned long long>(frames),
                      minutes, secs - static_cast<double>(minutes) * 60.0);
    } else {
        std::snprintf(buf, sizeof buf, "%llu frames", static_cast<unsigned long long>(frames));
    }
    return buf;
}

std::string Describe(ulong32 code) {
    switch (code) {
    case 0: return "done";
    case LUMO_CALLBACK_ALREADY_SET: return "a progress callback is already registered";
    case LUMO_CALLBACK_NONE_TO_CLEAR: return "no progress callback to unregister";
    case LUMO_CANCELLED: return "cancelled";
    case LUMO_NO_MEMORY: return "out of memory";
    case LUMO_RANGE: return "the range does not fit the file (or is shorter than its two ramps)";
    case LUMO_POSITION: return "the position lies outside the first input";
    case LUMO_CHANNELS_DIFFER: return "the two inputs have different channel counts";
    case LUMO_RATES_DIFFER: return "the two inputs have different sample rates";
    case LUMO_BITS_DIFFER: return "the two inputs have different sample widths";
    case LUMO_CONVERT_CHANNELS: return "only mono and stereo files can be converted";
    case LUMO_CONVERT_BITS: return "only 8-bit and 16-bit files can be converted";
    case LUMO_CONVERT_SAME: return "the input already has that format";
    case LUMO_CONVERT_RATE: return "the sample rate or pitch ratio is out of range (0, or an output too long for a WAV file)";
    case LUMO_OPEN_INPUT: return "cannot open an input: not a PCM WAV file";
    case LUMO_CREATE_OUTPUT: return "cannot create the output (is it one of the inputs?)";
    case LUMO_CLOSE_INPUT: return "closing an input failed";
    case LUMO_CLOSE_OUTPUT: return "finishing the output failed (header or data not stored)";
    case LUMO_SHORT_READ: return "the range runs past the end of the input";
    case LUMO_SHORT_WRITE: return "writing the output failed";
    case LUMO_SEEK: return "cannot move to that position in the input";
    // Win32 error codes handed through from the file layer.
    case 1: return "invalid function (Win32 error 1)";
    case 2: return "file not found (Win32 error 2)";
    case 3: return "folder not found (Win32 error 3)";
    case 4: return "too many open files (Win32 error 4)";
    case 5: return "access denied (Win32 error 5)";
    case 6: return "invalid file handle (Win32 error 6)";
    case 8: return "not enough memory (Win32 error 8)";
    case 19: return "the medium is write-protected (Win32 error 19)";
    case 25: return "seek error (Win32 error 25)";
    case 29: return "write fault (Win32 error 29)";
    case 30: return "read fault (Win32 error 30)";
    case 31: return "device failure (Win32 error 31)";
    case 32: return "the file is in use (Win32 error 32)";
    case 38: return "unexpected end of file (Win32 error 38)";
    case 50: return "not supported (Win32 error 50)";
    case 80: return "the file exists (Win32 error 80)";
    case 87: return "invalid parameter (Win32 error 87)";
    case 112: return "disk full (Win32 error 112)";
    case 123: return "invalid file name (Win32 error 123)";
    case 131: return "negative seek (Win32 error 131)";
    case 206: return "file name too long (Win32 error 206)";
    case 267: return "that is a folder (Win32 error 267)";
    case 1117: return "input/output error (Win32 error 1117)";
    default: break;
    }
    char buf[96];
    if (code >= LUMO_REFUSED_STAGE0 && code <= LUMO_REFUSED_STAGE1) {
        static const int stages[] = {0, 2, 5, 4, 7, 6, 3, 1};
        std::snprintf(buf, sizeof buf, "cancelled (stage %d report refused)", stages[code - LUMO_REFUSED_STAGE0]);
    } else if (code < 0x10000) {
        std::snprintf(buf, sizeof buf, "system error (Win32 error %lu)", static_cast<unsigned long>(code));
    } else {
        std::snprintf(buf, sizeof buf, "failed with code 0x%lx", static_cast<unsigned long>(code));
    }
    return buf;
}

int RunOperation(const std::string& name, const Common& common, const std::function<ulong32()>& call) {
    g_interrupted = 0;
    g_bar = Bar{};
    g_bar.enabled = !common.quiet && isatty(STDERR_FILENO) != 0;
    g_bar.operation = name;
    g_bar.start = std::chrono::steady_clock::now();

    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the command at once
    sigaction(SIGINT, &action, &previous);

    lumoDllRegisterProgressCallBack(nullptr);
    lumoDllRegisterProgressCallBack(&OnProgress);
    const ulong32 rc = call();
    lumoDllRegisterProgressCallBack(nullptr);
    sigaction(SIGINT, &previous, nullptr);

    if (g_bar.enabled && g_bar.drawn) {
        if (rc == 0) {
            g_bar.percent = 100;
            Draw(true);
        }
        std::fputc('\n', stderr);
    }
    if (rc == 0) return kExitOk;
    if (g_interrupted) {
        std::fprintf(stderr, "lumo %s: cancelled; the output holds what was written so far\n", name.c_str());
        return kExitCancelled;
    }
    std::fprintf(stderr, "lumo %s: %s\n", name.c_str(), Describe(rc).c_str());
    return kExitFailed;
}

}  // namespace lumocli
