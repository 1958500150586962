// A virtual CD-R drive of the CDU920S / CDU924S / CDU948S family.
//
// The drive keeps a disc in memory (or reads it lazily from a BIN/CUE image),
// answers every command the Tarrow driver sends — standard SCSI commands, the
// vendor mode pages 0x20, 0x22, 0x23 and 0x31 and the vendor write, cue sheet
// and parameter-block commands — and records every CDB it receives.
//
// Two ways in:
//   * VirtualDrive::execute() takes a CDB and a data buffer directly;
//   * emulatorTransport() is a DrvTransportProc: attach a drive to a context
//     with attach(), and the driver's requests reach that drive.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdrdriver/tarrow.h"

namespace emulator {

constexpr int kRawSector = 2352;
constexpr std::int32_t kDefaultCapacity = 333000 - 150;  // 74 minutes of blocks

// Transport result codes (the driver's contract).
enum : int { kGood = 0, kAdapterError = 1101, kCheckCondition = 1102, kRefused = 1103 };

struct Sense {
    std::uint8_t key = 0, asc = 0, ascq = 0;
    bool operator==(const Sense&) const = default;
};

// What the last command ended with, in the form a host fills DrvErrorInfo.
struct LastStatus {
    int result = kGood;     // 0, 1101, 1102, 1103
    int targetStatus = 0;   // 2 CHECK CONDITION for 1102
    int adapterStatus = 0;  // for 1101 (18 = data over-run)
    int detail = 0;         // for 1103: 7 = the drive rejected the command
    bool senseValid = false;
    Sense sense;
};

// ---------------------------------------------------------------------------
// Sector sources: where the recorded blocks of a track come from.
// ---------------------------------------------------------------------------
class SectorSource {
public:
    virtual ~SectorSource() = default;
    // Fills the raw 2352-byte form of block `index` of the source (0-based
    // from the first block the source holds). `lba` is the block's disc
    // address, used to write sector headers. False when unreadable.
    virtual bool read(std::uint32_t index, std::int32_t lba, int mode, std::uint8_t* raw) const = 0;
};

// Raw 2352-byte blocks kept in memory.
std::shared_ptr<SectorSource> memorySource(std::vector<std::uint8_t> raw);
// A deterministic pattern (see patternSector()), so tests can check reads.
std::shared_ptr<SectorSource> patternSource(std::uint32_t seed);
// Blocks of `sectorSize` bytes (2352 raw, 2048 mode-1 user data, 2336 mode-2)
// read on demand from a file, starting at byteOffset.
std::shared_ptr<SectorSource> fileSource(const std::string& path, std::uint64_t byteOffset, int sectorSize);

// The pattern a patternSource delivers: audio gets the 2352 bytes directly,
// data tracks get them as user data inside a well-formed sector.
void patternPayload(std::uint32_t seed, std::int32_t lba, std::uint8_t* out, int bytes);

// Sector helpers. A data sector is built from user data with sync, header
// (address + 150 as BCD minutes/seconds/frames, mode byte) and, for mode 1,
// EDC and the P/Q parity.
void buildDataSector(std::int32_t lba, int mode, const std::uint8_t* user, int userBytes, std::uint8_t* raw);

// ---------------------------------------------------------------------------
// The disc
// ---------------------------------------------------------------------------
enum class DiscState { Blank, Appendable, Closed };

struct TrackSpec {
    int mode = 0;               // 0 audio, 1 data mode 1, 2 data mode 2
    std::int32_t pregap = 150;  // blocks of index 0 before the track (first track: at least 150)
    std::int32_t length = 0;    // recorded blocks (index 1 onward)
    std::int32_t runOut = 0;    // unreadable blocks after the recorded ones, inside the TOC extent
    bool preEmphasis = false;
    bool copyPermitted = false;
    std::string isrc;                      // 12 characters or empty
    std::shared_ptr<SectorSource> source;  // null: patternSource(track number)
    std::uint64_t sourceFirst = 0;         // first block of the source used by this track
};

struct Track {
    int number = 0;
    int session = 0;
    int mode = 0;
    std::uint8_t control = 0;  // TOC CONTROL: 0x04 data, 0x02 copy permitted, 0x01 pre-emphasis
    std::int32_t pregap = 0;
    std::int32_t start = 0;   // index 1
    std::int32_t length = 0;  // TOC extent from start: recorded + runOut
    std::int32_t runOut = 0;
    std::string isrc;
    std::shared_ptr<SectorSource> source;
    std::uint64_t sourceFirst = 0;
    std::int32_t end() const { return start + length; }
    std::int32_t recorded() const { return length - runOut; }
};

struct Session {
    int number = 0;
    int firstTrack = 0;
    int lastTrack = 0;
    bool complete = false;
    std::int32_t leadOut = 0;  // valid when complete (or the end of the last track)
};

class Disc {
public:
    explicit Disc(std::int32_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // Building a disc. addTrack appends to the open session (starting one if
    // the last session is complete); closeSession completes it, and with
    // finalize the disc is closed.
    Track& addTrack(const TrackSpec& spec);
    void closeSession(bool finalize);

    DiscState state() const;
    const std::vector<Track>& tracks() const { return tracks_; }
    std::vector<Track>& tracks() { return tracks_; }
    const std::vector<Session>& sessions() const { return sessions_; }
    const Track* track(int number) const;
    const Track* trackAt(std::int32_t lba) const;  // program area of a track
    const Track* trackOrPregapAt(std::int32_t lba) const;
    int firstTrackNumber() const { return tracks_.empty() ? 0 : tracks_.front().number; }
    int lastTrackNumber() const { return tracks_.empty() ? 0 : tracks_.back().number; }
    int sessionCount() const { return static_cast<int>(sessions_.size()); }
    std::int32_t leadOut() const;  // end of the last track (0 on a blank disc)
    // Start of the next writable area (the pre-gap of the next track), or
    // -150 on a blank disc; beyond the capacity when the disc is closed.
    std::int32_t nextAreaStart() const;
    std::int32_t usedBlocks() const;  // blocks no longer free
    bool finalized() const { return finalized_; }

    // Reads one block in raw form; pre-gaps read as silence / empty sectors.
    // False with sense for blocks outside the recorded area.
    bool readRaw(std::int32_t lba, std::uint8_t* raw, Sense* sense) const;

    // Properties reported by page 0x22 and the sub-channel.
    bool reportCapacity = true;                    // false: page 0x22 bytes 13-15 = FF FF FF
    std::optional<std::uint32_t> readCapacityLba;  // override of the READ CAPACITY answer
    std::uint32_t discId = 0;
    std::uint8_t discType = 0x00;                        // 0x00, 0x10, 0x20
    std::uint8_t statusFlags = 0;                        // page 0x22 byte 16 bits 1-0
    std::array<std::uint8_t, 3> leadInStart{97, 27, 0};  // page 0x22 bytes 25-27
    std::string mcn;                                     // 13 digits or empty
    std::vector<std::array<std::uint8_t, 18>> cdText;    // CD-TEXT packs (READ TOC format 5)

    std::int32_t capacity() const { return capacity_; }
    void setCapacity(std::int32_t blocks) { capacity_ = blocks; }

private:
    std::int32_t capacity_;  // blocks (page 0x22 reports capacity + 150 as M:S:F)
    std::vector<Track> tracks_;
    std::vector<Session> sessions_;
    bool finalized_ = false;
};

// ---------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------
struct Fault {
    int opcode = -1;                                     // CDB[0] to match; -1 any
    std::function<bool(const std::uint8_t* cdb)> match;  // optional further test
    int nth = 1;                                         // the nth matching command from now fails (1 = the next)
    int times = 1;                                       // consecutive matching commands that fail; -1 = all later ones
    int result = kCheckCondition;                        // 1101, 1102 or 1103 (any nonzero value is passed through)
    Sense sense;                                         // written through the sense pointer for 1102
    int adapterStatus = 0;                               // reported in LastStatus for 1101
};

// One received command.
struct CdbRecord {
    std::vector<std::uint8_t> cdb;      // cdbLength bytes
    int direction = 0;                  // the request's direction code
    std::uint32_t byteLength = 0;       // the request's transfer length (0 without data)
    std::vector<std::uint8_t> dataOut;  // bytes sent (data-out commands only)
};

// A command handed to execute().
struct ScsiCommand {
    const std::uint8_t* cdb = nullptr;
    int cdbLength = 0;
    int direction = 0;             // DRV_DIR_* code
    std::uint8_t* data = nullptr;  // buffer of `length` bytes (in or out)
    std::uint32_t length = 0;
    std::uint8_t* sense = nullptr;  // receives fixed-format sense on 1102
};

// ---------------------------------------------------------------------------
// The drive
// ---------------------------------------------------------------------------
class VirtualDrive {
public:
    explicit VirtualDrive(char modelDigit = '8');
    ~VirtualDrive();
    VirtualDrive(const VirtualDrive&) = delete;
    VirtualDrive& operator=(const VirtualDrive&) = delete;

    // Identity
    char modelDigit() const { return model_; }
    void setModelDigit(char digit) { model_ = digit; }
    std::uint8_t deviceType() const { return deviceType_; }
    void setDeviceType(std::uint8_t type) { deviceType_ = type; }
    // The 36 identity bytes for DrvRequest::identity (layout in the README).
    std::array<std::uint8_t, 36> identity() const;

    // Medium
    void insert(Disc disc);  // loads a disc (tray closed, ready)
    void insertBlank(std::int32_t capacity = kDefaultCapacity) { insert(Disc(capacity)); }
    void removeDisc();  // empty drive: NOT READY, medium not present
    bool hasDisc() const { return static_cast<bool>(disc_) && !trayOpen_; }
    bool trayOpen() const { return trayOpen_; }
    Disc& disc();  // the disc in the drive (inserts a blank one if none)
    const Disc* discIfAny() const { return disc_.get(); }
    // The next `commands` medium commands fail with NOT READY, becoming ready.
    void setNotReady(int commands) { notReady_ = commands; }

    // BIN/CUE images
    bool loadCue(const std::string& cuePath, std::string* error = nullptr);
    bool saveCue(const std::string& cuePath, std::string* error = nullptr) const;
    // The files the last loadCue read: the cue sheet, then each FILE (a host
    // refuses to write over any of them).
    const std::vector<std::string>& imageFiles() const { return imageFiles_; }

    // Faults and the self test
    void injectFault(Fault fault);
    void clearFaults() {
        faults_.clear();
        faultSeen_.clear();
    }
    void setSelfTest(std::optional<Sense> failure) { selfTestFailure_ = failure; }
    std::size_t senseLength() const { return senseLength_; }
    void setSenseLength(std::size_t bytes) { senseLength_ = bytes < 14 ? 14 : (bytes > 18 ? 18 : bytes); }

    // Executing commands
    int execute(const ScsiCommand& command);
    int execute(const std::vector<std::uint8_t>& cdb, int direction = 0, std::uint8_t* data = nullptr,
                std::uint32_t length = 0, std::uint8_t* sense = nullptr);
    const LastStatus& lastStatus() const { return last_; }

    // Observations
    const std::vector<CdbRecord>& log() const { return log_; }
    std::vector<std::vector<std::uint8_t>> cdbs() const;  // the CDBs alone, in order
    void clearLog() { log_.clear(); }
    // Logging is on by default; a long burn by a command-line host may turn it off.
    void setLogging(bool on) { logging_ = on; }
    std::uint16_t blockLength() const { return blockLength_; }
    bool removalPrevented() const { return preventRemoval_; }
    bool testWriteSelected() const { return (page20_[3] & 0x02) != 0; }
    std::uint8_t speedCode() const { return page31_[2]; }
    const std::array<std::uint8_t, 52>& vendorParameters() const { return vendorBlock_; }
    std::uint64_t testBlocksWritten() const { return testBlocks_; }  // blocks discarded by test writes
    // Blocks per position poll while playing (1 = every READ SUB-CHANNEL moves one block).
    void setPlaySpeed(int blocksPerPoll) { playStep_ = blocksPerPoll < 1 ? 1 : blocksPerPoll; }

    struct WriterState;
    struct Reply;

private:
    int run(const ScsiCommand& c);
    int fail(const ScsiCommand& c, Sense s);
    int adapterFail(int status);
    bool needMedium(const ScsiCommand& c, int* result);

    // Standard commands
    int testUnitReady(const ScsiCommand& c);
    int inquiry(const ScsiCommand& c);
    int requestSense(const ScsiCommand& c);
    int modeSense(const ScsiCommand& c);
    int modeSelect(const ScsiCommand& c);
    int readCapacity(const ScsiCommand& c);
    int read(const ScsiCommand& c, std::int64_t lba, std::uint32_t count, bool raw2352);
    int readToc(const ScsiCommand& c);
    int readSubChannel(const ScsiCommand& c);
    int playAudio(const ScsiCommand& c);
    int startStop(const ScsiCommand& c);
    int preventAllow(const ScsiCommand& c);
    int sendDiagnostic(const ScsiCommand& c);
    int vendorParameterRead(const ScsiCommand& c);
    int vendorParameterWrite(const ScsiCommand& c);
    // Writing (writing.cpp)
    int writeStart(const ScsiCommand& c);
    int trackClose(const ScsiCommand& c, bool repair);
    int sessionClose(const ScsiCommand& c);
    int writeData(const ScsiCommand& c);
    int cueSheet(const ScsiCommand& c);
    int recover(const ScsiCommand& c);
    bool closeOpenTrack(Sense* sense);
    void finishDiscAtOnce(bool complete);

    int reply(const ScsiCommand& c, const std::vector<std::uint8_t>& bytes, std::uint32_t allocation);
    std::vector<std::uint8_t> page(int code) const;
    void fillPage22(std::uint8_t* p) const;
    void fillPage23(std::uint8_t* p) const;
    void takePendingTrackMode(int* mode, std::uint8_t* control) const;

    char model_;
    std::uint8_t deviceType_ = 5;
    std::unique_ptr<Disc> disc_;
    bool trayOpen_ = false;
    int notReady_ = 0;
    std::uint16_t blockLength_ = 2048;
    bool preventRemoval_ = false;
    std::optional<Sense> selfTestFailure_;
    std::size_t senseLength_ = 18;
    Sense lastSense_;
    LastStatus last_;
    std::vector<Fault> faults_;
    std::vector<int> faultSeen_;
    std::vector<CdbRecord> log_;
    bool logging_ = true;
    std::vector<std::string> imageFiles_;

    std::array<std::uint8_t, 8> page20_{};
    std::array<std::uint8_t, 4> page31_{};
    std::uint8_t trackSelector_ = 0;  // page 0x22 byte 18
    std::uint8_t page22Byte19_ = 0;
    std::uint8_t pendingDataType_ = 0;  // page 0x23 byte 4 as last written
    std::uint8_t pendingPacket_ = 0;    // page 0x23 byte 5 as last written
    std::array<std::uint8_t, 52> vendorBlock_{};

    // Audio play
    bool playing_ = false;
    std::int32_t playPos_ = 0, playEnd_ = 0;
    std::uint8_t audioStatus_ = 0x15;
    int playStep_ = 1;

    std::unique_ptr<WriterState> writer_;
    std::uint64_t testBlocks_ = 0;
};

// ---------------------------------------------------------------------------
// The host transport
// ---------------------------------------------------------------------------
// Connects a drive to a driver context: sets the transport function, the
// identity bytes and (when the context has none) a sense buffer owned by the
// drive. The drive must outlive the attachment; detach() before it goes.
void attach(DrvContext* ctx, VirtualDrive* drive);
void detach(DrvContext* ctx);
// The transport function itself: finds the drive attached to the request.
// An unattached request gets 1101 (adapter status 17, selection time-out).
extern "C" int emulatorTransport(DrvRequest* request);

// ---------------------------------------------------------------------------
// CD-TEXT
// ---------------------------------------------------------------------------
using CdTextPack = std::array<std::uint8_t, 18>;
// Texts of block 0 (ISO 8859-1): entry 0 is the disc, entry i the i-th track.
struct CdTextEntry {
    std::string title, performer, songwriter, composer, arranger, message;
    bool empty() const {
        return title.empty() && performer.empty() && songwriter.empty() && composer.empty() && arranger.empty() &&
               message.empty();
    }
};
// Packs (with CRC and the three size-information packs) for the entries.
std::vector<CdTextPack> buildCdTextPacks(const std::vector<CdTextEntry>& entries, int firstTrack);
// The texts of block 0 back from packs; tracks firstTrack..lastTrack.
std::vector<CdTextEntry> parseCdTextPacks(const std::vector<CdTextPack>& packs, int firstTrack, int lastTrack);
// A cue sheet's text as CD-TEXT (ISO 8859-1), the one rule of the image
// loader and the tarrow command's reader: a text that is UTF-8 is decoded, any
// other is taken as ISO 8859-1 bytes already (the form the images hold, which
// libcdio reads). False for UTF-8 with a character ISO 8859-1 has not, whose
// code point and bytes are given in *codePoint and *character.
bool cueTextToLatin1(const std::string& text, std::string* latin, std::uint32_t* codePoint = nullptr,
                     std::string* character = nullptr);
// A pack as the 24-byte lead-in slot the driver copies into R-W subcode:
// 24 six-bit symbols, most significant first.
std::array<std::uint8_t, 24> cdTextSlot(const CdTextPack& pack);

// Small shared helpers.
inline std::uint8_t bcd(int v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }
inline int fromBcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }
void lbaToMsf(std::int32_t lba, std::uint8_t* m, std::uint8_t* s, std::uint8_t* f);  // with +150

}  // namespace emulator
