// Shared pieces of the `lumo` command (see cli.h).
#include "tools/lumo/cli.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/output_file.h"
#include "tools/common/text.h"
#include "tools/common/times.h"
#include "wavefile/wav_header.h"

namespace lumocli {
namespace {

// One registration: the adder that builds a family's subcommands and the space-separated names
// addFamilies matches against argv[1].
struct Family {
    FamilyAdder add;
    const char* names;
};

// A function-local static, so LUMO_CLI_FAMILY initialisers in other files find the vector already
// constructed, whatever order file-scope initialisation runs in across translation units.
std::vector<Family>& registeredFamilies() {
    static std::vector<Family> families;
    return families;
}

// True when `name` is one of the space-separated words of `names`.
bool namesInclude(const char* names, const std::string& name) {
    // Each pass takes the word from p up to the next space or the end of the string. For names
    // "gain level" and name "level", "gain" (4 chars) fails against 5 and p moves past the space;
    // then "level" matches. An empty names string returns false at once.
    for (const char* p = names; *p;) {
        const char* end = std::strchr(p, ' ');
        const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        // The lengths are compared first, so "gai" and "gains" do not match the word "gain".
        if (len == name.size() && name.compare(0, len, p, len) == 0) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

// ---- Progress bar and Ctrl-C -------------------------------------------------

volatile sig_atomic_t g_interrupted = 0;

// The first Ctrl-C makes the next progress report refuse; a second one ends
// the command at once, removing the temporaries of its outputs.
void onInterrupt(int sig) {
    // On a second press the temporaries are removed, the default action is restored and the signal
    // is raised again, so the process ends killed by SIGINT. A first press only sets the flag,
    // which onProgress turns into a refusal.
    if (g_interrupted) {
        platform::removePendingOutputs();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_interrupted = 1;
}

// State shared by onProgress, drawProgress and finish; runOperation resets it for each call.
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

// With force false, redraws come at most every 50 ms. Example: percent 37 gives 37*30/100 = 11 '#'
// and 19 '.', and 75.3 s prints as "01:15.3". The \r returns to the line's start and \x1b[K clears
// what a longer earlier line left.
void drawProgress(bool force) {
    if (!g_bar.enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // The throttle applies only once something has been drawn, so the first report always shows.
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

// Returning 1 lets the library continue and 0 refuses the report, which is how a first Ctrl-C
// cancels the operation.
int PLATFORM_CALLBACK onProgress(ushort16 stage, ushort16 percent, char* text) {
    // Without a bar there is nothing to draw (and no code page to convert).
    if (!g_bar.enabled) return g_interrupted ? 0 : 1;
    // Stage 7 reports carry a phase name in text and restart the percentage at 0 with a forced
    // draw; stage 4 reports carry the percentage. Other stages draw nothing.
    if (stage == 7) {
        // The library's phase names, with an English gloss for the known ones.
        static const struct {
            const char* cp932;
            const char* gloss;
        } kGloss[] = {{"\x8f\x80\x94\xf5\x92\x86", "preparing"},
                      {"\x89\xba\x92\xb2\x82\xd7\x92\x86", "surveying"},
                      {"\x8f\x88\x97\x9d\x92\x86", "processing"}};
        // The gloss is found by comparing the raw bytes of text, before conversion, with the
        // table.
        g_bar.phase = toolcli::fromCp932(text);
        for (const auto& g : kGloss)
            if (text != nullptr && std::strcmp(text, g.cp932) == 0) g_bar.phase += std::string(" (") + g.gloss + ")";
        g_bar.percent = 0;
        drawProgress(true);
    } else if (stage == 4) {
        g_bar.percent = percent;
        drawProgress(false);
    }
    return g_interrupted ? 0 : 1;
}

}  // namespace

namespace {
// Stays kExitOk unless a subcommand's callback sets it.
int g_exitStatus = kExitOk;
}

void setExitStatus(int status) { g_exitStatus = status; }
int exitStatus() { return g_exitStatus; }

// Returns a bool so the macro can use the call to initialise a file-scope static, which runs
// before main.
bool registerFamily(FamilyAdder adder, const char* names) {
    registeredFamilies().push_back({adder, names});
    return true;
}

// For "lumo level in.wav", only the first family whose names include "level" is added. When
// argv[1] is an option or an unknown word, nothing matches and every family is added.
void addFamilies(CLI::App& app, int argc, char** argv) {
    if (argc > 1) {
        const std::string asked = argv[1];
        for (const Family& f : registeredFamilies())
            if (namesInclude(f.names, asked)) {
                f.add(app);
                return;
            }
    }
    for (const Family& f : registeredFamilies()) f.add(app);
}

// One instance per process, built on first use.
toolcli::StdioFiles& stdio() {
    static toolcli::StdioFiles files("lumo");
    return files;
}

// With --help or --version nothing is attached, so those print at once instead of waiting on
// standard input.
void acceptStdio(CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg == "--version") return;
    }
    // The predicate accepts every subcommand; those must already exist, so this runs after
    // addFamilies.
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        const bool numbered = sub->get_name() == "split";
        for (CLI::Option* opt : sub->get_options()) {
            const std::string name = opt->get_single_name();
            const bool input = name == "input" || name == "inputs" || name == "first" || name == "second" ||
                               name == "file" || name == "files";
            if (!input && name != "output") continue;
            // The transform runs as CLI11 parses each value. A value other than "-" passes
            // unchanged, and a refusal from stdio() becomes Refused with its reason.
            opt->transform(CLI::Validator(
                [input, numbered](std::string& value) -> std::string {
                    if (value != "-") return std::string();
                    // For split's output this is checked before stdio() is touched.
                    if (!input && numbered)
                        throw UsageError("split makes numbered files from its output's name: \"-\" cannot be one");
                    std::string why;
                    if (!(input ? stdio().input(value, &why) : stdio().output(value, &why))) throw Refused(why);
                    return std::string();
                },
                "", "STDIO"));
        }
    }
}

void addCommonOptions(CLI::App& sub, Common& common) {
    sub.add_flag("-q,--quiet", common.quiet, "no progress and no informational lines (errors are still printed)");
}

// The checks run in order: unreadable, unsupported format, then truncated. Each throws Refused
// naming the path, e.g. "in.wav: the file is truncated (its data chunk declares 4000 frames but
// the file holds 2500)".
InputInfo probeInput(const std::string& path) {
    wavhdr::Info h;
    std::string why;
    if (!wavhdr::readFile(path, h, &why)) throw Refused(why);
    const std::string unhandled = wavhdr::unhandled(h);
    if (!unhandled.empty()) throw Refused(path + ": " + unhandled + ": lumo handles 8- and 16-bit PCM");
    if (h.truncated()) {
        char held[160];
        std::snprintf(held, sizeof held, "its data chunk declares %lld frames but the file holds %lld",
                      static_cast<long long>(h.declaredFrames()), static_cast<long long>(h.availableFrames()));
        throw Refused(path + ": the file is truncated (" + held + ")");
    }
    InputInfo info;
    info.path = path;
    info.channels = h.channels;
    info.bits = h.bits;
    info.rate = h.rate;
    // The frames the data chunk declares; the truncation check above has shown the file holds
    // them.
    info.frames = static_cast<std::uint32_t>(h.declaredFrames());
    info.frameBytes = static_cast<int>(h.frameBytes());
    return info;
}

namespace {
[[noreturn]] void pastTheEnd(const InputInfo& in, std::uint64_t frame, const char* option) {
    throw Refused(std::string(option) + " " + formatFrames(frame, in.rate) + " lies past the end of " + in.path + " (" +
                  formatFrames(in.frames, in.rate) + ")");
}
}  // namespace

void requireInside(const InputInfo& in, std::uint64_t frame, const char* option, bool allowEmptyStart) {
    // With 4000 frames, 3999 passes and 4000 is refused. On an empty input, frame 0 passes only
    // with allowEmptyStart.
    if (frame < in.frames || (allowEmptyStart && in.frames == 0 && frame == 0)) return;
    pastTheEnd(in, frame, option);
}

// end is exclusive, so end == frames (the whole input) is accepted.
void requireEnd(const InputInfo& in, std::uint64_t end, const char* option) {
    if (end > in.frames) pastTheEnd(in, end, option);
}

std::uint32_t parseFrames(const std::string& text, double rate, bool allowEnd) {
    if (text == "end") {
        if (!allowEnd) throw UsageError("\"end\" is not allowed here");
        // The "end" sentinel is the largest 32-bit value. Times stop one below it (4294967294), so
        // a converted time never equals it, while a frame count may reach it.
        return 0xFFFFFFFFu;
    }
    toolcli::TimeValue value;
    std::string why;
    if (!toolcli::readTime(text, &value, &why)) throw UsageError(why);
    // Positions passes rate 0 when only frame counts or "end" are given, so a time reaching here
    // without a rate is a usage error.
    if (!value.isFrames && rate <= 0) throw UsageError("a time needs a sample rate: \"" + text + "\"");
    const double frames = value.frames(rate);
    if (frames > (value.isFrames ? 4294967295.0 : 4294967294.0))
        throw UsageError("\"" + text + "\" is more frames than a WAV file holds");
    return static_cast<std::uint32_t>(frames);
}

const InputInfo& Positions::info() {
    // The probe is lazy. If probeInput throws, probed_ stays false and the next call probes again.
    if (!probed_) {
        info_ = probeInput(path_);
        probed_ = true;
    }
    return info_;
}

std::uint32_t Positions::operator()(const std::string& text, bool allowEnd) {
    // Only a time needs the rate (and so the file); a frame count, "end" or
    // a malformed text does not.
    toolcli::TimeValue value;
    // readTime is called here only to classify the text. Malformed text leaves needsRate false, so
    // parseFrames reports its error without the file being read.
    const bool needsRate = text != "end" && toolcli::readTime(text, &value, nullptr) && !value.isFrames;
    return parseFrames(text, needsRate ? info().rate : 0.0, allowEnd);
}

std::string formatFrames(std::uint64_t frames, double rate) {
    std::string text = std::to_string(frames) + " frames";
    // With rate 0 only "N frames" is printed.
    if (rate > 0) text += " (" + toolcli::formatTime(frames, rate) + ")";
    return text;
}

// Named codes come first, then codes below 0x10000 as file-layer errors, then the refused-report
// range; any other code prints in hex, as "failed with code 0x...".
std::string describeCode(ulong32 code) {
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
    case LUMO_CONVERT_CHANNELS:
        return "the operation does not take this channel count (conversion: mono or stereo; equaliser: stereo)";
    case LUMO_CONVERT_BITS:
        return "the operation does not take this sample width (conversion: 8- or 16-bit; equaliser: 16-bit)";
    case LUMO_CONVERT_SAME: return "the input already has that format";
    case LUMO_CONVERT_RATE:
        return "the sample rate or pitch ratio is out of range (0, or an output too long for a WAV file)";
    case LUMO_OPEN_INPUT: return "cannot open an input: not a PCM WAV file";
    case LUMO_CREATE_OUTPUT: return "cannot create the output (is it one of the inputs?)";
    case LUMO_CLOSE_INPUT: return "closing an input failed";
    case LUMO_CLOSE_OUTPUT: return "finishing the output failed (header or data not stored)";
    case LUMO_SHORT_READ: return "reading an input failed: it holds less than its header declares";
    case LUMO_SHORT_WRITE: return "writing the output failed";
    case LUMO_SEEK: return "cannot move to that position in the input";
    default: break;
    }
    // Win32 error codes handed through from the file layer, in words.
    if (code < 0x10000) return platform::fileErrorText(nullptr, code);
    char buf[96];
    if (code >= LUMO_REFUSED_STAGE0 && code <= LUMO_REFUSED_STAGE1) {
        // The offset from LUMO_REFUSED_STAGE0 indexes this eight-entry table, giving the stage
        // number printed in the message.
        static const int stages[] = {0, 2, 5, 4, 7, 6, 3, 1};
        std::snprintf(buf, sizeof buf, "cancelled (stage %d report refused)", stages[code - LUMO_REFUSED_STAGE0]);
    } else {
        std::snprintf(buf, sizeof buf, "failed with code 0x%lx", static_cast<unsigned long>(code));
    }
    return buf;
}

namespace {

// Ends a call: the bar's last line, then the outputs committed when the call
// succeeded and was not interrupted, discarded otherwise. A Ctrl-C after the
// last progress report still cancels: the user asked for nothing to change.
int finish(ulong32 rc, const std::string& name, std::vector<std::unique_ptr<platform::OutputFile>>& outs) {
    // The flag is read once, so the bar, the commit and the message all follow the same decision.
    const bool cancelled = g_interrupted != 0;
    // The bar line is ended only if something was drawn; it reaches 100% only on success.
    if (g_bar.enabled && g_bar.drawn) {
        if (rc == 0 && !cancelled) {
            g_bar.percent = 100;
            drawProgress(true);
        }
        std::fputc('\n', stderr);
    }
    if (rc == 0 && !cancelled) {
        for (auto& o : outs) {
            // An operation may end without making its file (the division
            // past the last track removes it).
            struct stat st {};
            // A temporary the operation did not leave behind is discarded rather than reported as
            // a failure.
            if (::stat(o->path().c_str(), &st) != 0) {
                o->discard();
                continue;
            }
            std::string why;
            if (!o->commit(&why)) {
                std::fprintf(stderr, "lumo %s: %s\n", name.c_str(), stdio().shown(why).c_str());
                // After the first commit failure, discard is called on every output.
                for (auto& rest : outs) rest->discard();
                return kExitFailed;
            }
        }
        return kExitOk;
    }
    for (auto& o : outs) o->discard();
    // A Ctrl-C outranks the library's code: the message says cancelled and the exit status is
    // kExitCancelled.
    if (cancelled) {
        std::fprintf(stderr, "lumo %s: cancelled; no output written\n", name.c_str());
        return kExitCancelled;
    }
    std::fprintf(stderr, "lumo %s: %s; no output written\n", name.c_str(), describeCode(rc).c_str());
    return kExitFailed;
}

}  // namespace

int runOperation(const std::string& name, const Common& common, const Files& files,
                 const std::function<ulong32(const std::vector<char*>& outputs)>& call) {
    // Every input and output is checked before the first output is made.
    for (const std::string& in : files.inputs) probeInput(in);
    std::vector<std::unique_ptr<platform::OutputFile>> outs;
    std::vector<std::string> paths;
    for (const std::string& o : files.outputs) {
        std::string why;
        // Every output path is checked before any is opened, so a bad second output leaves no
        // temporary for the first.
        if (!platform::checkOutputPath(o, files.inputs, &why)) throw Refused(why);
    }
    // Ctrl-C is ours from before the first temporary exists: a press while
    // the outputs are being made cancels at the operation's first report.
    g_interrupted = 0;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // The handler is installed before the temporaries exist, so a second press can remove them.
    // The old action is saved to be restored.
    sigaction(SIGINT, &action, &previous);
    for (const std::string& o : files.outputs) {
        outs.push_back(std::make_unique<platform::OutputFile>());
        std::string why;
        if (!outs.back()->open(o, files.inputs, &why)) throw Refused(why);
        paths.push_back(outs.back()->path());
    }
    std::vector<char*> pathPointers;
    // These pointers point into paths' strings; paths is not changed afterwards, so they stay
    // valid through the call.
    for (std::string& p : paths) pathPointers.push_back(p.data());

    g_bar = Bar{};
    g_bar.enabled = toolcli::showProgress(common.quiet);
    g_bar.operation = name;
    g_bar.start = std::chrono::steady_clock::now();

    // Clearing first means the registration below starts from no callback.
    lumoDllRegisterProgressCallBack(nullptr);
    lumoDllRegisterProgressCallBack(&onProgress);
    const ulong32 rc = call(pathPointers);
    // Unregistered at once, so later reports never reach onProgress.
    lumoDllRegisterProgressCallBack(nullptr);

    // The outcome is decided from here on: a Ctrl-C is held back until the
    // outputs are committed or discarded, so the exit status always tells
    // what the files hold (130 means nothing was replaced). Once outputs are
    // committed the command only ends (or streams its finished output), and a
    // later Ctrl-C is ignored rather than reported as a cancel that it was not.
    sigset_t interrupt;
    sigset_t before;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // SIGINT is blocked during finish; a press stays pending instead of running onInterrupt
    // mid-commit.
    sigprocmask(SIG_BLOCK, &interrupt, &before);
    const int status = finish(rc, name, outs);
    // Under POSIX, setting a pending signal to be ignored discards it, so unblocking below
    // delivers nothing.
    std::signal(SIGINT, SIG_IGN);  // drops a press held back above
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // After a failure or cancel the earlier action is restored; after success SIGINT stays
    // ignored.
    if (status != kExitOk) sigaction(SIGINT, &previous, nullptr);
    return status;
}

}  // namespace lumocli
