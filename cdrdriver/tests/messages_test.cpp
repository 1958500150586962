// Error messages: the selection table, the string tables byte for byte
// (Japanese as code page 932, English under id + 10000), joining and bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cdrdriver/messages.h"
#include "cdrdriver/tests/message_texts_utf8.h"
#include "testing/testing.h"

namespace {

// Converts expected UTF-8 text to code page 932 with the test helper. An empty result is reported
// as a failure that names the input, so a comparison cannot pass just because both sides are
// empty.
std::string toCp932(const std::string& utf8) {
    const std::string out = testing_support::utf8ToCp932(utf8);
    EXPECT_FALSE(out.empty()) << utf8;
    return out;
}

// Loads string `id` from `module` into a 1024-byte stack buffer. The returned std::string runs up
// to the buffer's first zero byte.
std::string text(const void* module, unsigned id) {
    char buf[1024];
    platform::LoadString(module, id, buf, sizeof buf);
    return buf;
}

// Each row is an error record and the main and advice ids it must select. Code 1101 is a transport
// error, with heading 5000, and its main text follows only the adapter status. Every other code
// gets heading 6700 and is chosen by target status and sense.
TEST(Messages, SelectionTable) {
    struct Row {
        int code, status, valid, key, asc, ascq;
        ulong32 adapter;
        int detail;
        bool transport;
        unsigned main, advice;
    };
    // Adapter statuses 12 and 21 both give 5011. The row with status 2, key 6 and ASC 0xC5 under
    // code 1101 still gives 5007, so sense is ignored there. Under 1102, key 2 with ASC 0x04 gives
    // 6702/6803 for ASCQ 0 and 7 alike. Key 6 with ASC 0xC5 gives 6709 only when senseValid is 1;
    // with 0 it gives 6715. Statuses 8, 0x22 and 0x18 give 6716, 6717 and 6718, even with valid
    // sense. The unknown code 4711 with key 5 selects the same pair as 1102 with key 5.
    const std::vector<Row> rows = {
        {1101, 0, 0, 0, 0, 0, 9, 0, true, 5005, 5050},        {1101, 0, 0, 0, 0, 0, 11, 0, true, 5006, 5050},
        {1101, 0, 0, 0, 0, 0, 12, 0, true, 5011, 5050},       {1101, 2, 1, 6, 0xC5, 0, 13, 0, true, 5007, 5050},
        {1101, 0, 0, 0, 0, 0, 14, 0, true, 5008, 5050},       {1101, 0, 0, 0, 0, 0, 15, 0, true, 5009, 5050},
        {1101, 0, 0, 0, 0, 0, 16, 0, true, 5010, 5050},       {1101, 0, 0, 0, 0, 0, 17, 0, true, 5001, 5050},
        {1101, 0, 0, 0, 0, 0, 18, 0, true, 5002, 5050},       {1101, 0, 0, 0, 0, 0, 19, 0, true, 5003, 5050},
        {1101, 0, 0, 0, 0, 0, 20, 0, true, 5004, 5050},       {1101, 0, 0, 0, 0, 0, 21, 0, true, 5011, 5050},
        {1103, 2, 1, 2, 4, 0, 0, 7, false, 6713, 6804},       {1103, 0, 0, 0, 0, 0, 0, 0, false, 6714, 6804},
        {1102, 2, 1, 1, 0, 0, 0, 0, false, 6701, 6804},       {1102, 2, 1, 2, 0x04, 0x00, 0, 0, false, 6702, 6803},
        {1102, 2, 1, 2, 0x04, 0x07, 0, 0, false, 6702, 6803}, {1102, 2, 1, 2, 0x3A, 0, 0, 0, false, 6703, 6801},
        {1102, 2, 1, 2, 0x28, 0, 0, 0, false, 6704, 6801},    {1102, 2, 1, 3, 0x11, 0, 0, 0, false, 6705, 6804},
        {1102, 2, 1, 4, 0x09, 0, 0, 0, false, 6707, 6804},    {1102, 2, 1, 4, 0x44, 0, 0, 0, false, 6706, 6804},
        {1102, 2, 1, 5, 0x24, 0, 0, 0, false, 6708, 6804},    {1102, 2, 1, 6, 0xC5, 0, 0, 0, false, 6709, 6802},
        {1102, 2, 1, 6, 0xCB, 0, 0, 0, false, 6709, 6802},    {1102, 2, 1, 6, 0x29, 0, 0, 0, false, 6710, 6803},
        {1102, 2, 1, 11, 0, 0, 0, 0, false, 6711, 6804},      {1102, 2, 1, 7, 0, 0, 0, 0, false, 6712, 6804},
        {1102, 2, 0, 6, 0xC5, 0, 0, 0, false, 6715, 6804},    {1102, 8, 0, 0, 0, 0, 0, 0, false, 6716, 6803},
        {1102, 0x22, 0, 0, 0, 0, 0, 0, false, 6717, 6804},    {1102, 0x18, 1, 2, 4, 0, 0, 0, false, 6718, 6804},
        {4711, 2, 1, 5, 0, 0, 0, 0, false, 6708, 6804},
    };
    for (const Row& r : rows) {
        DrvErrorInfo e{};
        e.code = r.code;
        e.targetStatus = (ushort16)r.status;
        e.senseValid = (unsigned char)r.valid;
        e.senseKey = (ushort16)r.key;
        e.asc = (ushort16)r.asc;
        e.ascq = (ushort16)r.ascq;
        e.adapterStatus = r.adapter;
        e.detail = (ushort16)r.detail;
        const tarrow::MessageChoice m = tarrow::selectMessage(e);
        // The trace names code, status and key, because several rows share a code and only these
        // tell a failing row apart.
        SCOPED_TRACE(std::to_string(r.code) + "/" + std::to_string(r.status) + " key " + std::to_string(r.key));
        EXPECT_EQ(m.transport, r.transport);
        // The heading depends only on the transport flag, never on the detailed fields.
        EXPECT_EQ(m.heading, r.transport ? 5000u : 6700u);
        EXPECT_EQ(m.main, r.main);
        EXPECT_EQ(m.advice, r.advice);
    }
}

// Every table entry must hold its Japanese text in code page 932 at its id and its English text at
// id + 10000. Ids 1 to 33 hold plain ASCII strings that are compared literally.
TEST(Messages, TablesHoldCp932JapaneseAndEnglishAtPlusTenThousand) {
    const void* module = DrvGetModuleHandle();
    ASSERT_NE(module, nullptr);
    for (const auto& m : kMessageTextsUtf8) {
        SCOPED_TRACE(m.id);
        EXPECT_EQ(text(module, m.id), toCp932(m.japanese));
        EXPECT_EQ(text(module, m.id + 10000), m.english);
    }
    EXPECT_EQ(text(module, 1), "TALEK95V2");
    EXPECT_EQ(text(module, 9), "2");
    EXPECT_EQ(text(module, 11), "CD-R   CDU948S");
    EXPECT_EQ(text(module, 13), "11");
    EXPECT_EQ(text(module, 21), "CD-R   CDU924S");
    EXPECT_EQ(text(module, 33), "3");
    // Multi-line texts: CR LF between lines, none after the last.
    const std::string advice = text(module, 16802);
    EXPECT_EQ(advice,
              "To avoid this problem:\r\n1. Use a high speed CPU/HD or use a high speed host with a fast SCSI I/O "
              "\r\n2. Defragment the HD\r\n3. Do not select On-The-Fly.");
    // Advice 6804 and the transport advice 5050 must be identical texts.
    EXPECT_EQ(text(module, 6804), text(module, 5050));
}

// Builds a context whose main, advice and transport text slots all point at one module. For
// Japanese that is the driver module itself. For English it is a StringModule that wraps the
// driver module with offset 10000, so the same ids resolve to the English copies. The wrapper is a
// member, so the pointer kept in ctx stays valid as long as the Hosted object.
struct Hosted {
    DrvContext ctx{};
    platform::StringModule english{platform::ModuleHandle{DrvGetModuleHandle()}, 10000};
    explicit Hosted(bool inEnglish) {
        void* m = inEnglish ? static_cast<void*>(&english) : DrvGetModuleHandle();
        ctx.mainTexts = ctx.adviceTexts = ctx.transportTexts = m;
    }
};

// Code 1101 with adapter status 12 selects heading 5000 and main 5011, joined by CR LF, and advice
// 5050. In English, 1102 with key 6 and ASC 0xC5 selects 6709 and advice 6802.
TEST(Messages, ExportJoinsHeadingAndMainTextAndFillsAdvice) {
    Hosted ja(false);
    DrvErrorInfo e{};
    e.code = 1101;
    e.adapterStatus = 12;
    char t[DRV_ERRMSG_TEXT_SIZE], a[DRV_ERRMSG_ADVICE_SIZE];
    EXPECT_EQ(DrvS2GetErrMsgStr(&ja.ctx, &e, t, a), 0);
    EXPECT_EQ(std::string(t), toCp932("SCSI I/Oｴﾗｰが発生しました。") + "\r\n" + toCp932("予期しないSCSI I/Oｴﾗｰです。"));
    EXPECT_EQ(std::string(a), toCp932("1.ﾒﾃﾞｨｱを交換してみる。\r\n2.SCSIｹｰﾌﾞﾙ・ﾀｰﾐﾈｰﾀｰ・SCSI IDのﾁｪｯｸをおこなう。\r\n"
                                      "3.ﾊﾟｿｺﾝ・ﾄﾞﾗｲﾌﾞを再起動する。\r\nこれらを行なっても改善されない場合には、"
                                      "ﾕｰｻﾞｰｻﾎﾟｰﾄにご連絡ください。"));

    Hosted en(true);
    e = DrvErrorInfo{};
    e.code = 1102;
    e.targetStatus = 2;
    e.senseValid = 1;
    e.senseKey = 6;
    e.asc = 0xC5;
    EXPECT_EQ(DrvS2GetErrMsgStr(&en.ctx, &e, t, a), 0);
    EXPECT_STREQ(t, "A SCSI error occurred.\r\nData transfer speed is too low.");
    EXPECT_EQ(std::string(a).substr(0, 24), "To avoid this problem:\r\n");
}

// With no text modules, a null error record still empties both outputs. Code 1103 yields only the
// CR LF separator, which shows the break is written even when heading and main are missing.
TEST(Messages, OutputsAreEmptiedAndMissingTextsLeaveTheirPartEmpty) {
    char t[DRV_ERRMSG_TEXT_SIZE], a[DRV_ERRMSG_ADVICE_SIZE];
    std::memset(t, 'x', sizeof t);
    std::memset(a, 'x', sizeof a);
    DrvContext ctx{};  // no modules at all
    EXPECT_EQ(DrvS2GetErrMsgStr(&ctx, nullptr, t, a), 0);
    EXPECT_STREQ(t, "");
    EXPECT_STREQ(a, "");
    DrvErrorInfo e{};
    e.code = 1103;
    std::memset(t, 'x', sizeof t);
    EXPECT_EQ(DrvS2GetErrMsgStr(&ctx, &e, t, a), 0);
    EXPECT_STREQ(t, "\r\n");
    EXPECT_STREQ(a, "");
}

// Installs 400-byte texts for 6700, 6714 and 6804, the ids that code 1103 selects. The heading is
// cut at 254 bytes (127 double-byte characters) and the main text also at 254. So 254 + 2 + 254 =
// 510 bytes plus the zero fill the buffer up to index 510. The advice length must stay even, so no
// character is split. The 8 spare bytes filled with 'z' reveal any write beyond the documented
// sizes.
TEST(Messages, HostTextsAreBoundedByTheDocumentedBufferSizes) {
    // A host module with the longest texts a string resource can carry, in
    // double-byte characters: the joined text stays within 512 bytes and no
    // character is cut in half.
    platform::StringModule host(nullptr, 0);
    std::string longJa;
    for (int i = 0; i < 200; ++i) longJa += "\x83\x41";  // katakana A, 2 bytes
    host.install(6700, longJa);
    host.install(6714, longJa);
    host.install(6804, longJa);
    DrvContext ctx{};
    ctx.mainTexts = ctx.adviceTexts = &host;
    DrvErrorInfo e{};
    e.code = 1103;
    char t[DRV_ERRMSG_TEXT_SIZE + 8], a[DRV_ERRMSG_ADVICE_SIZE + 8];
    std::memset(t, 'z', sizeof t);
    std::memset(a, 'z', sizeof a);
    EXPECT_EQ(DrvS2GetErrMsgStr(&ctx, &e, t, a), 0);
    const std::string text(t), advice(a);
    EXPECT_LT(text.size(), size_t(DRV_ERRMSG_TEXT_SIZE));
    EXPECT_LT(advice.size(), size_t(DRV_ERRMSG_ADVICE_SIZE));
    EXPECT_EQ(advice.size() % 2, 0u);
    EXPECT_EQ(text.find("\r\n"), 254u);           // 127 characters of the heading, then the break
    EXPECT_EQ(t[DRV_ERRMSG_TEXT_SIZE - 1], 'z');  // 510 bytes and the zero: the last byte is untouched
}

}  // namespace
