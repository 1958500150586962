// Writing on the virtual drive: track-at-once (write start, data, track and
// session close, repair, recovery) and disc-at-once (cue sheet, lead-in
// CD-TEXT subcode, program data), with test writes that leave the disc as it
// was.
#include <algorithm>
#include <cstring>

#include "emulator/protocol_terms.h"
#include "emulator/virtual_drive.h"
#include "emulator/writer_state.h"

namespace emulator {

namespace {

// A byte is valid packed BCD only when both nibbles are 0-9: 0x59 passes, 0x5A and 0xA0 fail.
bool bcdValid(std::uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

// Turns one block as the host sent it into the raw sector that goes on disc.
bool toRaw(int mode, int blockBytes, std::int32_t lba, const std::uint8_t* in, std::uint8_t* raw) {
    // Audio takes only full 2352-byte blocks. Data tracks take the raw form, 2340 bytes, or the
    // user data of their own mode. Any other combination returns false.
    if (mode == 0) {
        if (blockBytes != kRawSector) return false;
        std::memcpy(raw, in, kRawSector);
        return true;
    }
    switch (blockBytes) {
    case kRawSector: std::memcpy(raw, in, kRawSector); return true;
    // buildDataSector supplies the sync bytes, then the host's 2340 bytes overwrite everything
    // from byte 12 on, so the header, EDC and parity on disc are the host's own.
    case 2340:
        buildDataSector(lba, mode, nullptr, 0, raw);
        std::memcpy(raw + 12, in, 2340);
        return true;
    case 2336:
        if (mode != 2) return false;
        buildDataSector(lba, 2, in, 2336, raw);
        return true;
    case 2048:
        if (mode != 1) return false;
        buildDataSector(lba, 1, in, 2048, raw);
        return true;
    default: return false;
    }
}

// A lead-in slot (24 bytes) back to its CD-TEXT pack (18 bytes). A slot whose first
// byte is a pack type (0x80-0x8F) carries the pack as plain bytes; otherwise
// it is the pack spread over 24 six-bit R-W symbols.
std::array<std::uint8_t, 18> slotToPack(const std::uint8_t* slot) {
    std::array<std::uint8_t, tarrow::protocol::kCdTextPackSize> pack{};
    if (slot[cdtext::kType] & cdtext::kTypeBit) {
        std::memcpy(pack.data(), slot, pack.size());
        return pack;
    }
    // Each group of four six-bit symbols holds 24 bits, unpacked into three bytes, and six groups
    // give the 18 pack bytes. For example, symbols 3F 00 00 00 become FC 00 00. The top two bits
    // of each slot byte are ignored.
    for (int g = 0; g < 6; ++g) {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = (v << 6) | (slot[g * 4 + k] & 0x3F);
        pack[g * 3] = static_cast<std::uint8_t>(v >> 16);
        pack[g * 3 + 1] = static_cast<std::uint8_t>(v >> 8);
        pack[g * 3 + 2] = static_cast<std::uint8_t>(v);
    }
    return pack;
}

// The packs a host repeated through the lead-in: the shortest period of the
// received sequence.
std::vector<std::array<std::uint8_t, 18>> packsFromLeadIn(const std::vector<std::uint8_t>& leadIn) {
    // Only whole slots are decoded; a trailing partial slot is dropped.
    std::vector<std::array<std::uint8_t, 18>> seq;
    constexpr std::size_t kSlot = tarrow::protocol::kLeadInSlotSize;
    for (std::size_t off = 0; off + kSlot <= leadIn.size(); off += kSlot)
        seq.push_back(slotToPack(leadIn.data() + off));
    if (seq.empty()) return seq;
    // pi is the prefix function of the pack sequence: pi[i] is the longest proper prefix that also
    // ends at i. The sequence then repeats its first size - pi.back() packs. For A B C A B C A,
    // pi.back() is 4 and the period is 3, giving A B C. A cut-off last repetition does not change
    // the result, and a sequence with no repetition keeps all its packs.
    std::vector<std::size_t> pi(seq.size(), 0);
    for (std::size_t i = 1; i < seq.size(); ++i) {
        std::size_t k = pi[i - 1];
        while (k > 0 && seq[i] != seq[k]) k = pi[k - 1];
        if (seq[i] == seq[k]) ++k;
        pi[i] = k;
    }
    std::size_t period = seq.size() - pi.back();
    seq.resize(period);
    return seq;
}

}  // namespace

// ---------------------------------------------------------------------------
// Track-at-once
// ---------------------------------------------------------------------------
void VirtualDrive::takePendingTrackMode(int* mode, std::uint8_t* control) const {
    // Only the type bits of the last written page 0x23 byte 4 count. A mode-1 type gives mode 1,
    // either mode-2 type gives mode 2, and anything else gives audio. Pre-emphasis is set only for
    // the audio pre-emphasis type.
    int low = pendingDataType_ & track_page::kTypeMask;
    *mode = low == track_page::kMode1 ? 1 : (low == track_page::kMode2 || low == track_page::kMode2Form) ? 2 : 0;
    *control = static_cast<std::uint8_t>(
        (*mode ? toc::kControlData : 0) | ((pendingDataType_ & track_page::kCopyPermitted) ? toc::kControlCopy : 0) |
        (*mode == 0 && low == track_page::kAudioPreEmphasis ? toc::kControlPreEmphasis : 0));
}

int VirtualDrive::writeStart(const ScsiCommand& c) {
    int r;
    if (!needMedium(c, &r)) return r;
    WriterState& w = *writer_;
    Disc& d = *disc_;
    // No track may be started during a disc-at-once session or on a closed disc.
    if (w.dao || d.state() == DiscState::Closed) return fail(c, kSequence);
    // An open test track may be replaced by a new one, but an open real track must be closed
    // first.
    if (w.trackOpen && !w.test) return fail(c, kSequence);
    int number = d.lastTrackNumber() + 1;
    // nextAreaStart is where the new track's 150-block pre-gap begins, so index 1 comes 150 blocks
    // later. On a blank disc, -150 + 150 gives 0.
    std::int32_t start = d.nextAreaStart() + 150;
    if (number > 99 || start >= d.capacity()) return fail(c, kOutOfRange);
    // The reset drops any open test track together with its counts.
    w = WriterState{};
    w.trackOpen = true;
    // Whether the track is a test write is fixed here from page 0x20. Changing the page later does
    // not affect this track.
    w.test = testWriteSelected();
    w.number = number;
    takePendingTrackMode(&w.mode, &w.control);
    w.start = start;
    lastSense_ = {};
    return kGood;
}

bool VirtualDrive::closeOpenTrack(Sense* sense) {
    WriterState& w = *writer_;
    if (!w.trackOpen) return true;
    // A real track that received no blocks stays open, so it can still be written to or repaired.
    if (w.written == 0 && !w.test) {
        if (sense) *sense = kSequence;  // nothing was written: no track to close yet
        return false;
    }
    // A test track leaves the disc untouched, since its blocks were only counted.
    if (w.test) {
        w = WriterState{};
        return true;
    }
    TrackSpec spec;
    spec.mode = w.mode;
    // The pre-gap matches the 150 blocks that writeStart skipped before index 1.
    spec.pregap = 150;
    spec.length = w.written;
    spec.runOut = w.mode ? 2 : 0;  // data tracks end with two run-out blocks
    spec.preEmphasis = (w.control & toc::kControlPreEmphasis) != 0;
    spec.copyPermitted = (w.control & toc::kControlCopy) != 0;
    spec.source = memorySource(std::move(w.raw));
    disc_->addTrack(spec);
    w = WriterState{};
    return true;
}

int VirtualDrive::trackClose(const ScsiCommand& c, bool repair) {
    int r;
    if (!needMedium(c, &r)) return r;
    WriterState& w = *writer_;
    if (w.dao) return fail(c, kSequence);
    // Repair with no open track succeeds and changes nothing. A plain close with no open track is
    // a sequence error.
    if (!w.trackOpen) return repair ? kGood : fail(c, kSequence);
    Sense s;
    if (!closeOpenTrack(&s)) {
        if (!repair) return fail(c, s);
        w = WriterState{};  // repair drops a track that never received data
    }
    lastSense_ = {};
    return kGood;
}

int VirtualDrive::sessionClose(const ScsiCommand& c) {
    int r;
    if (!needMedium(c, &r)) return r;
    WriterState& w = *writer_;
    Disc& d = *disc_;
    // A real open track must be closed before the session is; an open test track is simply
    // dropped.
    if (w.dao || (w.trackOpen && !w.test)) return fail(c, kSequence);
    if (w.trackOpen) w = WriterState{};
    bool openSession = !d.sessions().empty() && !d.sessions().back().complete;
    if (!openSession) {
        // With test write selected, closing when no session is open succeeds and changes nothing.
        if (testWriteSelected()) return kGood;
        return fail(c, kSequence);
    }
    bool another = c.cdb[cdbf::kSessionNext] != 0;
    // Without room for another lead-out, lead-in and track the disc closes.
    std::int32_t nextSession = d.leadOut() + (d.sessionCount() == 1 ? 6750 : 2250) + 4500 + 150;
    if (nextSession >= d.capacity()) another = false;
    d.closeSession(!another);
    lastSense_ = {};
    return kGood;
}

int VirtualDrive::writeData(const ScsiCommand& c) {
    // n is a byte count taken from the low 24 bits, with the top byte limited by kWriteLengthMask.
    std::uint32_t n = be24(c.cdb + cdbf::kTransferLength) & ((cdbf::kWriteLengthMask << 16) | 0xFFFF);
    // A zero-length write succeeds before any other check, even with no disc.
    if (n == 0) return kGood;
    if (!dataOut(c) || n > c.length) return adapterFail(18);
    int r;
    if (!needMedium(c, &r)) return r;
    WriterState& w = *writer_;
    if (w.dao) {
        // Disc-at-once: lead-in subcode first, then the tracks' data in order.
        std::uint64_t room = w.leadInLeft;
        for (std::size_t i = w.daoCurrent; i < w.daoTracks.size(); ++i)
            room += std::uint64_t(w.daoTracks[i].length - w.daoTracks[i].written) * w.daoTracks[i].hostSize;
        room -= std::min<std::uint64_t>(room, w.partial.size());
        if (n > room) return fail(c, kOutOfRange);
        const std::uint8_t* p = c.data;
        std::uint32_t left = n;
        // Lead-in subcode is consumed first, and the rest of the same write continues straight
        // into track data.
        if (w.leadInLeft) {
            std::uint32_t k = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, w.leadInLeft));
            w.leadIn.insert(w.leadIn.end(), p, p + k);
            w.leadInLeft -= k;
            p += k;
            left -= k;
        }
        std::uint8_t raw[kRawSector];
        while (left > 0 && w.daoCurrent < w.daoTracks.size()) {
            auto& t = w.daoTracks[w.daoCurrent];
            // partial collects one host block, which may span several writes. An incomplete block
            // waits for the next write.
            std::size_t need = t.hostSize - w.partial.size();
            std::size_t k = std::min<std::size_t>(need, left);
            w.partial.insert(w.partial.end(), p, p + k);
            p += k;
            left -= static_cast<std::uint32_t>(k);
            if (w.partial.size() < static_cast<std::size_t>(t.hostSize)) break;
            // daoBase turns a cue address into a disc address for the block's header.
            std::int32_t lba = w.daoBase + t.start + t.written;
            // cueSheet only pairs modes with block sizes toRaw accepts, so this conversion cannot
            // fail.
            toRaw(t.mode, t.hostSize, lba, w.partial.data(), raw);
            w.partial.clear();
            if (w.daoTest)
                ++testBlocks_;
            else
                t.raw.insert(t.raw.end(), raw, raw + kRawSector);
            // A full track moves reception on to the next track.
            if (++t.written == t.length) ++w.daoCurrent;
        }
        // Once the lead-in and every track have been received, the session is committed at once,
        // with no close command.
        if (w.leadInLeft == 0 && w.daoCurrent == w.daoTracks.size()) finishDiscAtOnce(true);
        lastSense_ = {};
        return kGood;
    }
    if (!w.trackOpen) return fail(c, kSequence);
    std::uint32_t blen = blockLength_;
    // Track-at-once writes must be whole blocks of the current block length. With 2048, 4096 bytes
    // are 2 blocks and 3000 bytes are an invalid field.
    if (n % blen) return fail(c, kInvalidCdbField);
    std::uint32_t blocks = n / blen;
    if (std::int64_t(w.start) + w.written + blocks > disc_->capacity()) return fail(c, kOutOfRange);
    std::uint8_t raw[kRawSector];
    // The first block is converted as a trial before anything is stored. A length the mode cannot
    // take, such as 2048 on audio, rejects the whole write and changes nothing.
    if (!toRaw(w.mode, static_cast<int>(blen), w.start, c.data, raw)) return fail(c, kIllegalMode);
    // Test writes advance written but keep no data.
    if (w.test) {
        testBlocks_ += blocks;
        w.written += static_cast<std::int32_t>(blocks);
        lastSense_ = {};
        return kGood;
    }
    // Room for the blocks of this write, grown geometrically: a track of many
    // small writes costs linear time, not a copy of the whole track per write.
    const std::size_t needed = w.raw.size() + std::size_t(blocks) * kRawSector;
    if (needed > w.raw.capacity()) w.raw.reserve(std::max(needed, 2 * w.raw.capacity()));
    for (std::uint32_t i = 0; i < blocks; ++i) {
        // Each block's header gets its own address, and the trial above has already shown the
        // conversion succeeds.
        toRaw(w.mode, static_cast<int>(blen), w.start + w.written, c.data + std::size_t(i) * blen, raw);
        w.raw.insert(w.raw.end(), raw, raw + kRawSector);
        ++w.written;
    }
    lastSense_ = {};
    return kGood;
}

int VirtualDrive::recover(const ScsiCommand& c) {
    int r;
    if (!needMedium(c, &r)) return r;
    WriterState& w = *writer_;
    // In disc-at-once, the tracks received so far are committed. Otherwise the open track is
    // closed, or discarded if it received nothing.
    if (w.dao)
        finishDiscAtOnce(false);
    else if (!closeOpenTrack(nullptr))
        w = WriterState{};
    Disc& d = *disc_;
    // Any session still open, such as one holding a just-closed track, is completed without
    // finalizing the disc.
    if (!d.sessions().empty() && !d.sessions().back().complete) d.closeSession(false);
    lastSense_ = {};
    return kGood;
}

// ---------------------------------------------------------------------------
// Disc-at-once
// ---------------------------------------------------------------------------
int VirtualDrive::cueSheet(const ScsiCommand& c) {
    std::uint32_t n = be24(c.cdb + cdbf::kTransferLength) & ((cdbf::kCueLengthMask << 16) | 0xFFFF);
    // n counts bytes and must be a nonzero whole number of cue entries.
    if (n == 0 || n % cue::kEntrySize) return fail(c, kInvalidCdbField);
    if (!dataOut(c) || n > c.length) return adapterFail(18);
    int r;
    if (!needMedium(c, &r)) return r;
    WriterState& w = *writer_;
    Disc& d = *disc_;
    bool sessionOpen = !d.sessions().empty() && !d.sessions().back().complete;
    // A cue sheet is refused on a closed disc, during another disc-at-once session, with a real
    // track open, or while a track-at-once session is still open.
    if (d.state() == DiscState::Closed || w.dao || (w.trackOpen && !w.test) || sessionOpen) return fail(c, kSequence);

    // The plan is built apart and replaces the writer state only after every check passes. A
    // rejected cue sheet therefore leaves the previous state, an open test track included.
    WriterState plan;
    plan.dao = true;
    plan.daoTest = testWriteSelected();
    bool leadInSeen = false, leadOutSeen = false, leadInText = false;
    std::vector<std::int32_t> pregapStart;  // per planned track; INT32_MIN when absent
    int isrcTrack = -1;
    bool isrcSecond = false;
    for (std::uint32_t off = 0; off < n; off += cue::kEntrySize) {
        const std::uint8_t* e = c.data + off;
        int adr = e[cue::kControlAdr] & cue::kAdrMask;
        auto digit = [](int v) { return static_cast<char>('0' + (v & 0x0F)); };
        if (adr == cue::kAdrMcn || adr == cue::kAdrIsrc) {
            if (model_ == '0' || model_ == '4') return fail(c, kInvalidListField);
            if (adr == cue::kAdrMcn) {
                // The 13 MCN digits come from six BCD bytes plus the high nibble of a seventh.
                std::string mcn;
                for (int i = 0; i < 6; ++i) {
                    mcn += digit(e[cue::kMcnDigits + i] >> 4);
                    mcn += digit(e[cue::kMcnDigits + i]);
                }
                mcn += digit(e[cue::kMcnDigits + 6] >> 4);
                plan.daoMcn = mcn;
                continue;
            }
            // An ISRC entry must name a track that an earlier entry already planned.
            if (!bcdValid(e[cue::kTrack])) return fail(c, kInvalidListField);
            int tno = fromBcd(e[cue::kTrack]);
            WriterState::DaoTrack* t = nullptr;
            for (auto& x : plan.daoTracks)
                if (x.number == tno) t = &x;
            if (!t) return fail(c, kInvalidListField);
            // ISRC entries come in pairs: the first sets five characters of text and the second
            // appends seven digits, making twelve. A third entry for the same track starts a new
            // pair.
            if (isrcTrack != tno || isrcSecond) {  // first entry of a pair
                isrcTrack = tno;
                isrcSecond = false;
                t->isrc.assign(reinterpret_cast<const char*>(e + cue::kIsrcText), 5);
            } else {
                isrcSecond = true;
                for (int i = 0; i < 3; ++i) {
                    t->isrc += digit(e[cue::kIsrcDigits + i] >> 4);
                    t->isrc += digit(e[cue::kIsrcDigits + i]);
                }
                t->isrc += digit(e[cue::kIsrcDigits + 3] >> 4);
            }
            continue;
        }
        const std::uint8_t m = e[cue::kMinutes], s = e[cue::kSeconds], f = e[cue::kFrames];
        if (adr != cue::kAdrPosition || !bcdValid(m) || !bcdValid(s) || !bcdValid(f)) return fail(c, kInvalidListField);
        // BCD M:S:F becomes a cue address 150 below the frame count. So 00:02:00 is 0, 00:00:00 is
        // -150, and 01:00:00 is 4350.
        std::int32_t lba = (fromBcd(m) * 60 + fromBcd(s)) * 75 + fromBcd(f) - 150;
        std::uint8_t ctl = static_cast<std::uint8_t>(e[cue::kControlAdr] >> cue::kControlShift);
        if (e[cue::kTrack] == cue::kLeadIn) {
            // At most one lead-in entry is allowed, and only before any track. Its data-form bit
            // announces CD-TEXT subcode.
            if (leadInSeen || !plan.daoTracks.empty()) return fail(c, kInvalidListField);
            leadInSeen = true;
            leadInText = (e[cue::kDataForm] & cue::kLeadInTextBit) != 0;
            continue;
        }
        if (e[cue::kTrack] == cue::kLeadOut) {
            // The lead-out may appear once, after a track, and past that track's index 1.
            if (plan.daoTracks.empty() || leadOutSeen || lba <= plan.daoTracks.back().start)
                return fail(c, kInvalidListField);
            leadOutSeen = true;
            plan.daoLeadOut = lba;
            continue;
        }
        if (!bcdValid(e[cue::kTrack]) || leadOutSeen) return fail(c, kInvalidListField);
        int tno = fromBcd(e[cue::kTrack]);
        if (tno < 1) return fail(c, kInvalidListField);
        bool isNew = plan.daoTracks.empty() || plan.daoTracks.back().number != tno;
        if (isNew) {
            // Track numbers continue the disc's own: with tracks 1-3 recorded, the cue sheet must
            // start at 4, and each new track adds one.
            int expected = plan.daoTracks.empty() ? d.lastTrackNumber() + 1 : plan.daoTracks.back().number + 1;
            if (tno != expected) return fail(c, kInvalidListField);
            plan.daoTracks.emplace_back();
            plan.daoTracks.back().number = tno;
            plan.daoTracks.back().start = INT32_MIN;
            pregapStart.push_back(INT32_MIN);
        }
        auto& t = plan.daoTracks.back();
        if (e[cue::kIndex] == 0) {
            // Index 0 must come before index 1.
            if (t.start != INT32_MIN) return fail(c, kInvalidListField);
            pregapStart.back() = lba;
        } else if (e[cue::kIndex] == 1) {
            // A second index 1 is rejected. The data form fixes the mode and the bytes per block
            // the host will send.
            if (t.start != INT32_MIN) return fail(c, kInvalidListField);
            switch (e[cue::kDataForm]) {
            case cue::kFormNone:
            case cue::kFormAudio:
                t.mode = 0;
                t.hostSize = kRawSector;
                break;
            case cue::kFormMode1:
                t.mode = 1;
                t.hostSize = 2048;
                break;
            case cue::kFormMode1Raw:
                t.mode = 1;
                t.hostSize = kRawSector;
                break;
            case cue::kFormMode2:
                t.mode = 2;
                t.hostSize = 2336;
                break;
            case cue::kFormMode2Raw:
                t.mode = 2;
                t.hostSize = kRawSector;
                break;
            default: return fail(c, kInvalidListField);
            }
            // The control nibble of the entry carries the cue sheet's bits
            // (data, copy, pre-emphasis) shifted down to the TOC's.
            const std::uint8_t copy = (ctl & (cue::kControlCopy >> cue::kControlShift)) ? toc::kControlCopy : 0;
            const std::uint8_t pre =
                (ctl & (cue::kControlPreEmphasis >> cue::kControlShift)) ? toc::kControlPreEmphasis : 0;
            // Pre-emphasis is kept only on audio tracks.
            t.control = static_cast<std::uint8_t>((t.mode ? toc::kControlData : 0) | copy | (t.mode ? 0 : pre));
            t.start = lba;
        }
        // Indices above 1 mark positions inside the track and change nothing.
    }
    if (!leadOutSeen || plan.daoTracks.empty()) return fail(c, kInvalidListField);
    // Each track's pre-gap starts where the previous track ends, at its index 0 or else its index
    // 1. The first track's pre-gap is counted from -150. A track runs to the next pre-gap or to
    // the lead-out. For example, with track 1 index 1 at 0, track 2 index 0 at 10000 and index 1
    // at 10150, and the lead-out at 20000: track 1 has pre-gap 150 and length 10000, and track 2
    // has pre-gap 150 and length 9850.
    std::int32_t previousEnd = -150;
    for (std::size_t i = 0; i < plan.daoTracks.size(); ++i) {
        auto& t = plan.daoTracks[i];
        if (t.start == INT32_MIN) return fail(c, kInvalidListField);
        std::int32_t gapStart = pregapStart[i] != INT32_MIN ? pregapStart[i] : t.start;
        if (gapStart != previousEnd && !(i == 0 && gapStart >= -150)) return fail(c, kInvalidListField);
        if (i == 0) gapStart = -150;
        if (gapStart > t.start) return fail(c, kInvalidListField);
        t.pregap = t.start - gapStart;
        std::int32_t next = i + 1 < plan.daoTracks.size()
                                ? (pregapStart[i + 1] != INT32_MIN ? pregapStart[i + 1] : plan.daoTracks[i + 1].start)
                                : plan.daoLeadOut;
        if (next == INT32_MIN || next <= t.start) return fail(c, kInvalidListField);
        t.length = next - t.start;
        previousEnd = next;
    }
    // Cue address -150 lands at the next writable area, so on an appendable disc cue address 0 is
    // nextAreaStart + 150. On a blank disc it is block 0.
    plan.daoBase = d.state() == DiscState::Blank ? 0 : d.nextAreaStart() + 150;
    if (std::int64_t(plan.daoBase) + plan.daoLeadOut > d.capacity()) return fail(c, kOutOfRange);
    if (leadInText) {
        // Subcode runs from the disc's lead-in start to 100:00:00, which is 450000 frames. The
        // default 97:27:00 is frame 438525, which leaves 11475 frames of kSubcodeFrameSize bytes
        // each.
        std::int32_t start = (d.leadInStart[0] * 60 + d.leadInStart[1]) * 75 + d.leadInStart[2];
        std::int32_t frames = std::clamp<std::int32_t>(450000 - start, 0, 450000);
        plan.leadInLeft = std::uint64_t(frames) * tarrow::protocol::kSubcodeFrameSize;
    }
    *writer_ = std::move(plan);
    lastSense_ = {};
    return kGood;
}

void VirtualDrive::finishDiscAtOnce(bool complete) {
    WriterState& w = *writer_;
    // A test session adds nothing to the disc, but its writer state is still reset.
    if (!w.daoTest) {
        bool any = false;
        for (auto& t : w.daoTracks) {
            // Tracks are added in order up to the first one that got no data. When the session is
            // incomplete, a partly written track is added with only the blocks received, and the
            // loop ends there.
            if (t.written == 0) break;
            TrackSpec spec;
            spec.mode = t.mode;
            spec.pregap = t.pregap;
            spec.length = complete ? t.length : t.written;
            spec.preEmphasis = (t.control & toc::kControlPreEmphasis) != 0;
            spec.copyPermitted = (t.control & toc::kControlCopy) != 0;
            // An ISRC is kept only when both halves of its pair arrived.
            spec.isrc = t.isrc.size() == 12 ? t.isrc : std::string();
            spec.source = memorySource(std::move(t.raw));
            disc_->addTrack(spec);
            any = true;
            if (t.written < t.length) break;
        }
        // The MCN and CD-TEXT are set, and the disc finalized, only when at least one track was
        // added.
        if (any) {
            if (!w.daoMcn.empty()) disc_->mcn = w.daoMcn;
            if (!w.leadIn.empty()) disc_->cdText = packsFromLeadIn(w.leadIn);
            // The drive finishes a disc-at-once session by closing the disc.
            disc_->closeSession(true);
        }
    }
    w = WriterState{};
}

}  // namespace emulator
