// The host side of the tarrow command (see host.h).
#include "tools/tarrow/host.h"

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/tarrow/sg_transport.h"

namespace tarrow_cli {

// Must be called once, before any other member. The context keeps pointers into sense_, work and
// english_, so the Host must not be moved or copied afterwards.
bool Host::open(const DriveOptions& options, std::string* error) {
    options_ = options;
    ctx_.request.sense = sense_;
    // The work buffer holds 64 raw 2352-byte blocks (150528 bytes); its address and size go into
    // the context for the driver.
    work.assign(64 * 2352, 0);
    ctx_.workBuffer = work.data();
    ctx_.workBufferSize = static_cast<ulong32>(work.size());
    // The module handle serves the Japanese texts and english_ is built over it. The text set
    // picked by options.lang fills all three text slots of the context.
    void* japanese = DrvGetModuleHandle();
    english_ = std::make_unique<platform::StringModule>(static_cast<const platform::StringModule*>(japanese), 10000);
    void* texts = options.lang == "ja" ? japanese : static_cast<void*>(english_.get());
    ctx_.mainTexts = ctx_.adviceTexts = ctx_.transportTexts = texts;

    if (!options.sg.empty()) {
        if (!sgAttach(&ctx_, options.sg, error)) return false;
        // sgAttach is handed the whole context, so the request's sense pointer is set again once
        // it returns.
        ctx_.request.sense = sense_;
        sgOpen_ = true;
    } else {
        drive_ = std::make_unique<emulator::VirtualDrive>(options.model);
        struct stat st;
        // missing is true only for a named image that stat reports as absent (ENOENT). Any other
        // stat failure goes on to loadCue, which reports it.
        const bool missing = !options.image.empty() && ::stat(options.image.c_str(), &st) != 0 && errno == ENOENT;
        if (options.noDisc) {
            drive_->removeDisc();
        } else if (options.image.empty() || (missing && options.blankIfMissing)) {
            drive_->insertBlank();
        } else if (!drive_->loadCue(options.image, error)) {
            return false;  // the reason names the file: missing, a directory, not a cue sheet, ...
        }
        emulator::attach(&ctx_, drive_.get());
    }
    // Set before DrvS2Init, so the driver starts with 2048-byte blocks.
    ctx_.request.blockLength = 2048;
    DrvS2Init(&ctx_);
    return true;
}

Host::~Host() {
    // Each backend is detached only if open attached it, so a Host whose open failed early
    // destroys cleanly.
    if (drive_) emulator::detach(&ctx_);
    if (sgOpen_) sgDetach(&ctx_);
}

bool Host::save(std::string* error) {
    // A SCSI device, or a virtual drive with no image, has nothing to write back. That counts as
    // success.
    if (!drive_ || options_.image.empty()) return true;
    // The image is written beside the old one and renamed over it when
    // complete, so tracks read from the old BIN stay readable while it is.
    return drive_->saveCue(options_.image, error);
}

std::string cp932ToUtf8(const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    // If iconv has no CP932 converter, or the conversion fails, the text comes back unchanged.
    if (cd == (iconv_t)-1) return text;
    // A CP932 character of one or two bytes becomes at most three UTF-8 bytes, so three times the
    // input size plus a few bytes always suffices.
    std::string out(text.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size(), outLeft = out.size();
    char* o = out.data();
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == (size_t)-1) return text;
    // outLeft is the unused tail of the buffer. For the 2-byte input "ab" the buffer is 10 bytes,
    // 8 are left, and the result is 2 bytes.
    out.resize(out.size() - outLeft);
    return out;
}

namespace {
// Removes every carriage return so the driver's CRLF lines print as plain LF lines: "a\r\nb"
// becomes "a\nb".
std::string withoutCr(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}
}  // namespace

std::string Host::failure(const std::string& what, int result) {
    // The status of the last command, from whichever backend is open, fills the record the driver
    // turns into text.
    DrvErrorInfo e{};
    e.code = result;
    if (drive_) {
        const emulator::LastStatus& s = drive_->lastStatus();
        e.targetStatus = static_cast<ushort16>(s.targetStatus);
        e.adapterStatus = static_cast<ulong32>(s.adapterStatus);
        e.detail = static_cast<ushort16>(s.detail);
        e.senseValid = s.senseValid ? 1 : 0;
        e.senseKey = s.sense.key;
        e.asc = s.sense.asc;
        e.ascq = s.sense.ascq;
    } else {
        const SgStatus& s = sgLastStatus();
        e.targetStatus = static_cast<ushort16>(s.targetStatus);
        e.adapterStatus = static_cast<ulong32>(s.adapterStatus);
        e.senseValid = s.senseValid ? 1 : 0;
        // Fixed-format SCSI sense data: the key is the low four bits of byte 2, the ASC is byte 12
        // and the ASCQ is byte 13.
        e.senseKey = s.sense[2] & 0x0F;
        e.asc = s.sense[12];
        e.ascq = s.sense[13];
    }
    std::string message = what + " failed (" + std::to_string(result) + ")";
    // Sense key 3 with ASC 0x11 is the SCSI medium error "unrecovered read error". Only the
    // virtual drive gets this image-specific text.
    if (drive_ && result == DRV_ERR_CHECK && e.senseValid && e.senseKey == 3 && e.asc == 0x11) {
        // The virtual drive's unreadable block is its image's doing (a run-out
        // the cue sheet marks, or a BIN file that cannot be read there), not
        // the bus's: no advice about cables and terminators.
        return message + ": the image " + options_.image + " holds no readable data for this block";
    }
    // These three codes carry a status that DrvS2GetErrMsgStr can describe. The other known codes
    // get a short fixed text, and an unknown code keeps just the number.
    if (result == DRV_ERR_CHECK || result == DRV_ERR_ADAPTER || result == DRV_ERR_REJECTED) {
        char text[DRV_ERRMSG_TEXT_SIZE], advice[DRV_ERRMSG_ADVICE_SIZE];
        DrvS2GetErrMsgStr(&ctx_, &e, text, advice);
        message += ":\n" + withoutCr(cp932ToUtf8(text));
        // An advice string whose first byte is zero adds no line.
        if (advice[0]) message += "\n" + withoutCr(cp932ToUtf8(advice));
    } else if (result == DRV_ERR_SEQUENCE) {
        message += ": call out of sequence";
    } else if (result == DRV_ERR_INVALID) {
        message += ": invalid argument";
    } else if (result == DRV_ERR_TIMEOUT) {
        message += ": the drive stayed busy";
    } else if (result == DRV_ERR_NO_MEMORY) {
        message += ": out of memory";
    }
    return message;
}

}  // namespace tarrow_cli
