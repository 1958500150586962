// A Windows test host: loads each DLL the way an outside host does
// (LoadLibraryA, GetProcAddress by name and, for Lumo, by ordinal) and runs a
// real operation through it. Prints one line per check and "N passed, N failed".
//   winhost DLL_FOLDER WORK_FOLDER
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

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
#include "vqfplugin/harmel.h"

namespace {

int g_passed = 0, g_failed = 0;

// GetProcAddress as the given function type (through void (*)(), the type
// that converts to any other function pointer without a warning).
template <class F>
F proc(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? g_passed : g_failed)++;
}

void putLe(std::vector<unsigned char>& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A canonical 44-byte-header PCM WAV file: 16-bit stereo at 44100 Hz.
bool writeWav(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::vector<unsigned char> b;
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    putLe(b, 36 + data, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(b, 16, 4);
    putLe(b, 1, 2);
    putLe(b, 2, 2);
    putLe(b, 44100, 4);
    putLe(b, 44100 * 4, 4);
    putLe(b, 4, 2);
    putLe(b, 16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    putLe(b, data, 4);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(samples.data());
    b.insert(b.end(), s, s + data);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

// The 16-bit samples of a WAV file's "data" chunk (empty when unreadable).
std::vector<std::int16_t> readWavSamples(const std::string& path) {
    std::vector<std::int16_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::vector<unsigned char> b;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const std::uint32_t size = b[pos + 4] | b[pos + 5] << 8 | b[pos + 6] << 16 | std::uint32_t(b[pos + 7]) << 24;
        if (std::memcmp(&b[pos], "data", 4) == 0) {
            const size_t end = std::min(b.size(), pos + 8 + size_t{size});
            out.resize((end - pos - 8) / 2);
            std::memcpy(out.data(), &b[pos + 8], out.size() * 2);
            return out;
        }
        pos += 8 + size + (size & 1);
    }
    return out;
}

std::vector<std::int16_t> sine(int frames, double amplitude) {
    std::vector<std::int16_t> s(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(amplitude * std::sin(2 * 3.14159265358979 * 440.0 * i / 44100.0));
        s[2 * i] = v;
        s[2 * i + 1] = v;
    }
    return s;
}

// ---- The platform layer's Windows file backend --------------------------------

void testFiles(const std::string& work) {
    namespace p = platform;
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
        p::SetLastError(0);
        const p::FileHandle h = p::CreateFileA(c.path.c_str(), p::kGenericRead, 0, c.disposition, p::kFileAttributeNormal);
        const ulong32 error = p::GetLastError();
        check(h == p::kInvalidHandle && error == c.error,
              "CreateFileA(\"" + c.path + "\") fails with " + std::to_string(c.error) + ", got " +
                  std::to_string(error));
    }
    p::FileHandle h = p::CreateFileA(a.c_str(), p::kGenericRead | p::kGenericWrite, 0, p::kCreateAlways,
                                     p::kFileAttributeNormal);
    check(h != p::kInvalidHandle, "CreateFileA creates a file");
    if (h == p::kInvalidHandle) return;
    const char text[] = "0123456789";
    ulong32 n = 0;
    check(p::WriteFile(h, text, 10, &n) && n == 10, "WriteFile writes 10 bytes");
    // Opening it again while it is held without sharing: a share conflict.
    const p::FileHandle again = p::CreateFileA(a.c_str(), p::kGenericRead, p::kFileShareRead, p::kOpenExisting,
                                               p::kFileAttributeNormal);
    check(again == p::kInvalidHandle && p::GetLastError() == p::kErrorSharingViolation,
          "a second open of an unshared file fails with 32");
    int32 high = 0;
    p::SetLastError(99);
    check(p::SetFilePointer(h, 4, &high, p::kFileBegin) == 4 && high == 0 && p::GetLastError() == 0,
          "SetFilePointer with a high part: position 4, last error 0");
    char got[8] = {};
    check(p::ReadFile(h, got, 3, &n) && n == 3 && std::memcmp(got, "456", 3) == 0, "ReadFile reads at the pointer");
    check(p::SetFilePointer(h, -100, nullptr, p::kFileCurrent) == p::kInvalidSetFilePointer &&
              p::GetLastError() == p::kErrorNegativeSeek,
          "a seek before the start fails with 131");
    check(p::GetFileSize64(h) == 10, "GetFileSize64 is 10");
    check(p::CloseHandle(h), "CloseHandle");
    check(!p::CloseHandle(p::kInvalidHandle) && p::GetLastError() == p::kErrorInvalidHandle,
          "closing the invalid handle fails with 6");
    check(p::SameFile(a.c_str(), (work + "\\.\\a.bin").c_str()) && !p::SameFile(a.c_str(), b.c_str()),
          "SameFile: two spellings of one file, not a missing one");
    ulong32 spc = 0, bps = 0, freeClusters = 0;
    check(p::GetDiskFreeSpaceA(a.c_str(), &spc, &bps, &freeClusters, nullptr) && spc > 0 && bps > 0,
          "GetDiskFreeSpaceA of a file's volume");
    check(p::DeleteFileA(a.c_str()) && !p::DeleteFileA(a.c_str()) && p::GetLastError() == p::kErrorFileNotFound,
          "DeleteFileA, then 2 for the deleted file");
}

// ---- Lumo -------------------------------------------------------------------

std::vector<int> g_stages;
int g_percentReports = 0;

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
    auto byOrdinal = proc<Fade>(lumo, MAKEINTRESOURCEA(8));
    check(version && reg && fadeIn, "lumo.dll: exports found by decorated name");
    check(byOrdinal != nullptr && byOrdinal == fadeIn, "lumo.dll: ordinal 8 is lumoFadeIn");
    if (!version || !reg || !fadeIn || !byOrdinal) return;
    check(version() != 0, "lumoDLLVersion answers");
    check(reg(&progress) == 0, "lumoDllRegisterProgressCallBack takes the __stdcall callback");

    const int frames = 44100;
    const std::vector<std::int16_t> in = sine(frames, 12000.0);
    std::string input = work + "\\fade-in.wav", output = work + "\\fade-out.wav";
    check(writeWav(input, in), "input WAV written");
    const ulong32 r = byOrdinal(input.data(), output.data(), 0, 22050, 400);
    check(r == 0, "lumoFadeIn (called by ordinal) returns 0, got " + std::to_string(r));
    const std::vector<std::int16_t> out = readWavSamples(output);
    check(out.size() == in.size(), "fade output has every frame");
    if (out.size() == in.size()) {
        // 40 dB down at the start, rising; untouched after the fade.
        int early = 0, late = 0;
        for (int i = 0; i < 2 * 441; ++i) early = std::max(early, std::abs(int(out[i])));
        for (int i = 2 * 20000; i < 2 * 21000; ++i) late = std::max(late, std::abs(int(out[i])));
        check(early < 12000 / 50 && late > early * 10, "fade rises from -40 dB (peaks " + std::to_string(early) +
                                                           " then " + std::to_string(late) + ")");
        check(std::memcmp(out.data() + 2 * 22050, in.data() + 2 * 22050, (in.size() - 2 * 22050) * 2) == 0,
              "frames after the fade are copied exactly");
    }
    check(!g_stages.empty() && g_stages.front() == 0 && g_stages.back() == 1 && g_percentReports > 0,
          "progress callback saw stage 0 first, percentages, stage 1 last");
    reg(nullptr);
    ::FreeLibrary(lumo);
}

// ---- Harmel -----------------------------------------------------------------

void testHarmel(const std::string& dlls, const std::string& work) {
    HMODULE harmel = ::LoadLibraryA((dlls + "\\harmel.dll").c_str());
    check(harmel != nullptr, "harmel.dll loads");
    if (!harmel) return;
    auto negotiate = proc<decltype(&brevextNegotiate)>(harmel, "brevextNegotiate");
    auto exportFile = proc<decltype(&brevextExportFile)>(harmel, "brevextExportFile");
    auto importFile = proc<decltype(&brevextImportFile)>(harmel, "brevextImportFile");
    check(negotiate && exportFile && importFile, "harmel.dll: exports found by undecorated name");
    if (!negotiate || !exportFile || !importFile) return;
    BrevextHostInfo host{};
    host.interfaceVersion = BREVEXT_INTERFACE_VERSION;
    BrevextExtensionInfo info{};
    check(negotiate(&host, &info) == 1 && info.formatName && std::strcmp(info.formatName, "VQF") == 0,
          "brevextNegotiate accepts interface 0x30000 and names VQF");

    const std::vector<std::int16_t> pcm = sine(44100, 8000.0);
    const std::string wav = work + "\\music.wav", vqf = work + "\\music.vqf", back = work + "\\back.wav";
    check(writeWav(wav, pcm), "export input WAV written");
    BrevextExportSettings settings{};
    const int32 e = exportFile(0, wav.c_str(), vqf.c_str(), 44100, 128, 2, nullptr, nullptr, &settings);
    check(e == 1, "brevextExportFile succeeds");
    char author[BREVEXT_IMPORT_TEXT_SIZE] = {}, title[BREVEXT_IMPORT_TEXT_SIZE] = {};
    const int32 i = importFile(0, vqf.c_str(), back.c_str(), 0, 0, 0, nullptr, author, title);
    check(i == 1, "brevextImportFile succeeds");
    const std::vector<std::int16_t> decoded = readWavSamples(back);
    // The codec is lossy: the imported audio has the length of whole frames
    // and carries the tone (its energy is within a factor of two).
    double inEnergy = 0, outEnergy = 0;
    for (std::int16_t s : pcm) inEnergy += double(s) * s;
    for (std::int16_t s : decoded) outEnergy += double(s) * s;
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
        emulator::VirtualDrive drive('8');
        drive.insertBlank();
        DrvContext ctx{};
        emulator::attach(&ctx, &drive);
        ctx.request.blockLength = 2048;
        check(init(&ctx) == 0, "DrvS2Init through the host transport");
        check(ready(&ctx) == 0, "DrvS2Ready: the drive is ready");
        DrvDriveInfo d{};
        check(driveInfo(&ctx, &d) == 0 && d.constant35 == 35u, "DrvS3GetDriveInfo fills the drive record");
        ulong32 all = 0;
        auto allArea = proc<decltype(&DrvS2GetAllArea)>(tarrow, "DrvS2GetAllArea");
        const int allResult = allArea ? allArea(&ctx, &all) : -1;
        check(allResult == 0 && all == ulong32(emulator::kDefaultCapacity),
              "DrvS2GetAllArea: the blank disc's capacity (" + std::to_string(all) + " blocks)");
        drive.clearLog();
        DrvMediaInfo mi{};
        check(mediaInfo(&ctx, &mi) == 0 && mi.state == 2u && !drive.log().empty(),
              "DrvS2GetMediaInfo: a blank disc with free space, asked through the transport");
        check(wep(0) == 1, "WEP returns 1");
        emulator::detach(&ctx);
    }
    ::FreeLibrary(tarrow);
}

// ---- Orbi: the library loads and exposes its names ----------------------------

void testLoads(const std::string& dlls, const char* dll, const char* name) {
    HMODULE m = ::LoadLibraryA((dlls + "\\" + dll).c_str());
    check(m != nullptr && ::GetProcAddress(m, name) != nullptr, std::string(dll) + " loads and exports " + name);
    if (m) ::FreeLibrary(m);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: winhost DLL_FOLDER WORK_FOLDER\n");
        return 2;
    }
    const std::string dlls = argv[1], work = argv[2];
    testFiles(work);
    testLumo(dlls, work);
    testHarmel(dlls, work);
    testTarrow(dlls);
    testLoads(dlls, "orbi.dll", "?orbiOpenPlayAudioDevice@@YAKKGPAVCWnd@@K@Z");
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
