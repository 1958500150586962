// A Windows test host: loads each DLL the way an outside host does
// (LoadLibraryA, GetProcAddress by name and, for Lumo, by ordinal) and runs a
// real operation through it. Prints one line per check and "N passed, N failed".
//   winhost DLL_FOLDER WORK_FOLDER
#include "platform/win32/windows_api.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cdrdriver/tarrow.h"
#include "emulator/virtual_drive.h"
#include "platform/files.h"
#include "processing/lumo.h"
#include "recplay/orbi.h"
#include "vqfplugin/harmel.h"
#include "wavefile/wav_header.h"

namespace {

// check() increments one of these, and main turns g_failed into the exit code.
int g_passed = 0, g_failed = 0;

// GetProcAddress as the given function type (through void (*)(), the type
// that converts to any other function pointer without a warning).
template <class F>
F proc(HMODULE module, const char* name) {
    // A missing export gives null, which stays null through both casts, so every caller tests the
    // result; nothing checks that F matches the export's real parameters and calling convention.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Both tags are four characters wide, so the descriptions line up in the output.
void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? g_passed : g_failed)++;
}

// Appends low byte first; putLe(b, 0x1234, 2) adds 0x34 then 0x12, and bits above 8*bytes are
// dropped.
void putLe(std::vector<unsigned char>& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A canonical 44-byte-header PCM WAV file: 16-bit stereo at 44100 Hz.
bool writeWav(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::vector<unsigned char> b;
    // Two bytes per sample: one second of stereo, 88200 samples, is 176400 data bytes.
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus
    // the data, so the file is 44 + data bytes long.
    putLe(b, 36 + data, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(b, 16, 4);
    putLe(b, 1, 2);
    putLe(b, 2, 2);
    putLe(b, 44100, 4);
    // Byte rate is rate × block align: 44100 frames × 4 bytes (two channels of two bytes) =
    // 176400; the next field is that block align of 4.
    putLe(b, 44100 * 4, 4);
    putLe(b, 4, 2);
    putLe(b, 16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    putLe(b, data, 4);
    // Copies the samples' in-memory bytes as they are, which are little-endian on Windows as WAV
    // requires.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(samples.data());
    b.insert(b.end(), s, s + data);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose runs before ok is tested, so the file is closed even after a short write; both must
    // succeed.
    return std::fclose(f) == 0 && ok;
}

// The 16-bit samples of a WAV file's "data" chunk (empty when unreadable).
std::vector<std::int16_t> readWavSamples(const std::string& path) {
    std::vector<std::int16_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::vector<unsigned char> b;
    // The whole file is gathered into b before any parsing.
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    // Chunks begin after the 12-byte "RIFF" size "WAVE" header, which is skipped without being
    // checked.
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        // The top byte is widened to uint32 before its 24-bit shift, so a byte of 0x80 or more
        // does not overflow int.
        const std::uint32_t size = b[pos + 4] | b[pos + 5] << 8 | b[pos + 6] << 16 | std::uint32_t(b[pos + 7]) << 24;
        if (std::memcmp(&b[pos], "data", 4) == 0) {
            // Clamps a data chunk that claims more than the file holds: a size of 1000 with only
            // 600 bytes present gives 300 samples; an odd trailing byte is dropped by the
            // division.
            const size_t end = std::min(b.size(), pos + 8 + size_t{size});
            out.resize((end - pos - 8) / 2);
            std::memcpy(out.data(), &b[pos + 8], out.size() * 2);
            return out;
        }
        // RIFF pads odd-sized chunks to even length, so a chunk of size 5 advances pos by 14.
        pos += 8 + size + (size & 1);
    }
    // Reached with no data chunk, or with a file shorter than 20 bytes.
    return out;
}

std::vector<std::int16_t> sine(int frames, double amplitude) {
    std::vector<std::int16_t> s(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // A 440 Hz tone sampled at 44100 Hz; amplitude must stay within ±32767 for the cast to
        // int16 to hold the value.
        const auto v = static_cast<std::int16_t>(amplitude * std::sin(2 * 3.14159265358979 * 440.0 * i / 44100.0));
        s[2 * i] = v;
        s[2 * i + 1] = v;
    }
    return s;
}

// ---- The platform layer's Windows file backend --------------------------------

void testFiles(const std::string& work) {
    namespace p = platform;
    // The work folder must already exist; b.bin is never created and serves as a missing file.
    const std::string a = work + "\\a.bin", b = work + "\\b.bin";
    // Error codes of the system, as the libraries expect them.
    struct Case {
        std::string path;
        ulong32 disposition;
        ulong32 error;
    } cases[] = {
        {work + "\\missing.bin", p::kOpenExisting, p::kErrorFileNotFound},
        {work + "\\no-folder\\x.bin", p::kOpenExisting, p::kErrorPathNotFound},
        {work + "\\no-folder\\x.bin", p::kCreateAlways, p::kErrorPathNotFound},
        {"", p::kOpenExisting, p::kErrorPathNotFound},
    };
    for (const Case& c : cases) {
        // Cleared first so a stale error from an earlier call cannot match the expected one.
        p::SetLastError(0);
        const p::FileHandle h =
            p::CreateFileA(c.path.c_str(), p::kGenericRead, 0, c.disposition, p::kFileAttributeNormal);
        // Read straight after the call, before check() or string building can change the last
        // error.
        const ulong32 error = p::GetLastError();
        check(
            h == p::kInvalidHandle && error == c.error,
            "CreateFileA(\"" + c.path + "\") fails with " + std::to_string(c.error) + ", got " + std::to_string(error));
    }
    // Opened with share mode 0, so the second open below must meet a share conflict.
    p::FileHandle h =
        p::CreateFileA(a.c_str(), p::kGenericRead | p::kGenericWrite, 0, p::kCreateAlways, p::kFileAttributeNormal);
    check(h != p::kInvalidHandle, "CreateFileA creates a file");
    // The remaining checks all use this handle.
    if (h == p::kInvalidHandle) return;
    const char text[] = "0123456789";
    ulong32 n = 0;
    check(p::WriteFile(h, text, 10, &n) && n == 10, "WriteFile writes 10 bytes");
    // Opening it again while it is held without sharing: a share conflict.
    const p::FileHandle again =
        p::CreateFileA(a.c_str(), p::kGenericRead, p::kFileShareRead, p::kOpenExisting, p::kFileAttributeNormal);
    check(again == p::kInvalidHandle && p::GetLastError() == p::kErrorSharingViolation,
          "a second open of an unshared file fails with 32");
    int32 high = 0;
    // Preset to 99: a successful seek with a high-part pointer must reset the last error to 0,
    // which is how a caller tells success from a low part that happens to equal the failure value.
    p::SetLastError(99);
    check(p::SetFilePointer(h, 4, &high, p::kFileBegin) == 4 && high == 0 && p::GetLastError() == 0,
          "SetFilePointer with a high part: position 4, last error 0");
    char got[8] = {};
    // After the seek to 4, three bytes read give "456" and leave the pointer at 7.
    check(p::ReadFile(h, got, 3, &n) && n == 3 && std::memcmp(got, "456", 3) == 0, "ReadFile reads at the pointer");
    // From position 7, moving by -100 would reach -93, before the start of the file.
    check(p::SetFilePointer(h, -100, nullptr, p::kFileCurrent) == p::kInvalidSetFilePointer &&
              p::GetLastError() == p::kErrorNegativeSeek,
          "a seek before the start fails with 131");
    // The size is 10 whatever the file pointer is.
    check(p::getFileSize64(h) == 10, "getFileSize64 is 10");
    check(p::CloseHandle(h), "CloseHandle");
    check(!p::CloseHandle(p::kInvalidHandle) && p::GetLastError() == p::kErrorInvalidHandle,
          "closing the invalid handle fails with 6");
    // The ".\\" spelling must resolve to the same file, while b.bin does not exist.
    check(p::sameFile(a.c_str(), (work + "\\.\\a.bin").c_str()) && !p::sameFile(a.c_str(), b.c_str()),
          "sameFile: two spellings of one file, not a missing one");
    // The total-cluster output is passed as null; free clusters are not checked because a full
    // volume may report 0.
    ulong32 spc = 0, bps = 0, freeClusters = 0;
    check(p::GetDiskFreeSpaceA(a.c_str(), &spc, &bps, &freeClusters, nullptr) && spc > 0 && bps > 0,
          "GetDiskFreeSpaceA of a file's volume");
    // && runs the first delete before the second, which must then fail on the missing file.
    check(p::DeleteFileA(a.c_str()) && !p::DeleteFileA(a.c_str()) && p::GetLastError() == p::kErrorFileNotFound,
          "DeleteFileA, then 2 for the deleted file");
}

// ---- Lumo -------------------------------------------------------------------

std::vector<int> g_stages;
// Counts stage-4 reports, which the check after the fade treats as percentages.
int g_percentReports = 0;

// Records every stage in order and returns 1 on each call; the text argument is ignored.
int PLATFORM_CALLBACK progress(ushort16 stage, ushort16 percent, char* text) {
    g_stages.push_back(stage);
    if (stage == 4) ++g_percentReports;
    return 1;
}

void testLumo(const std::string& dlls, const std::string& work) {
    HMODULE lumo = ::LoadLibraryA((dlls + "\\lumo.dll").c_str());
    check(lumo != nullptr, "lumo.dll loads");
    if (!lumo) return;
    using Version = ulong32 (*)();
    using Register = ulong32 (*)(ProgressCallBack);
    using Fade = ulong32 (*)(char*, char*, ulong32, ulong32, ulong32);
    auto version = proc<Version>(lumo, "?lumoDLLVersion@@YAKXZ");
    auto reg = proc<Register>(lumo, "?lumoDllRegisterProgressCallBack@@YAKP6GHGGPAD@Z@Z");
    auto fadeIn = proc<Fade>(lumo, "?lumoFadeIn@@YAKPAD0KKK@Z");
    // MAKEINTRESOURCEA turns ordinal 8 into the small pointer value that GetProcAddress treats as
    // an ordinal rather than a name.
    auto byOrdinal = proc<Fade>(lumo, MAKEINTRESOURCEA(8));
    check(version && reg && fadeIn, "lumo.dll: exports found by decorated name");
    // The ordinal and the decorated name must resolve to the same address.
    check(byOrdinal != nullptr && byOrdinal == fadeIn, "lumo.dll: ordinal 8 is lumoFadeIn");
    // Nothing below may run through a null pointer.
    if (!version || !reg || !fadeIn || !byOrdinal) return;
    check(version() != 0, "lumoDLLVersion answers");
    // The callback stays registered through the fade call and is cleared by reg(nullptr) before
    // unloading.
    check(reg(&progress) == 0, "lumoDllRegisterProgressCallBack takes the __stdcall callback");

    const int frames = 44100;
    const std::vector<std::int16_t> in = sine(frames, 12000.0);
    // Not const, because the Fade type takes char* and data() of a non-const string gives a
    // writable pointer.
    std::string input = work + "\\fade-in.wav", output = work + "\\fade-out.wav";
    check(writeWav(input, in), "input WAV written");
    // The checks below expect the fade to cover frames 0 to 22050 and to begin about 40 dB down.
    const ulong32 r = byOrdinal(input.data(), output.data(), 0, 22050, 400);
    check(r == 0, "lumoFadeIn (called by ordinal) returns 0, got " + std::to_string(r));
    const std::vector<std::int16_t> out = readWavSamples(output);
    check(out.size() == in.size(), "fade output has every frame");
    if (out.size() == in.size()) {
        // 40 dB down at the start, rising; untouched after the fade.
        int early = 0, late = 0;
        // The first 441 frames (882 interleaved samples, 10 ms) must peak below 12000 / 50 = 240.
        for (int i = 0; i < 2 * 441; ++i) early = std::max(early, std::abs(int(out[i])));
        // Frames 20000 to 21000 lie near the end of the fade and must peak more than ten times
        // higher than the opening.
        for (int i = 2 * 20000; i < 2 * 21000; ++i) late = std::max(late, std::abs(int(out[i])));
        check(early < 12000 / 50 && late > early * 10,
              "fade rises from -40 dB (peaks " + std::to_string(early) + " then " + std::to_string(late) + ")");
        // Everything from frame 22050 on, (88200 − 44100) × 2 = 88200 bytes, must match the input
        // byte for byte.
        check(std::memcmp(out.data() + 2 * 22050, in.data() + 2 * 22050, (in.size() - 2 * 22050) * 2) == 0,
              "frames after the fade are copied exactly");
    }
    // Stage 0 must come first and stage 1 last, with at least one stage-4 report somewhere.
    check(!g_stages.empty() && g_stages.front() == 0 && g_stages.back() == 1 && g_percentReports > 0,
          "progress callback saw stage 0 first, percentages, stage 1 last");
    // Registers null in place of progress before lumo.dll is unloaded.
    reg(nullptr);
    ::FreeLibrary(lumo);
}

// A top-level window of the host (never shown), of its own window class.
HWND makeHostWindow(const char* className, WNDPROC proc, const char* title) {
    // Only size, window procedure, instance and class name are set; the rest stays zero.
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = className;
    ::RegisterClassExA(&wc);
    // WS_OVERLAPPEDWINDOW has no WS_VISIBLE and ShowWindow is never called, so the window stays
    // hidden.
    return ::CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr, nullptr, wc.hInstance,
                             nullptr);
}

// ---- Harmel -----------------------------------------------------------------

// The host's job window: the plug-in sends it the job messages with
// SendMessageA; it names itself as the progress window too.
std::string g_jobMessages;  // one letter per message, repeats collapsed
// The four message ids from PROGRESS_START to JOB_END must be consecutive, in the order of the
// letters in "SPBE"; other messages get default handling.
LRESULT CALLBACK jobWindowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg >= BREVEXT_MSG_PROGRESS_START && msg <= BREVEXT_MSG_JOB_END) {
        const char letter = "SPBE"[msg - BREVEXT_MSG_PROGRESS_START];
        // Collapses repeats, so many progress steps show as one P: S, P, P, P becomes "SP".
        if (g_jobMessages.empty() || g_jobMessages.back() != letter) g_jobMessages += letter;
        // At progress start the plug-in's lParam points to a BrevextWindow, which is set to this
        // window's handle.
        if (msg == BREVEXT_MSG_PROGRESS_START && l)
            *reinterpret_cast<BrevextWindow*>(l) = reinterpret_cast<BrevextWindow>(h);
        return 0;
    }
    return ::DefWindowProcA(h, msg, w, l);
}

void testHarmel(const std::string& dlls, const std::string& work) {
    HMODULE harmel = ::LoadLibraryA((dlls + "\\harmel.dll").c_str());
    check(harmel != nullptr, "harmel.dll loads");
    if (!harmel) return;
    // decltype of the header's own declaration makes the pointer type match the prototype.
    auto negotiate = proc<decltype(&brevextNegotiate)>(harmel, "brevextNegotiate");
    auto exportFile = proc<decltype(&brevextExportFile)>(harmel, "brevextExportFile");
    auto importFile = proc<decltype(&brevextImportFile)>(harmel, "brevextImportFile");
    check(negotiate && exportFile && importFile, "harmel.dll: exports found by undecorated name");
    if (!negotiate || !exportFile || !importFile) return;
    // Zero apart from the interface version.
    BrevextHostInfo host{};
    host.interfaceVersion = BREVEXT_INTERFACE_VERSION;
    BrevextExtensionInfo info{};
    // formatName is tested for null before strcmp reads it.
    check(negotiate(&host, &info) == 1 && info.formatName && std::strcmp(info.formatName, "VQF") == 0,
          "brevextNegotiate accepts interface 0x30000 and names VQF");

    const std::vector<std::int16_t> pcm = sine(44100, 8000.0);
    const std::string wav = work + "\\music.wav", vqf = work + "\\music.vqf", back = work + "\\back.wav";
    check(writeWav(wav, pcm), "export input WAV written");
    BrevextExportSettings settings{};
    // The job window is a real window of the host: its handle is what the
    // plug-in gets, and the messages arrive through SendMessageA.
    HWND job = makeHostWindow("WinhostJob", &jobWindowProc, "job");
    // g_jobMessages is checked right after this call without a message loop, so the messages must
    // arrive during the call itself.
    const int32 e = exportFile(0, wav.c_str(), vqf.c_str(), 44100, 128, 2, reinterpret_cast<BrevextWindow>(job),
                               nullptr, &settings);
    check(e == 1, "brevextExportFile succeeds");
    check(job != nullptr && g_jobMessages == "BSPE",
          "the host's job window got begin, progress start, steps, end (" + g_jobMessages + ")");
    if (job) ::DestroyWindow(job);
    // Output buffers for the author and title the import fills in.
    char author[BREVEXT_IMPORT_TEXT_SIZE] = {}, title[BREVEXT_IMPORT_TEXT_SIZE] = {};
    const int32 i = importFile(0, vqf.c_str(), back.c_str(), 0, 0, 0, nullptr, author, title);
    check(i == 1, "brevextImportFile succeeds");
    const std::vector<std::int16_t> decoded = readWavSamples(back);
    // The codec is lossy: the imported audio has the length of whole frames
    // and carries the tone (its energy is within a factor of two).
    double inEnergy = 0, outEnergy = 0;
    // Sums of squares in double: one second of an 8000 amplitude tone, 88200 samples, gives about
    // 88200 × 8000² / 2 ≈ 2.8e12, far beyond 32-bit range.
    for (std::int16_t s : pcm) inEnergy += double(s) * s;
    for (std::int16_t s : decoded) outEnergy += double(s) * s;
    // Lossy decoding is allowed to change the length, so only at least half the input samples are
    // required, with energy within a factor of two either way.
    check(decoded.size() >= pcm.size() / 2 && outEnergy > inEnergy / 2 && outEnergy < inEnergy * 2,
          "imported WAV carries the exported tone (" + std::to_string(decoded.size() / 2) + " frames)");
    ::FreeLibrary(harmel);
}

// ---- Tarrow -------------------------------------------------------------------

// A driver session against the virtual drive (built into this host for
// Windows): the host fills the context and its transport, the driver's
// commands reach the drive through it.
void testTarrow(const std::string& dlls) {
    HMODULE tarrow = ::LoadLibraryA((dlls + "\\tarrow.dll").c_str());
    check(tarrow != nullptr, "tarrow.dll loads");
    if (!tarrow) return;
    auto init = proc<decltype(&DrvS2Init)>(tarrow, "DrvS2Init");
    auto ready = proc<decltype(&DrvS2Ready)>(tarrow, "DrvS2Ready");
    auto driveInfo = proc<decltype(&DrvS3GetDriveInfo)>(tarrow, "DrvS3GetDriveInfo");
    auto mediaInfo = proc<decltype(&DrvS2GetMediaInfo)>(tarrow, "DrvS2GetMediaInfo");
    auto wep = proc<decltype(&WEP)>(tarrow, "WEP");
    check(init && ready && driveInfo && mediaInfo && wep, "tarrow.dll: exports found by plain name");
    if (init && ready && driveInfo && mediaInfo && wep) {
        // The disc is inserted before attach, so the driver sees media from its first command.
        emulator::VirtualDrive drive('8');
        drive.insertBlank();
        DrvContext ctx{};
        // attach fills the zeroed context's transport with the drive; blockLength is set after it
        // and before init.
        emulator::attach(&ctx, &drive);
        ctx.request.blockLength = 2048;
        check(init(&ctx) == 0, "DrvS2Init through the host transport");
        check(ready(&ctx) == 0, "DrvS2Ready: the drive is ready");
        DrvDriveInfo d{};
        check(driveInfo(&ctx, &d) == 0 && d.constant35 == 35u, "DrvS3GetDriveInfo fills the drive record");
        ulong32 all = 0;
        // Looked up separately: if it is missing, allResult becomes -1, this check fails and the
        // session continues.
        auto allArea = proc<decltype(&DrvS2GetAllArea)>(tarrow, "DrvS2GetAllArea");
        const int allResult = allArea ? allArea(&ctx, &all) : -1;
        check(allResult == 0 && all == ulong32(emulator::kDefaultCapacity),
              "DrvS2GetAllArea: the blank disc's capacity (" + std::to_string(all) + " blocks)");
        // Emptying the log means a non-empty log afterwards can only come from the media-info
        // call.
        drive.clearLog();
        DrvMediaInfo mi{};
        check(mediaInfo(&ctx, &mi) == 0 && mi.state == 2u && !drive.log().empty(),
              "DrvS2GetMediaInfo: a blank disc with free space, asked through the transport");
        check(wep(0) == 1, "WEP returns 1");
        // Detached inside the block, before drive is destroyed at its closing brace.
        emulator::detach(&ctx);
    }
    ::FreeLibrary(tarrow);
}

// ---- Orbi: playback and recording with the host's own message loop ----------

// The host's window object as a class library keeps it: Orbi gets a pointer
// to it (its CWnd* parameter) and never reads it; the handle comes from the
// adapter below, which such a host compiles against its own headers
// ("return pWnd->GetSafeHwnd();").
struct HostFrame {
    virtual ~HostFrame() = default;
    // The handle PlatformHwndFromCWnd hands back for this object.
    HWND m_hWnd = nullptr;
};
// testOrbi clears this for one open to make the adapter return null.
bool g_adapterAnswers = true;

}  // namespace

#if !defined(WINHOST_NO_ADAPTER)
// The CWnd* is cast back to HostFrame*, which holds only because testOrbi passes the address of
// its HostFrame; it returns null when the adapter is switched off or wnd is null.
extern "C" __declspec(dllexport) HWND PlatformHwndFromCWnd(CWnd* wnd) {
    return g_adapterAnswers && wnd ? reinterpret_cast<HostFrame*>(wnd)->m_hWnd : nullptr;
}
// Decides both which tests main runs and where testOrbi looks for Orbi's windows.
constexpr bool kAdapter = true;
#else
// Built without the adapter, as every host written for the original
// interface is: Orbi's windows are message-only, pumped by the same loop.
constexpr bool kAdapter = false;
#endif

namespace {

constexpr int kPlayFrames = 44100;  // one second of a tone
// Never reset, so testOrbi's playback checks hold only for the first run in a process.
int g_filled = 0, g_tapped = 0, g_fillCalls = 0;
// Set to the host's thread before the callbacks are registered; playFill compares against it.
DWORD g_fillThread = 0;
bool g_fillOffThread = false;

// Returns min(requested, frames left): with 2048 asked and 1000 left it writes 1000 and returns
// 1000, then 0 once the second is done; the phase continues from g_filled, so the tone runs on
// across buffers.
int PLATFORM_CALLBACK playFill(int frames, short* buffer) {
    ++g_fillCalls;
    if (::GetCurrentThreadId() != g_fillThread) g_fillOffThread = true;
    const int n = std::min(frames, kPlayFrames - g_filled);
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<short>(16000.0 * std::sin(2 * 3.14159265358979 * 440.0 * (g_filled + i) / 44100.0));
        buffer[2 * i] = v;
        buffer[2 * i + 1] = v;
    }
    g_filled += n;
    return n;
}

// Adds the frames seen; the buffer is not read.
int PLATFORM_CALLBACK playTap(int frames, short*) {
    g_tapped += frames;
    return 0;
}

LRESULT CALLBACK hostWindowProc(HWND h, UINT msg, WPARAM w, LPARAM l) { return ::DefWindowProcA(h, msg, w, l); }

// The host's message loop: GetMessage/DispatchMessage until `done` says so
// (asked at every tick of a 20 ms timer) or the time limit passes. True when
// `done` answered yes.
template <class Done>
bool runMessageLoop(HWND window, Done done, int limitMs) {
    // The 20 ms timer keeps GetMessage from blocking indefinitely, and its WM_TIMER messages are
    // the only points where done and the time limit are tested.
    const UINT_PTR timer = ::SetTimer(window, 1, 20, nullptr);
    const DWORD start = ::GetTickCount();
    bool ok = false;
    MSG m;
    // GetMessage returns 0 on WM_QUIT and -1 on error; both end the loop.
    while (::GetMessageA(&m, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&m);
        ::DispatchMessageA(&m);
        if (m.message != WM_TIMER) continue;
        if (done()) {
            ok = true;
            break;
        }
        // Unsigned subtraction keeps the elapsed time right across a tick-count wraparound.
        if (::GetTickCount() - start > static_cast<DWORD>(limitMs)) break;
    }
    ::KillTimer(window, timer);
    return ok;
}

template <class F>
F orbiProc(HMODULE m, const char* name, bool& all) {
    // Continues after a miss, so every missing name is printed before the overall check fails.
    F f = proc<F>(m, name);
    if (!f) {
        all = false;
        std::printf("     missing %s\n", name);
    }
    return f;
}

void testOrbi(const std::string& dlls, const std::string& work) {
    // Lives on the stack for the whole test; its address goes to Orbi as the CWnd* parent.
    HostFrame frame;
    frame.m_hWnd = makeHostWindow("WinhostFrame", &hostWindowProc, "winhost");
    // Read at once, before check() can change the last error.
    const DWORD createError = frame.m_hWnd ? 0 : ::GetLastError();
    check(frame.m_hWnd != nullptr, "the host's window is made with CreateWindowExA" +
                                       (frame.m_hWnd ? std::string() : " (error " + std::to_string(createError) + ")"));
    HMODULE orbi = ::LoadLibraryA((dlls + "\\orbi.dll").c_str());
    check(orbi != nullptr, "orbi.dll loads");
    if (!orbi || !frame.m_hWnd) return;
    bool all = true;
    auto openPlay =
        orbiProc<decltype(&orbiOpenPlayAudioDevice)>(orbi, "?orbiOpenPlayAudioDevice@@YAKKGPAVCWnd@@K@Z", all);
    auto regPlay =
        orbiProc<decltype(&orbiDllRegisterPlayCallBack)>(orbi, "?orbiDllRegisterPlayCallBack@@YAKP6GHHPAF@Z1@Z", all);
    auto playStart = orbiProc<decltype(&orbiPlayStart)>(orbi, "?orbiPlayStart@@YAKPAD@Z", all);
    auto playStatus = orbiProc<decltype(&orbiGetPlayStatus)>(orbi, "?orbiGetPlayStatus@@YAKPAKPAG0@Z", all);
    auto playLevel = orbiProc<decltype(&orbiGetPlayLevel)>(orbi, "?orbiGetPlayLevel@@YAKPAG0@Z", all);
    auto closePlay = orbiProc<decltype(&orbiClosePlayAudioDevice)>(orbi, "?orbiClosePlayAudioDevice@@YAKXZ", all);
    auto openRec = orbiProc<decltype(&orbiOpenRecDevice)>(orbi, "?orbiOpenRecDevice@@YAKKGPAVCWnd@@KH@Z", all);
    auto recStart = orbiProc<decltype(&orbiRecStart)>(orbi, "?orbiRecStart@@YAKKKKKKPADK@Z", all);
    auto recStop = orbiProc<decltype(&orbiRecStop)>(orbi, "?orbiRecStop@@YAKXZ", all);
    auto recStatus = orbiProc<decltype(&orbiGetRecStatus)>(orbi, "?orbiGetRecStatus@@YAKPAK0PAG0@Z", all);
    auto closeRec = orbiProc<decltype(&orbiCloseRecDevice)>(orbi, "?orbiCloseRecDevice@@YAKXZ", all);
    check(all, "orbi.dll: exports found by decorated name");
    if (!all) return;
    CWnd* parent = reinterpret_cast<CWnd*>(&frame);

    if (kAdapter) {
        // An adapter that finds no window for the object: no window is made
        // under a wrong parent.
        g_adapterAnswers = false;
        // With the adapter answering null, the open must fail with ORBI_ERR_WINDOW.
        const ulong32 refused = openPlay(2048, 8, parent, 44100);
        check(refused == ORBI_ERR_WINDOW,
              "open with a parent the adapter knows no window for: 0x20000, got " + std::to_string(refused));
        // Restored before the open that must succeed.
        g_adapterAnswers = true;
    }
    // Where Orbi's windows are: children of the host's window, or
    // message-only windows without an adapter.
    const HWND where = kAdapter ? frame.m_hWnd : HWND_MESSAGE;
    const std::string whereText = kAdapter ? "a hidden child of the host's window" : "a message-only window";

    const ulong32 opened = openPlay(2048, 8, parent, 44100);
    check(opened == 0, "orbiOpenPlayAudioDevice through waveOut returns 0, got " + std::to_string(opened));
    if (opened != 0) return;
    // With HWND_MESSAGE as the parent, FindWindowExA searches message-only windows; either way the
    // match is by the title "Audio-play".
    HWND playWindow = ::FindWindowExA(where, nullptr, nullptr, "Audio-play");
    // The window must belong to this thread so its messages come through the host's GetMessage
    // loop.
    check(playWindow != nullptr && (!kAdapter || ::GetParent(playWindow) == frame.m_hWnd) &&
              !::IsWindowVisible(playWindow) &&
              ::GetWindowThreadProcessId(playWindow, nullptr) == ::GetCurrentThreadId(),
          "\"Audio-play\" is " + whereText + ", on the host's thread");
    // Recorded before registration, so any call of playFill can be compared with it.
    g_fillThread = ::GetCurrentThreadId();
    check(regPlay(&playFill, &playTap) == 0, "orbiDllRegisterPlayCallBack takes the fill and tap callbacks");
    const ulong32 started = playStart(nullptr);
    check(started == 0, "orbiPlayStart returns 0, got " + std::to_string(started));
    ulong32 position = 0, underruns = 0;
    ushort16 status = 99;
    // Playing (1), then draining once the source ran dry (5), then stopped
    // when the last buffer came back (6): never anything else on the way.
    std::string statuses;
    const bool ended = runMessageLoop(
        frame.m_hWnd,
        [&] {
            playStatus(&position, &status, &underruns);
            // Collapses repeats as digits: statuses 1, 1, 5, 6 give "156".
            if (statuses.empty() || statuses.back() != char('0' + status)) statuses += char('0' + status);
            return status == ORBI_STATUS_STOPPED;
        },
        20000);
    check(ended,
          "the host's GetMessage loop brings playback to its end (status 6), last status " + std::to_string(status));
    // Only 1, 5 and 6, never decreasing: "16" and "156" pass, "151" fails.
    check(statuses.find_first_not_of("156") == std::string::npos && std::is_sorted(statuses.begin(), statuses.end()),
          "statuses on the way: " + statuses);
    check(g_filled == kPlayFrames && g_tapped == kPlayFrames,
          "the fill callback delivered the whole second and the tap saw it (" + std::to_string(g_filled) + ", " +
              std::to_string(g_tapped) + " frames)");
    // More than 8 fill calls, every one on the thread recorded in g_fillThread.
    check(g_fillCalls > 8 && !g_fillOffThread,
          "buffers were refilled as they came back, on the host's thread (" + std::to_string(g_fillCalls) + " calls)");
    ushort16 left = 0, right = 0;
    const ulong32 levelResult = playLevel(&left, &right);
    // Against a 16000 amplitude tone, each channel's peak must exceed 8000.
    check(levelResult == 0 && left > 8000 && right > 8000,
          "peaks of the last buffer played (" + std::to_string(left) + ", " + std::to_string(right) + ")");
    check(closePlay() == 0, "orbiClosePlayAudioDevice returns 0");
    // Closing finishes through the loop, where the status becomes ORBI_STATUS_NO_DEVICE.
    const bool closed = runMessageLoop(
        frame.m_hWnd,
        [&] { return playStatus(&position, &status, &underruns) == 0 && status == ORBI_STATUS_NO_DEVICE; }, 5000);
    check(closed, "the close notification arrives through the loop (status 7)");

    // Recording: input buffers come back through the loop and are written to
    // numbered WAV files (under wine the samples are silence).
    const ulong32 recOpened = openRec(4410, 4, parent, 44100, 0);
    check(recOpened == 0, "orbiOpenRecDevice through waveIn returns 0, got " + std::to_string(recOpened));
    if (recOpened == 0) {
        check(::FindWindowExA(where, nullptr, nullptr, "Audio-rec") != nullptr, "\"Audio-rec\" is " + whereText);
        std::string base = work + "\\take";
        const ulong32 off = 0xFFFFFFFFu;
        // base.data() gives the writable char* the prototype takes; the files are named base plus
        // ".001" and up.
        check(recStart(off, off, 0, off, 0, base.data(), 4410) == 0, "orbiRecStart returns 0");
        ulong32 number = 0, frames = 0, overruns = 0;
        // Half a second of audio recorded, then a stop.
        const bool recorded = runMessageLoop(
            frame.m_hWnd, [&] { return recStatus(&number, &frames, &status, &overruns) == 0 && frames >= 22050; },
            20000);
        // number still 1 means everything so far went to the first file.
        check(recorded && number == 1,
              "recording reaches half a second in file 1 (" + std::to_string(frames) + " frames)");
        check(recStop() == 0, "orbiRecStop returns 0");
        const bool stopped = runMessageLoop(
            frame.m_hWnd,
            [&] { return recStatus(&number, &frames, &status, &overruns) == 0 && status == ORBI_STATUS_STOPPED; },
            5000);
        check(stopped, "the recording stops (status 6)");
        check(closeRec() == 0, "orbiCloseRecDevice returns 0");
        // Its result is ignored; it only lets the close complete before the file is read.
        runMessageLoop(
            frame.m_hWnd,
            [&] { return recStatus(&number, &frames, &status, &overruns) == 0 && status == ORBI_STATUS_NO_DEVICE; },
            5000);
        // The file: a 58-byte header for 16-bit stereo at 44100 Hz whose data
        // size is the frames written.
        std::vector<unsigned char> b;
        // A missing file leaves b empty, so every check below fails.
        if (FILE* f = std::fopen((base + ".001").c_str(), "rb")) {
            unsigned char chunk[65536];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
            std::fclose(f);
        }
        // Returns 0 when fewer than four bytes remain, instead of reading past the end.
        auto le32 = [&](size_t at) {
            return at + 4 <= b.size()
                       ? std::uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24)
                       : 0u;
        };
        wavhdr::Info info;
        // Serves wavhdr::read from b, returning 0 outside it and a short count at the tail.
        const wavhdr::ReadAt read = [&b](std::int64_t at, void* dst, std::int64_t n) -> std::int64_t {
            if (at < 0 || at >= static_cast<std::int64_t>(b.size())) return 0;
            const std::int64_t take = std::min<std::int64_t>(n, static_cast<std::int64_t>(b.size()) - at);
            std::memcpy(dst, b.data() + at, static_cast<size_t>(take));
            return take;
        };
        // The RIFF size must also equal the file size minus 8.
        const bool riff = wavhdr::read(read, static_cast<std::int64_t>(b.size()), info, wavhdr::TagRule::Any).ok &&
                          le32(4) == b.size() - 8;
        const bool format = riff && info.formatTag == 1 && info.channels == 2 && info.rate == 44100 && info.bits == 16;
        const std::uint32_t dataBytes = info.dataSize;
        // Four bytes per 16-bit stereo frame: 88200 data bytes are 22050 frames.
        const std::uint32_t fileFrames = dataBytes / 4;
        // The data must start at 58 and run to the end of the file.
        check(riff && format && info.dataOffset == 58 && dataBytes == b.size() - 58,
              "take.001 is a 16-bit stereo 44100 Hz WAV with a 58-byte header");
        // The value at offset 46 is read as the fact chunk's frame count; 441000 frames is ten
        // seconds.
        check(fileFrames >= 22050 && fileFrames >= frames && fileFrames <= 441000 && le32(46) == fileFrames,
              "take.001 holds at least what was reported, its fact chunk agrees (" + std::to_string(fileFrames) +
                  " frames)");
    }
    // A close while the device still holds buffers (no stop first): the
    // device is reset, what it hands back is written, the file completed.
    if (openRec(4410, 4, parent, 44100, 0) == 0) {
        std::string base = work + "\\direct";
        const ulong32 off = 0xFFFFFFFFu;
        ulong32 number = 0, frames = 0, overruns = 0;
        check(recStart(off, off, 0, off, 0, base.data(), 0) == 0, "second recording starts (write-through)");
        // 8820 frames is 0.2 s at 44100 Hz.
        runMessageLoop(
            frame.m_hWnd, [&] { return recStatus(&number, &frames, &status, &overruns) == 0 && frames >= 8820; },
            20000);
        // Closed without orbiRecStop while buffers are still queued.
        const ulong32 closed2 = closeRec();
        check(closed2 == 0, "orbiCloseRecDevice with buffers queued returns 0, got " + std::to_string(closed2));
        runMessageLoop(
            frame.m_hWnd,
            [&] { return recStatus(&number, &frames, &status, &overruns) == 0 && status == ORBI_STATUS_NO_DEVICE; },
            5000);
        const std::vector<std::int16_t> samples = readWavSamples(base + ".001");
        check(samples.size() / 2 >= 8820, "direct.001 holds what was recorded before the close (" +
                                              std::to_string(samples.size() / 2) + " frames)");
    } else {
        // Counts a failed open as a failure.
        check(false, "second orbiOpenRecDevice");
    }
    ::FreeLibrary(orbi);
    ::DestroyWindow(frame.m_hWnd);
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 is kept for wrong usage, apart from the 0 and 1 of a run.
    if (argc < 3) {
        std::fprintf(stderr, "usage: winhost DLL_FOLDER WORK_FOLDER\n");
        return 2;
    }
    const std::string dlls = argv[1], work = argv[2];
    // Without the adapter only the Orbi tests run.
    if (kAdapter) {
        testFiles(work);
        testLumo(dlls, work);
        testHarmel(dlls, work);
        testTarrow(dlls);
    }
    testOrbi(dlls, work);
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    // Exits 0 only when every check passed.
    return g_failed == 0 ? 0 : 1;
}
