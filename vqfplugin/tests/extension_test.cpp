// The extension interface as a host sees it: the plug-in (libharmel.so, or
// harmel.dll on Windows) loaded as a host loads it, every export resolved by
// name, host windows answering the job messages, the dialogs used as a user
// uses them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/host_window.h"
#include "platform/message_window.h"
#include "testing/testing.h"
#include "vqfplugin/harmel.h"

namespace {

using testing_support::TempDir;
using testing_support::readFile;
using testing_support::readWav;
using testing_support::writeFile;
using testing_support::writeWav16;

#ifdef HOUSE_SANITIZE
constexpr std::uint32_t kSignalFrames = 22050;
#else
constexpr std::uint32_t kSignalFrames = 66150;
#endif

// ---- the plug-in, loaded as a host loads it --------------------------------

struct Plugin {
    void* handle = nullptr;
    int profileKeyValuesAtLoad = -1;  // Windows: values under the profile key right after loading, -1 none
    template <typename F>
    F get(const char* name) {
        void* p = testing_support::librarySymbol(handle, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }
#define HARMEL_FN(name) decltype(&::name) name = get<decltype(&::name)>(#name)
#ifdef _WIN32
    static void* load() {
        // The plug-in registers its profile key at load: start without it.
        testing_support::deleteUserRegistryKey("Software\\DUNAVELT\\HARMEL");
        return testing_support::openLibrary(BUILD_ROOT "/dll/harmel.dll");
    }
    Plugin()
        : handle(load()),
          profileKeyValuesAtLoad(testing_support::userRegistryKeyValueCount("Software\\DUNAVELT\\HARMEL")) {}
#else
    Plugin() : handle(testing_support::openLibrary(BUILD_ROOT "/vqfplugin/libharmel.so")) {}
#endif
    HARMEL_FN(brevextAbout);
    HARMEL_FN(brevextNegotiate);
    HARMEL_FN(brevextBeginConnection);
    HARMEL_FN(brevextInitialize);
    HARMEL_FN(brevextEndConnection);
    HARMEL_FN(brevextFinalize);
    HARMEL_FN(brevextIsSoundOK);
    HARMEL_FN(brevextSoundOpen);
    HARMEL_FN(brevextSoundInfo);
    HARMEL_FN(brevextSoundPlay);
    HARMEL_FN(brevextSoundStatus);
    HARMEL_FN(brevextSoundGetPCMData);
    HARMEL_FN(brevextSoundStop);
    HARMEL_FN(brevextSoundClose);
    HARMEL_FN(brevextIsImportOK);
    HARMEL_FN(brevextImportFile);
    HARMEL_FN(brevextExportInfo);
    HARMEL_FN(brevextExportIsValidConfig);
    HARMEL_FN(brevextExportSetting);
    HARMEL_FN(brevextExportGetNowConfig);
    HARMEL_FN(brevextExportFile);
    HARMEL_FN(brevextEffectApply);
#ifndef _WIN32
    HARMEL_FN(PlatformSetDialogPresenter);
#endif
#undef HARMEL_FN
};

Plugin& plugin() {
    static Plugin* p = new Plugin();
    return *p;
}

// ---- a host window that records the job messages ---------------------------

struct Message {
    std::uint32_t msg;
    std::uintptr_t wParam;
    bool operator==(const Message& o) const { return msg == o.msg && wParam == o.wParam; }
};

class HostWindow : public CWnd {
public:
    HostWindow() : binding_(*this) { Create("host", "host", 0, RECT{0, 0, 0, 0}, nullptr, 0); }
    ~HostWindow() override { DestroyWindow(); }
    BrevextWindow handle() { return binding_.handle(); }

    std::vector<Message> messages;
    bool answerProgress = true;  // names itself as the progress window
    long stopAtStep = -1;        // asks to stop at this step

protected:
    std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override {
        messages.push_back({msg, wParam});
        if (msg == BREVEXT_MSG_PROGRESS_START && answerProgress) *reinterpret_cast<BrevextWindow*>(lParam) = handle();
        if (msg == BREVEXT_MSG_PROGRESS_STEP) {
            EXPECT_EQ(*reinterpret_cast<ulong32*>(lParam), 0u);
            if (static_cast<long>(wParam) == stopAtStep) *reinterpret_cast<ulong32*>(lParam) = 1;
        }
        return 0;
    }

private:
    platform::HostWindowBinding binding_;
};

std::vector<Message> jobMessages(ulong32 total, ulong32 steps) {
    std::vector<Message> m{{0x602, 0}, {0x600, total}};
    for (ulong32 i = 0; i < steps; ++i) m.push_back({0x601, i});
    m.push_back({0x603, 0});
    return m;
}

BrevextExportTags tags(const std::string& title, const std::string& author) {
    BrevextExportTags t{};
    std::memcpy(t.bytes, title.c_str(), std::min<std::size_t>(title.size(), 127));
    std::memcpy(t.bytes + 128, author.c_str(), std::min<std::size_t>(author.size(), 127));
    return t;
}

// Exports a WAV to VQF with the given settings; returns the export result.
int exportFile(const std::string& wav, const std::string& vqf, ulong32 rate, ulong32 kbps, ulong32 ch,
               HostWindow* host = nullptr, const BrevextExportTags* t = nullptr, BrevextExportSettings* s = nullptr) {
    BrevextExportSettings local{};
    return plugin().brevextExportFile(0, wav.c_str(), vqf.c_str(), rate, kbps, ch, host ? host->handle() : nullptr, t,
                                      s ? s : &local);
}

double snrDb(const std::vector<int>& ref, const std::vector<int>& out) {
    double sig = 0, err = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double d = (i < out.size() ? out[i] : 0) - ref[i];
        sig += double(ref[i]) * ref[i];
        err += d * d;
    }
    return 10.0 * std::log10(sig / std::max(err, 1e-9));
}

class ExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(plugin().handle, nullptr) << testing_support::libraryError();
#ifndef _WIN32
        plugin().PlatformSetDialogPresenter(nullptr, nullptr);
#endif
    }
    TempDir dir;
};

// ---- negotiation and the small exports -------------------------------------

TEST_F(ExtensionTest, NegotiateRefusesOlderHosts) {
    BrevextHostInfo host{};
    BrevextExtensionInfo info;
    std::memset(&info, 0xAB, sizeof info);
    host.interfaceVersion = 0x2FFFF;
    EXPECT_EQ(plugin().brevextNegotiate(&host, &info), 0);
    for (std::size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(reinterpret_cast<unsigned char*>(&info)[i], 0xAB);

    host.interfaceVersion = 0x30000;
    ASSERT_EQ(plugin().brevextNegotiate(&host, &info), 1);
    EXPECT_EQ(info.code, 0x420u);
    EXPECT_EQ(info.reserved, 0u);
    EXPECT_STREQ(info.maker, "DUNAVELT");
    EXPECT_STREQ(info.name, "TwinVQ");
    EXPECT_STREQ(info.description, "TwinVQ");
    EXPECT_EQ(info.interfaceVersion, 0x30000u);
    EXPECT_EQ(info.word6, 7u);
    EXPECT_EQ(info.word7, 1u);
    EXPECT_STREQ(info.formatName, "VQF");
}

TEST_F(ExtensionTest, FixedAnswers) {
    auto& p = plugin();
    const std::pair<const char*, ulong32> paths[] = {
        {"song.VQF", 1}, {"a/b.Vqf", 1}, {".vqf", 1}, {"song.vqf.bak", 0}, {"vqf", 0}, {"", 0}, {"song.wav", 0}};
    for (auto [path, expected] : paths) {
        ulong32 r = 9, i = 9;
        EXPECT_EQ(p.brevextIsSoundOK(path, &r), 1);
        EXPECT_EQ(p.brevextIsImportOK(path, &i), 1);
        EXPECT_EQ(r, expected) << path;
        EXPECT_EQ(i, expected) << path;
    }
    EXPECT_EQ(p.brevextEffectApply(0, 1, 2, 3, 4, 5), 0);
    EXPECT_EQ(p.brevextEffectApply(~0u, ~0u, ~0u, ~0u, ~0u, ~0u), 0);
    EXPECT_EQ(p.brevextBeginConnection(1, 2, 3), 1);
    EXPECT_EQ(p.brevextInitialize(1, 2, 3), 1);
    EXPECT_EQ(p.brevextEndConnection(), 1);
    EXPECT_EQ(p.brevextFinalize(), 1);
    EXPECT_EQ(p.brevextSoundClose(0), 1);

    BrevextSoundStatus st{77, 9, 9, 9};
    EXPECT_EQ(p.brevextSoundStatus(0, &st), 1);
    EXPECT_EQ(st.word0, 77u);
    EXPECT_EQ(st.word1, 0u);
    EXPECT_EQ(st.word2, 2u);
    EXPECT_EQ(st.word3, 44100u);

    ulong32 rate = 0, kbps = 0, ch = 0;
    EXPECT_EQ(p.brevextExportGetNowConfig(&rate, &kbps, &ch), 1);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(kbps, 80u);
    EXPECT_EQ(ch, 2u);
}

std::string cp932(const std::string& utf8) {
    const std::string out = testing_support::utf8ToCp932(utf8);
    EXPECT_FALSE(out.empty()) << utf8;
    return out;
}

TEST_F(ExtensionTest, ExportFormatInfo) {
    BrevextExportFormatInfo info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(plugin().brevextExportInfo(&info), 1);
    EXPECT_EQ(info.size, 48u);
    EXPECT_EQ(info.reserved, 0u);
    EXPECT_STREQ(info.formatName, "VQF");
    ASSERT_EQ(info.bitRateCount, 14u);
    const ulong32 rates[] = {8, 10, 16, 20, 24, 32, 40, 48, 64, 80, 96, 128, 160, 192};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(info.bitRates[i], rates[i]);
        char label[16];
        std::snprintf(label, sizeof label, "%3u Kbps", static_cast<unsigned>(rates[i]));
        EXPECT_STREQ(info.bitRateLabels[i], label);
    }
    ASSERT_EQ(info.channelCount, 2u);
    EXPECT_EQ(info.channels[0], 2u);
    EXPECT_EQ(info.channels[1], 1u);
    EXPECT_EQ(std::string(info.channelLabels[0]), cp932("ステレオ"));
    EXPECT_EQ(std::string(info.channelLabels[1]), cp932("モノラル"));
    ASSERT_EQ(info.samplingRateCount, 4u);
    const ulong32 hz[] = {48000, 44100, 22050, 11025};
    const char* labels[] = {"48.0", "44.1", "22.05", "11.025"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(info.samplingRates[i], hz[i]);
        EXPECT_STREQ(info.samplingRateLabels[i], labels[i]);
    }
}

TEST_F(ExtensionTest, ValidityTable) {
    const struct {
        ulong32 rate, ch;
        std::set<ulong32> valid;
    } cases[] = {
        {44100, 2, {80, 96, 128, 160, 192}},
        {48000, 2, {80, 96, 128, 160, 192}},
        {22050, 2, {40, 48, 64}},
        {11025, 2, {16, 20}},
        {44100, 1, {40, 48, 64, 80, 96}},
        {22050, 1, {20, 24, 32}},
        {11025, 1, {8, 10}},
        {8000, 1, {}},
        {32000, 2, {}},
        {44100, 3, {120, 144, 192, 240, 288}},
    };
    for (const auto& c : cases) {
        std::set<ulong32> got;
        for (ulong32 kbps = 0; kbps <= 400; ++kbps)
            if (plugin().brevextExportIsValidConfig(c.rate, kbps, c.ch)) got.insert(kbps);
        EXPECT_EQ(got, c.valid) << c.rate << " Hz, " << c.ch << " channels";
    }
}

// ---- dialogs ---------------------------------------------------------------

struct ShownControl {
    std::int32_t id;
    std::int32_t kind;  // PLATFORM_CONTROL_*
    std::string text;
};

// The user of a dialog: what it was shown, and what it does.
struct PresenterScript {
    bool shown = false;
    std::string caption;
    std::vector<ShownControl> controls;
    std::int32_t shownRadio = -1;
    std::int32_t chooseRadio = 0;  // 0: leave the selection
    std::int32_t press = 1;
};

#ifdef _WIN32
// The dialog resource is shown for real: a second thread finds the window,
// reads it, clicks the radio button and the button.
template <typename F>
void asUser(PresenterScript& script, F call) {
    testing_support::DialogRobot robot(script.chooseRadio, script.press);
    call();
    const testing_support::ShownDialog seen = robot.finish();
    script.shown = seen.shown;
    script.caption = seen.caption;
    script.controls.clear();
    for (const auto& c : seen.controls) script.controls.push_back({c.id, c.kind, c.text});
    script.shownRadio = seen.checkedRadio;
}
#else
std::int32_t PLATFORM_CALLBACK scriptedPresenter(const PlatformDialogTemplate* d, PlatformDialogState* s, void* ctx) {
    auto* script = static_cast<PresenterScript*>(ctx);
    script->shown = true;
    script->caption = d->caption;
    script->controls.clear();
    for (std::int32_t i = 0; i < d->controlCount; ++i)
        script->controls.push_back({d->controls[i].id, d->controls[i].kind, d->controls[i].text});
    script->shownRadio = s->checkedRadio;
    if (script->chooseRadio) s->checkedRadio = script->chooseRadio;
    return script->press;
}

// The host shows the dialog through its presenter, scripted.
template <typename F>
void asUser(PresenterScript& script, F call) {
    plugin().PlatformSetDialogPresenter(scriptedPresenter, &script);
    call();
    plugin().PlatformSetDialogPresenter(nullptr, nullptr);
}
#endif

TEST_F(ExtensionTest, EncodeModeDialog) {
    auto& p = plugin();
    BrevextExportSettings s{};
#ifndef _WIN32
    // No presenter: nothing is shown, nothing changes, result 1.
    EXPECT_EQ(p.brevextExportSetting(&s), 1);
    EXPECT_EQ(s.word[0], 0u);
    EXPECT_EQ(s.word[65], 0u);
#endif

    PresenterScript script;
    // A record never set opens on the first button; OK stores 264, not 16.
    asUser(script, [&] { EXPECT_EQ(p.brevextExportSetting(&s), 1); });
    ASSERT_TRUE(script.shown);
    EXPECT_EQ(script.shownRadio, 5001);
    EXPECT_EQ(s.word[0], 264u);
    EXPECT_EQ(s.word[65], 4u);
    EXPECT_EQ(script.caption, cp932("高度な設定"));
    ASSERT_EQ(script.controls.size(), 6u);
    const std::pair<std::int32_t, std::string> ids[] = {
        {5001, "標準"}, {5002, "音質優先"}, {5003, "速度優先"}, {1, "OK"}, {2, "ｷｬﾝｾﾙ"}};
    for (const auto& [id, text] : ids) {
        bool found = false;
        for (const auto& c : script.controls)
            if (c.id == id) found = c.text == (text == "OK" ? text : cp932(text));
        EXPECT_TRUE(found) << id;
    }
    EXPECT_EQ(script.controls[0].text, cp932("エンコード条件"));

    const struct {
        ulong32 mode;
        std::int32_t shown, choose, press;
        ulong32 stored;
    } cases[] = {
        {4, 5003, 5002, 1, 32},  // speed shows the third button; OK on the second stores 32
        {32, 5002, 5003, 1, 4},
        {16, 5001, 0, 1, 264},      // 16 shows "standard"
        {264, 5001, 5003, 2, 264},  // cancel changes nothing
    };
    for (const auto& c : cases) {
        s.word[0] = c.mode;
        s.word[65] = 4;
        script.chooseRadio = c.choose;
        script.press = c.press;
        asUser(script, [&] { EXPECT_EQ(p.brevextExportSetting(&s), 1); });
        EXPECT_EQ(script.shownRadio, c.shown) << c.mode;
        EXPECT_EQ(s.word[0], c.press == 1 ? c.stored : c.mode) << c.mode;
    }
}

TEST_F(ExtensionTest, AboutDialog) {
    PresenterScript script;
    asUser(script, [] { EXPECT_EQ(plugin().brevextAbout(nullptr), 1); });
    ASSERT_TRUE(script.shown);
    EXPECT_EQ(script.caption, cp932("バージョン情報"));
    ASSERT_EQ(script.controls.size(), 6u);
    EXPECT_EQ(script.controls[0].kind, PLATFORM_CONTROL_GROUPBOX);
    int texts = 0;
    for (const auto& c : script.controls) texts += c.kind == PLATFORM_CONTROL_TEXT;
    EXPECT_EQ(texts, 4);
    EXPECT_NE(script.controls[1].text.find("1.1"), std::string::npos);
    EXPECT_EQ(script.controls[5].id, 1);
    EXPECT_EQ(script.controls[5].kind, PLATFORM_CONTROL_BUTTON);
}

#ifdef _WIN32
// Loading the plug-in registers its profile key under the user's software
// settings, with no values.
TEST_F(ExtensionTest, ProfileKeyIsRegisteredAtLoad) { EXPECT_EQ(plugin().profileKeyValuesAtLoad, 0); }
#endif

// ---- export ----------------------------------------------------------------

// The header sub-chunks of a VQF file written by export, id -> data.
std::vector<std::pair<std::string, std::string>> headerItems(const std::string& vqf) {
    auto b = readFile(vqf);
    std::vector<std::pair<std::string, std::string>> out;
    if (b.size() < 16) return out;
    const std::uint32_t len = b[12] << 24 | b[13] << 16 | b[14] << 8 | b[15];
    std::size_t p = 16;
    while (p + 8 <= 16 + len) {
        const std::uint32_t n = b[p + 4] << 24 | b[p + 5] << 16 | b[p + 6] << 8 | b[p + 7];
        out.emplace_back(std::string(b.begin() + p, b.begin() + p + 4),
                         std::string(b.begin() + p + 8, b.begin() + p + 8 + n));
        p += 8 + n;
    }
    return out;
}

TEST_F(ExtensionTest, ExportOfAnEmptyDataChunkWritesThreeFrames) {
    writeWav16(dir.file("empty.wav"), 2, 44100, {});
    HostWindow host;
    BrevextExportSettings s{};
    const BrevextExportTags t = tags("Title", "Author");
    const std::string vqf = dir.file("empty.vqf");
    ASSERT_EQ(exportFile(dir.file("empty.wav"), vqf, 44100, 128, 2, &host, &t, &s), 1);
    EXPECT_EQ(host.messages, jobMessages(0, 3));
    // Never set: exported with mode 16 and the record marked so.
    EXPECT_EQ(s.word[0], 16u);
    EXPECT_EQ(s.word[65], 4u);

    auto bytes = readFile(vqf);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 12), "IVQ-SI-R4-V1");  // above 96 kbit/s
    auto items = headerItems(vqf);
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(items[0].first, "COMM");
    EXPECT_EQ(items[0].second, std::string("\0\0\0\1\0\0\0\x80\0\0\0\x2c\0\0\0\0", 16));
    EXPECT_EQ(items[1], (std::pair<std::string, std::string>{"NAME", "Title"}));
    EXPECT_EQ(items[2], (std::pair<std::string, std::string>{"AUTH", "Author"}));
    EXPECT_EQ(items[3], (std::pair<std::string, std::string>{"FILE", vqf}));  // the path as passed
    // Three frames of F bits each after "DATA" (F = 128000 x 2048 / 44100).
    const std::uint32_t len = bytes[12] << 24 | bytes[13] << 16 | bytes[14] << 8 | bytes[15];
    const std::size_t frameBits = 128000ull * 2048 / 44100;
    EXPECT_EQ(bytes.size(), 20 + len + (3 * frameBits + 7) / 8);

    // 96 kbit/s stereo takes the other id.
    ASSERT_EQ(exportFile(dir.file("empty.wav"), dir.file("v0.vqf"), 44100, 96, 2), 1);
    const auto v0 = readFile(dir.file("v0.vqf"));
    ASSERT_GE(v0.size(), 12u);
    EXPECT_EQ(std::string(v0.begin(), v0.begin() + 12), "IVQ-SI-R4-V0");
}

TEST_F(ExtensionTest, ExportFrameCountFollowsTheSampleCount) {
    // T = S + 1 (S = 2 x 1024 at 22.05 kHz stereo): one full frame, one with
    // one sample, two silent ones.
    std::vector<std::int16_t> samples(2 * 1024 + 1, 1000);
    writeWav16(dir.file("s1.wav"), 2, 22050, samples);
    HostWindow host;
    ASSERT_EQ(exportFile(dir.file("s1.wav"), dir.file("s1.vqf"), 22050, 40, 2, &host), 1);
    EXPECT_EQ(host.messages, jobMessages(1, 4));
}

TEST_F(ExtensionTest, ExportFailuresStillEndTheJob) {
    writeWav16(dir.file("a.wav"), 1, 44100, std::vector<std::int16_t>(100, 5));
    writeFile(dir.file("bad.wav"), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    const struct {
        const char* name;
        std::string wav, vqf;
        ulong32 rate, kbps, ch;
    } cases[] = {
        {"rate 32000", dir.file("a.wav"), dir.file("x1.vqf"), 32000, 64, 1},
        {"invalid bit rate", dir.file("a.wav"), dir.file("x2.vqf"), 44100, 128, 1},
        {"missing input", dir.file("none.wav"), dir.file("x3.vqf"), 44100, 64, 1},
        {"truncated input", dir.file("bad.wav"), dir.file("x4.vqf"), 44100, 64, 1},
        {"output folder missing", dir.file("a.wav"), dir.file("no/x5.vqf"), 44100, 64, 1},
    };
    for (const auto& c : cases) {
        HostWindow host;
        EXPECT_EQ(exportFile(c.wav, c.vqf, c.rate, c.kbps, c.ch, &host), 0) << c.name;
        EXPECT_EQ(host.messages, (std::vector<Message>{{0x602, 0}, {0x603, 0}})) << c.name;
        EXPECT_FALSE(std::filesystem::exists(c.vqf)) << c.name;
    }
    // The output named as the input: refused, the input kept.
    const auto before = readFile(dir.file("a.wav"));
    EXPECT_EQ(exportFile(dir.file("a.wav"), dir.file("a.wav"), 44100, 64, 1), 0);
    EXPECT_EQ(readFile(dir.file("a.wav")), before);

    // A full disk is a failure, not a success with an empty file.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(exportFile(dir.file("a.wav"), "/dev/full", 44100, 64, 1), 0);
    }

    // Without a host window nothing is sent and the export still works.
    EXPECT_EQ(exportFile(dir.file("a.wav"), dir.file("ok.vqf"), 44100, 64, 1), 1);
}

TEST_F(ExtensionTest, ExportFindsDataAfterOtherChunks) {
    // fmt, then "fact", then a LIST whose text ends in "d" right before "data".
    std::vector<std::uint8_t> w = testing_support::makeWav(1, 16, 11025, std::vector<int>(600, 300));
    std::vector<std::uint8_t> extra = {'f', 'a', 'c', 't', 4, 0, 0, 0, 88,  2,   0,   0,
                                       'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    w.insert(w.begin() + 36, extra.begin(), extra.end());
    writeFile(dir.file("fact.wav"), w);
    HostWindow host;
    ASSERT_EQ(exportFile(dir.file("fact.wav"), dir.file("fact.vqf"), 11025, 8, 1, &host), 1);
    EXPECT_EQ(host.messages, jobMessages(1, 4));  // 600 samples: one frame of 512 and 88 left

    // A data size larger than the file is held to what the file has.
    std::vector<std::uint8_t> big = testing_support::makeWav(1, 16, 11025, std::vector<int>(100, 1));
    big[40] = big[41] = big[42] = big[43] = 0xFF;
    writeFile(dir.file("big.wav"), big);
    HostWindow host2;
    ASSERT_EQ(exportFile(dir.file("big.wav"), dir.file("big.vqf"), 11025, 8, 1, &host2), 1);
    EXPECT_EQ(host2.messages, jobMessages(0, 3));
}

TEST_F(ExtensionTest, CancelledExportLeavesAReadableFile) {
    std::vector<std::int16_t> samples(2 * 2048 * 10, 0);
    writeWav16(dir.file("c.wav"), 2, 44100, samples);
    HostWindow host;
    host.stopAtStep = 4;
    EXPECT_EQ(exportFile(dir.file("c.wav"), dir.file("c.vqf"), 44100, 80, 2, &host), 0);
    EXPECT_EQ(host.messages, jobMessages(10, 5));
    // Five frames were written; the file imports (the first two are discarded).
    HostWindow importer;
    char author[128] = "x", title[128] = "y";
    ASSERT_EQ(plugin().brevextImportFile(0, dir.file("c.vqf").c_str(), dir.file("c.out.wav").c_str(), 0, 0, 0,
                                         importer.handle(), author, title),
              1);
    auto wav = readWav(dir.file("c.out.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.frames(), 3u * 2048u);
}

// ---- import, sound information and playback --------------------------------

TEST_F(ExtensionTest, RoundTripThroughTheCodec) {
    auto signal = testing_support::musicLike(kSignalFrames, 2, 44100);
    writeWav16(dir.file("music.wav"), 2, 44100, signal);
    BrevextExportTags t = tags("Round trip", "Someone");
    std::memset(t.bytes, 't', 127);  // a title filling its whole area
    // 80 kbit/s per channel: the codec's reference point for music.
    ASSERT_EQ(exportFile(dir.file("music.wav"), dir.file("music.vqf"), 44100, 160, 2, nullptr, &t), 1);

    HostWindow host;
    char author[BREVEXT_IMPORT_TEXT_SIZE], title[BREVEXT_IMPORT_TEXT_SIZE];
    ASSERT_EQ(plugin().brevextImportFile(0, dir.file("music.vqf").c_str(), dir.file("back.wav").c_str(), 0, 0, 0,
                                         host.handle(), author, title),
              1);
    EXPECT_STREQ(author, "Someone");
    EXPECT_EQ(std::string(title), std::string(127, 't'));
    ASSERT_GE(host.messages.size(), 3u);
    EXPECT_EQ(host.messages.front(), (Message{0x602, 0}));
    EXPECT_EQ(host.messages[1].msg, 0x600u);
    EXPECT_EQ(host.messages.back(), (Message{0x603, 0}));

    auto back = readWav(dir.file("back.wav"));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.rate, 44100u);
    EXPECT_EQ(back.bits, 16);
    const std::uint32_t fullFrames = kSignalFrames / 2048;
    EXPECT_EQ(back.frames(), (fullFrames + 1) * 2048);
    std::vector<int> ref(signal.begin(), signal.end());
    EXPECT_GE(snrDb(ref, back.samples), 20.0);

    // The WAV layout: fmt 16, fact with the frame count, data.
    auto raw = readFile(dir.file("back.wav"));
    ASSERT_GE(raw.size(), 56u);
    EXPECT_EQ(std::string(raw.begin() + 36, raw.begin() + 40), "fact");
    EXPECT_EQ(testing_support::getLE32(raw.data() + 44), back.frames());
    EXPECT_EQ(std::string(raw.begin() + 48, raw.begin() + 52), "data");
    EXPECT_EQ(testing_support::getLE32(raw.data() + 4), raw.size() - 8);

    // Sound information of the same file.
    auto& p = plugin();
    ASSERT_EQ(p.brevextSoundOpen(dir.file("music.vqf").c_str()), 1);
    BrevextSoundInfo info{};
    info.word0 = 5;
    BrevextSoundTags st;
    std::memset(&st, 0x33, sizeof st);
    ASSERT_EQ(p.brevextSoundInfo(0, &info, &st), 1);
    EXPECT_EQ(info.word0, 5u);
    EXPECT_STREQ(info.formatName, "TWIN-VQ");
    EXPECT_EQ(info.samplingRate, 44100u);
    EXPECT_EQ(info.bitsPerSample, 16u);
    EXPECT_EQ(info.channels, 2u);
    const auto size = std::filesystem::file_size(dir.file("music.vqf"));
    EXPECT_EQ(info.length, (size * 8 / 160000) * 44100);
    EXPECT_EQ(std::string(st.bytes), std::string(127, 't'));
    EXPECT_STREQ(st.bytes + 128, "Someone");
    EXPECT_EQ(st.bytes[523], 0);

    // Playback delivers the same samples as import, in whole blocks.
    ASSERT_EQ(p.brevextSoundPlay(0, 0, 0), 1);
    std::vector<int> played;
    std::vector<std::int16_t> block(4096);
    int32 result = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        ulong32 count = 4096;
        ASSERT_EQ(p.brevextSoundGetPCMData(guard == 0 ? 0 : 0xFFFFFFFFu, block.data(), &count, &result), 1);
        if (result == -1) {
            EXPECT_EQ(count, 0u);
            break;
        }
        played.insert(played.end(), block.begin(), block.begin() + count);
    }
    ASSERT_EQ(result, -1);
    EXPECT_EQ(played.size(), back.samples.size() / 4096 * 4096);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), back.samples.begin()));

    // Playing again, then moving: blocks queued before the move are silent.
    ASSERT_EQ(p.brevextSoundPlay(0, 0, 0), 1);
    ulong32 count = 4096;
    ASSERT_EQ(p.brevextSoundGetPCMData(0xFFFFFFFFu, block.data(), &count, &result), 1);
    ASSERT_EQ(count, 4096u);
    // 1999 ms moves to second 1; a short signal moves back to the start.
    const ulong32 position = kSignalFrames > 44100 ? 1999 : 0;
    ASSERT_EQ(p.brevextSoundGetPCMData(position, block.data(), &count, &result), 1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(count, 4096u);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::int16_t v) { return v == 0; }));
    bool sound = false;
    for (int guard = 0; guard < 1000 && result == 0; ++guard) {
        ASSERT_EQ(p.brevextSoundGetPCMData(0xFFFFFFFFu, block.data(), &count, &result), 1);
        sound = sound || std::any_of(block.begin(), block.begin() + count, [](std::int16_t v) { return v != 0; });
    }
    EXPECT_TRUE(sound);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(p.brevextSoundStop(0), 1);
}

std::vector<std::uint8_t> vqfWithComm(std::uint32_t mode, std::uint32_t kbps, std::uint32_t code) {
    std::vector<std::uint8_t> b = {'I', 'V', 'Q', '-', 'S', 'I', '-', 'R', '1', '-', 'V', '0',
                                   0,   0,   0,   24,  'C', 'O', 'M', 'M', 0,   0,   0,   16};
    for (std::uint32_t v : {mode, kbps, code, 0u})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    for (char c : std::string("DATA")) b.push_back(static_cast<std::uint8_t>(c));
    return b;
}

TEST_F(ExtensionTest, UnreadableFilesAndFailedImports) {
    auto& p = plugin();
    // A valid header with no frames: the end at once; import writes an empty WAV.
    writeFile(dir.file("noframes.vqf"), vqfWithComm(1, 80, 44));
    ASSERT_EQ(p.brevextSoundOpen(dir.file("noframes.vqf").c_str()), 1);
    ASSERT_EQ(p.brevextSoundPlay(0, 0, 0), 1);
    std::vector<std::int16_t> block(4096, 9);
    ulong32 count = 4096;
    int32 result = 0;
    ASSERT_EQ(p.brevextSoundGetPCMData(0, block.data(), &count, &result), 1);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(block[4095], 0);
    p.brevextSoundStop(0);
    HostWindow ok;
    char author[128] = "keep", title[128] = "keep";
    ASSERT_EQ(p.brevextImportFile(0, dir.file("noframes.vqf").c_str(), dir.file("nf.wav").c_str(), 0, 0, 0, ok.handle(),
                                  author, title),
              1);
    EXPECT_EQ(readWav(dir.file("nf.wav")).dataBytes, 0u);
    EXPECT_STREQ(title, "");

    // Rate code 32: no rate is reported and import fails, buffers untouched.
    writeFile(dir.file("r32.vqf"), vqfWithComm(1, 80, 32));
    ASSERT_EQ(p.brevextSoundOpen(dir.file("r32.vqf").c_str()), 1);
    BrevextSoundInfo info{};
    ASSERT_EQ(p.brevextSoundInfo(0, &info, nullptr), 1);
    EXPECT_EQ(info.samplingRate, 0u);
    EXPECT_EQ(info.channels, 0u);

    const std::string garbage = dir.file("garbage.vqf");
    writeFile(garbage, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    for (const std::string& vqf : {dir.file("r32.vqf"), garbage, dir.file("missing.vqf")}) {
        HostWindow host;
        std::strcpy(author, "keep a");
        std::strcpy(title, "keep t");
        EXPECT_EQ(
            p.brevextImportFile(0, vqf.c_str(), dir.file("out.wav").c_str(), 0, 0, 0, host.handle(), author, title), 0)
            << vqf;
        EXPECT_EQ(host.messages, (std::vector<Message>{{0x602, 0}, {0x603, 0}})) << vqf;
        EXPECT_STREQ(author, "keep a");
        EXPECT_STREQ(title, "keep t");
    }

    // Importing a file onto itself is refused and leaves it whole.
    const auto vqfBytes = readFile(dir.file("noframes.vqf"));
    EXPECT_EQ(p.brevextImportFile(0, dir.file("noframes.vqf").c_str(), dir.file("noframes.vqf").c_str(), 0, 0, 0,
                                  nullptr, author, title),
              0);
    EXPECT_EQ(readFile(dir.file("noframes.vqf")), vqfBytes);

    // An empty or missing file leaves the earlier properties in place.
    writeFile(dir.file("empty.vqf"), {});
    ASSERT_EQ(p.brevextSoundOpen(dir.file("noframes.vqf").c_str()), 1);
    ASSERT_EQ(p.brevextSoundOpen(dir.file("empty.vqf").c_str()), 1);
    ASSERT_EQ(p.brevextSoundInfo(0, &info, nullptr), 1);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.samplingRate, 44100u);
}

TEST_F(ExtensionTest, ImportOnAFullDiskAndCancelledImport) {
    std::vector<std::int16_t> samples(2048 * 8, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
    writeWav16(dir.file("m.wav"), 1, 44100, samples);
    ASSERT_EQ(exportFile(dir.file("m.wav"), dir.file("m.vqf"), 44100, 64, 1), 1);

    if (std::filesystem::exists("/dev/full")) {
        HostWindow host;
        char author[128] = "a", title[128] = "t";
        EXPECT_EQ(plugin().brevextImportFile(0, dir.file("m.vqf").c_str(), "/dev/full", 0, 0, 0, host.handle(), author,
                                             title),
                  0);
        EXPECT_EQ(host.messages.back(), (Message{0x603, 0}));
        EXPECT_STREQ(title, "t");
    }

    HostWindow host;
    host.stopAtStep = 4;  // frame counts reported as steps: 1, 2, 3, 4
    char author[128], title[128];
    EXPECT_EQ(plugin().brevextImportFile(0, dir.file("m.vqf").c_str(), dir.file("part.wav").c_str(), 0, 0, 0,
                                         host.handle(), author, title),
              0);
    auto wav = readWav(dir.file("part.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.frames(), 2u * 2048u);  // frames 3 and 4 were written before the stop
    auto raw = readFile(dir.file("part.wav"));
    EXPECT_EQ(testing_support::getLE32(raw.data() + 44), 2u * 2048u);

    // A host that does not name a progress window gets no steps and cannot stop.
    HostWindow quiet;
    quiet.answerProgress = false;
    quiet.stopAtStep = 1;
    EXPECT_EQ(plugin().brevextImportFile(0, dir.file("m.vqf").c_str(), dir.file("q.wav").c_str(), 0, 0, 0,
                                         quiet.handle(), author, title),
              1);
    ASSERT_EQ(quiet.messages.size(), 3u);
    EXPECT_EQ(quiet.messages[1].msg, 0x600u);
    // total = file bits / (64000 x 0.0464375)
    const auto size = std::filesystem::file_size(dir.file("m.vqf"));
    EXPECT_EQ(quiet.messages[1].wParam, size * 8 / 2972);
}

}  // namespace

// ---- playback as a host drives it -------------------------------------------

namespace {

// Pulls blocks, the first with `first` (a position in ms, or 0xFFFFFFFF to
// go on), until the end (-1) or `limit` pulls; the samples delivered.
std::vector<std::int16_t> pullToEnd(ulong32 first, int32* result, int limit = 4000) {
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> block(4096);
    *result = 0;
    for (int i = 0; i < limit; ++i) {
        ulong32 count = 4096;
        EXPECT_EQ(plugin().brevextSoundGetPCMData(i == 0 ? first : 0xFFFFFFFFu, block.data(), &count, result), 1);
        if (*result == -1) break;
        out.insert(out.end(), block.begin(), block.begin() + count);
    }
    return out;
}

int peakOf(const std::vector<std::int16_t>& v) {
    int p = 0;
    for (std::int16_t s : v) p = std::max(p, std::abs(static_cast<int>(s)));
    return p;
}

double rmsOf(const std::vector<std::int16_t>& v) {
    double e = 0;
    for (std::int16_t s : v) e += double(s) * s;
    return v.empty() ? 0.0 : std::sqrt(e / static_cast<double>(v.size()));
}

}  // namespace

// A move after the end of the file plays it again from the frame asked for.
// With 3715 bits a frame (44.1 kHz stereo 80 kbit/s, 28 frames) the frames
// end inside a byte, and the failed read at the end leaves the file in the
// pad bits; with 4096 bits (48 kHz stereo 96 kbit/s) they end on a byte.
TEST_F(ExtensionTest, MovingAfterTheEndPlaysTheFileAgain) {
    auto& p = plugin();
    for (const auto& [rate, kbps] : {std::pair<ulong32, ulong32>{44100, 80}, {48000, 96}}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(kbps) + " kbit/s");
        const auto signal = testing_support::musicLike(rate * 6 / 5, 2, rate);  // 1.2 s: 25 full frames
        writeWav16(dir.file("s.wav"), 2, rate, signal);
        ASSERT_EQ(exportFile(dir.file("s.wav"), dir.file("s.vqf"), rate, kbps, 2), 1);
        ASSERT_EQ(p.brevextSoundOpen(dir.file("s.vqf").c_str()), 1);

        ASSERT_EQ(p.brevextSoundPlay(0, 0, 0), 1);
        int32 result = 0;
        const auto whole = pullToEnd(0, &result);
        ASSERT_EQ(result, -1);
        const int sourcePeak = peakOf(std::vector<std::int16_t>(signal.begin(), signal.end()));

        // Back to the start: the whole file plays again, at its own level
        // (not noise at the 32700 limit).
        const auto again = pullToEnd(0, &result);
        EXPECT_EQ(result, -1);
        EXPECT_GE(again.size(), whole.size());
        EXPECT_LE(peakOf(again), sourcePeak * 5 / 4);
        EXPECT_NEAR(rmsOf(again), rmsOf(whole), rmsOf(whole) / 4);

        // To second 1 after the end: the last fifth of a second plays.
        const auto tail = pullToEnd(1000, &result);
        EXPECT_EQ(result, -1);
        EXPECT_GE(tail.size(), 4096u * 2);
        EXPECT_GT(peakOf(tail), 0);
        EXPECT_LE(peakOf(tail), sourcePeak * 5 / 4);

        // Past the end: nothing, and the end at once after the queued silence.
        const auto none = pullToEnd(5000, &result);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(peakOf(none), 0);
        EXPECT_EQ(p.brevextSoundStop(0), 1);
    }
}

// Probing and importing another file (of another rate and channel count)
// while one plays leaves the playing file's samples exactly as they are
// without them.
TEST_F(ExtensionTest, AnotherFileOpenedOrImportedDuringPlaybackLeavesItAlone) {
    auto& p = plugin();
    writeWav16(dir.file("a.wav"), 2, 44100, testing_support::musicLike(44100, 2, 44100));
    ASSERT_EQ(exportFile(dir.file("a.wav"), dir.file("a.vqf"), 44100, 80, 2), 1);
    writeWav16(dir.file("b.wav"), 1, 22050, testing_support::musicLike(22050, 1, 22050, 5));
    ASSERT_EQ(exportFile(dir.file("b.wav"), dir.file("b.vqf"), 22050, 24, 1), 1);

    ASSERT_EQ(p.brevextSoundOpen(dir.file("a.vqf").c_str()), 1);
    ASSERT_EQ(p.brevextSoundPlay(0, 0, 0), 1);
    int32 result = 0;
    const auto undisturbed = pullToEnd(0, &result);
    ASSERT_EQ(result, -1);
    ASSERT_GT(undisturbed.size(), 4096u * 8);

    ASSERT_EQ(p.brevextSoundPlay(0, 0, 0), 1);
    auto played = pullToEnd(0, &result, 3);
    ASSERT_EQ(p.brevextSoundOpen(dir.file("b.vqf").c_str()), 1);
    BrevextSoundInfo info{};
    BrevextSoundTags tags{};
    ASSERT_EQ(p.brevextSoundInfo(0, &info, &tags), 1);
    EXPECT_EQ(info.channels, 1u);
    auto more = pullToEnd(0xFFFFFFFFu, &result, 3);
    played.insert(played.end(), more.begin(), more.end());
    char author[BREVEXT_IMPORT_TEXT_SIZE], title[BREVEXT_IMPORT_TEXT_SIZE];
    ASSERT_EQ(p.brevextImportFile(0, dir.file("b.vqf").c_str(), dir.file("b-back.wav").c_str(), 0, 0, 0, nullptr,
                                  author, title),
              1);
    more = pullToEnd(0xFFFFFFFFu, &result);
    played.insert(played.end(), more.begin(), more.end());
    EXPECT_EQ(result, -1);
    EXPECT_EQ(played.size(), undisturbed.size());
    EXPECT_TRUE(played == undisturbed);
    EXPECT_EQ(p.brevextSoundStop(0), 1);
}
