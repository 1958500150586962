/*
 * Converts between the codec's header record and the VQF header container. The typed chunk
 * constructors write fixed-width integer fields. CHeaderManager::Create flattens a container, and
 * any nested "SCND" container, into tables keyed by sub-chunk id, and fillHeaderFromManager reads
 * the record's fields out of those tables. composeHeaderContainer goes the other way: it builds a
 * container from a record plus item files read from a directory. withFileName rebuilds a container
 * with only its "FILE" text changed, keeping every other sub-chunk in its order.
 */
#include "vqfplugin/header.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace harmel {

// ---- typed chunks --------------------------------------------------------

CStringChunk::CStringChunk(std::string id, const std::string& text) : CChunk(std::move(id)) {
    if (!text.empty()) AppendString(text);
}
std::string CStringChunk::GetTypeName() const { return "String"; }

CCommChunk::CCommChunk(std::uint32_t mode, std::uint32_t rate, std::uint32_t sampling, std::uint32_t security)
    : CChunk("COMM"), channelMode(mode), bitRate(rate), samplingRate(sampling), securityLevel(security) {
    // The four fields are written in this order, 4 bytes each, and the raw-chunk constructor below
    // reads them back in the same order; the two orders must stay identical.
    PutInteger(channelMode, 4);
    PutInteger(bitRate, 4);
    PutInteger(samplingRate, 4);
    PutInteger(securityLevel, 4);
}

CCommChunk::CCommChunk(const CChunk& raw) : CChunk(raw) {
    // Rewinding first makes the fields come from the chunk's start whatever read position the
    // copied chunk carried.
    Rewind();
    channelMode = ReadInteger(4);
    bitRate = ReadInteger(4);
    samplingRate = ReadInteger(4);
    securityLevel = ReadInteger(4);
}
std::string CCommChunk::GetTypeName() const { return "COMM"; }

CEncdChunk::CEncdChunk(std::string id, const std::int32_t v[6]) : CChunk(std::move(id)) {
    // Each value is masked to its field width before it is written. For example, v[0] = 70000
    // (0x11170) is stored as 0x1170, and -1 in a one-byte field is stored as 0xFF.
    PutInteger(static_cast<std::uint32_t>(v[0]) & 0xFFFFu, 2);
    for (int i = 1; i < 6; ++i) PutInteger(static_cast<std::uint32_t>(v[i]) & 0xFFu, 1);
}
std::string CEncdChunk::GetTypeName() const { return "ENCD"; }

CYearChunk::CYearChunk(std::string id, std::int32_t first, std::int32_t second) : CChunk(std::move(id)) {
    PutInteger(static_cast<std::uint32_t>(first) & 0xFFFFu, 2);
    PutInteger(static_cast<std::uint32_t>(second) & 0xFFu, 1);
}
std::string CYearChunk::GetTypeName() const { return "YEAR"; }

CIntegerChunk::CIntegerChunk(std::string id, std::uint32_t value, int width) : CChunk(std::move(id)), width_(width) {
    PutInteger(value, width);
}
std::string CIntegerChunk::GetTypeName() const {
    // The width is part of the name, e.g. "Integer, size=2" for "TRAC"; 32 bytes hold any int
    // width.
    char name[32];
    std::snprintf(name, sizeof name, "Integer, size=%d", width_);
    return name;
}

// ---- manager -------------------------------------------------------------

void CHeaderManager::parse(CChunkChunk& container, std::map<std::string, CChunk>& table) {
    // Parsing advances the container's read position, which is why it takes a mutable container
    // and rewinds it to start at the first sub-chunk.
    container.Rewind();
    try {
        // Every sub-chunk consumes at least its 8 framing bytes, so this ends.
        while (std::unique_ptr<CChunk> sub = container.GetSubChunk(4)) {
            const std::string name = sub->GetName();
            table.emplace(name, *sub);  // the first of a kind wins
        }
    } catch (const CChunkChunk::err_FailGetChunk&) {
        // Entries already added stay in the table, but Create discards the whole manager when it
        // sees this exception.
        throw err_WrongChunkFormat();
    }
}

std::unique_ptr<CHeaderManager> CHeaderManager::Create(const CChunkChunk& container) {
    std::unique_ptr<CHeaderManager> m(new CHeaderManager());
    try {
        // Parsing runs on a copy, so the caller's const container keeps its read position.
        CChunkChunk copy(container);
        parse(copy, m->primary_);
        auto scnd = m->primary_.find("SCND");
        if (scnd != m->primary_.end()) {
            // The "SCND" entry is re-read as a container of its own: its sub-chunks go into
            // secondary_, while "SCND" itself also stays in primary_.
            CChunkChunk nested(scnd->second);
            parse(nested, m->secondary_);
        }
    } catch (const err_WrongChunkFormat&) {
        return nullptr;
    }
    // The id is checked only after parsing, so a container with valid sub-chunks but an empty id
    // still yields null.
    m->headerId_ = container.GetName();
    if (m->headerId_.empty()) return nullptr;
    return m;
}

CChunk CHeaderManager::GetChunk(const std::string& id) const {
    auto it = primary_.find(id);
    if (it == primary_.end()) throw err_FailGetChunk();
    // The table entry is copied and the copy rewound, so repeated calls return the same bytes read
    // from the start and never move the stored chunk's position.
    CChunk copy(it->second);
    copy.Rewind();
    return copy;
}

// ---- header record <-> container -----------------------------------------

namespace {

// Copies a text into a 512-byte record field: cut at its first zero byte and
// at 511 bytes, always terminated.
void copyText(char (&field)[TVQ_TEXT_LEN], const std::string& text) {
    // For example, "ab\0cd" fills the field with "ab", and a 600-character text keeps 511
    // characters with the terminator at index 511.
    std::size_t n = 0;
    while (n < text.size() && n < TVQ_TEXT_LEN - 1 && text[n] != '\0') ++n;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// A record text that may lack its terminator: at most 511 bytes.
std::string recordText(const char (&field)[TVQ_TEXT_LEN]) {
    // The bound of 511 means a field with no zero in its first 511 bytes yields 511 characters,
    // and its last byte is ignored.
    return std::string(field, strnlen(field, TVQ_TEXT_LEN - 1));
}

// An item file's bytes, through the platform file layer. An item larger than
// kMaxItemFileBytes is treated as one that cannot be opened (skipped), as is
// a file that fails to read: a chunk's size is a 32-bit field, and a header
// is read into memory whole, so an item without bound would corrupt the
// file or exhaust memory. Reading stops one byte past the bound, so a device
// that never ends is no hang.
bool readFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
    // The read asks for one byte beyond the bound; getting that byte means the file is too large.
    // A file of exactly 16 MiB is taken, and one of 16 MiB + 1 byte is skipped.
    return platform::readFileBytes(path.c_str(), kMaxItemFileBytes + 1, bytes) && bytes.size() <= kMaxItemFileBytes;
}

// Decimal integers as a formatted read takes them: leading white space
// skipped, an optional sign, digits. Reading stops at the first text that is
// not an integer; integers not present count as 0.
void parseIntegers(const std::vector<std::uint8_t>& bytes, std::int32_t* out, int count) {
    // p carries over between integers, so each one is read from where the previous one ended.
    std::size_t p = 0;
    for (int i = 0; i < count; ++i) out[i] = 0;
    for (int i = 0; i < count; ++i) {
        while (p < bytes.size() && std::isspace(bytes[p])) ++p;
        std::size_t q = p;
        bool negative = false;
        if (q < bytes.size() && (bytes[q] == '+' || bytes[q] == '-')) negative = bytes[q++] == '-';
        // A sign with no digit after it, or any non-digit text, stops the scan, so "12 -x 5"
        // yields 12, 0, 0.
        if (q >= bytes.size() || !std::isdigit(bytes[q])) return;
        std::uint32_t v = 0;
        while (q < bytes.size() && std::isdigit(bytes[q])) v = v * 10u + (bytes[q++] - '0');
        // Negation is done unsigned and then cast, so "-5" gives 0xFFFFFFFB, which reads back as
        // -5.
        out[i] = static_cast<std::int32_t>(negative ? 0u - v : v);
        p = q;
    }
}

// Each name is both a file name in the item directory and the id of the sub-chunk written. "TRAC",
// "YEAR" and "ENCD" become typed chunks, and the rest are copied byte for byte.
const char* const kPrimaryItems[] = {"TRAC", "YEAR", "ENCD", "GUID", "ISRC", "ALBM", "LYRC", "WORD", "MUSC",
                                     "ARNG", "PROD", "REMX", "CDCT", "SING", "LABL", "NOTE", "PRSN", "BAND"};
// These are read from the "SCND" subdirectory and always copied byte for byte into the nested
// container.
const char* const kSecondaryItems[] = {"NAME", "AUTH", "COMT", "(c) ", "ALBM", "LYRC", "WORD", "MUSC", "ARNG",
                                       "PROD", "REMX", "CDCT", "SING", "LABL", "NOTE", "PRSN", "BAND"};

}  // namespace

bool fillHeaderFromManager(const CHeaderManager& manager, TvqHeader& header) {
    const std::string& id = manager.GetHeaderId();
    // The id is cut to leave room for the terminator in headerId.
    const std::size_t idLen = std::min<std::size_t>(id.size(), sizeof header.headerId - 1);
    std::memcpy(header.headerId, id.data(), idLen);
    header.headerId[idLen] = '\0';
    try {
        // "COMM" is required. A missing one (GetChunk throws) or one shorter than 16 bytes makes
        // the result false, with only the id filled.
        CCommChunk comm(manager.GetChunk("COMM"));
        header.channelMode = static_cast<int32>(comm.channelMode);
        header.bitRate = static_cast<int32>(comm.bitRate);
        header.samplingRate = static_cast<int32>(comm.samplingRate);
        header.securityLevel = static_cast<int32>(comm.securityLevel);
    } catch (const CHeaderManager::err_FailGetChunk&) {
        return false;
    } catch (const CChunkChunk::err_FailGetChunk&) {
        return false;
    }
    const struct {
        const char* id;
        char (&field)[TVQ_TEXT_LEN];
    } texts[] = {{"NAME", header.title},
                 {"AUTH", header.author},
                 {"COMT", header.comment},
                 {"(c) ", header.copyright},
                 {"FILE", header.fileName}};
    for (const auto& t : texts) {
        std::string text;
        // A text chunk that is absent gives an empty field, so text left in the record from
        // earlier use is cleared.
        if (manager.hasChunk(t.id)) text = manager.GetChunk(t.id).GetText();
        copyText(t.field, text);
    }
    header.dataSize = 0;
    // When "DSIZ" is absent, the size stays 0, the same value a damaged one gives.
    if (manager.hasChunk("DSIZ")) {
        CChunk dsiz = manager.GetChunk("DSIZ");
        try {
            header.dataSize = static_cast<int32>(dsiz.ReadInteger(4));
        } catch (const CChunkChunk::err_FailGetChunk&) {
            header.dataSize = 0;  // a damaged size item tells nothing
        }
    }
    return true;
}

std::unique_ptr<CChunkChunk> composeHeaderContainer(const TvqHeader& header, const std::string& dir) {
    // The buffer is one byte longer than headerId and zeroed, so the id string is terminated even
    // when headerId holds no zero.
    char id[sizeof header.headerId + 1] = {};
    std::memcpy(id, header.headerId, sizeof header.headerId);
    auto container = std::make_unique<CChunkChunk>(std::string(id));

    // "COMM" always comes first. The texts then follow in the order NAME, COMT, AUTH, (c), FILE;
    // this differs from the order used when filling, which is harmless because reading looks
    // chunks up by id.
    container->AddSubChunk(
        CCommChunk(static_cast<std::uint32_t>(header.channelMode), static_cast<std::uint32_t>(header.bitRate),
                   static_cast<std::uint32_t>(header.samplingRate), static_cast<std::uint32_t>(header.securityLevel)));
    const struct {
        const char* id;
        const char (&field)[TVQ_TEXT_LEN];
    } texts[] = {{"NAME", header.title},
                 {"COMT", header.comment},
                 {"AUTH", header.author},
                 {"(c) ", header.copyright},
                 {"FILE", header.fileName}};
    for (const auto& t : texts) {
        const std::string text = recordText(t.field);
        // Empty texts are left out; fillHeaderFromManager then reads them back as empty.
        if (!text.empty()) container->AddSubChunk(CStringChunk(t.id, text));
    }
    // A zero or negative size writes no "DSIZ", and filling gives 0 again.
    if (header.dataSize > 0)
        container->AddSubChunk(CIntegerChunk("DSIZ", static_cast<std::uint32_t>(header.dataSize), 4));

    for (const char* item : kPrimaryItems) {
        std::vector<std::uint8_t> bytes;
        // A missing, unreadable or oversized item file only leaves that item out of the container.
        if (!readFileBytes(dir + "/" + item, bytes)) continue;
        std::int32_t v[6];
        if (std::strcmp(item, "TRAC") == 0) {
            parseIntegers(bytes, v, 1);
            container->AddSubChunk(CIntegerChunk(item, static_cast<std::uint32_t>(v[0]), 2));
        } else if (std::strcmp(item, "YEAR") == 0) {
            parseIntegers(bytes, v, 2);
            container->AddSubChunk(CYearChunk(item, v[0], v[1]));
        } else if (std::strcmp(item, "ENCD") == 0) {
            parseIntegers(bytes, v, 6);
            container->AddSubChunk(CEncdChunk(item, v));
        } else {
            CChunk raw(item);
            raw.Append(bytes);
            container->AddSubChunk(raw);
        }
    }

    CChunkChunk scnd("SCND");
    for (const char* item : kSecondaryItems) {
        std::vector<std::uint8_t> bytes;
        if (!readFileBytes(dir + "/SCND/" + item, bytes)) continue;
        CChunk raw(item);
        raw.Append(bytes);
        scnd.AddSubChunk(raw);
    }
    // The nested container is added only when it has content.
    if (scnd.getSize() > 0) container->AddSubChunk(scnd);
    return container;
}

std::unique_ptr<CChunkChunk> withFileName(const CChunkChunk& container, const std::string& fileName) {
    std::vector<CChunk> subs;
    // Reading sub-chunks advances the read position, so a copy is read to keep the const input
    // untouched.
    CChunkChunk copy(container);
    copy.Rewind();
    try {
        while (std::unique_ptr<CChunk> sub = copy.GetSubChunk(4)) subs.push_back(*sub);
    } catch (const CChunkChunk::err_FailGetChunk&) {
        return nullptr;
    }
    // When a "FILE" chunk exists, the new one takes the place of the first one. Otherwise it goes
    // just before the first sub-chunk outside the leading text ids.
    const bool hasName = std::any_of(subs.begin(), subs.end(), [](const CChunk& c) { return c.GetName() == "FILE"; });
    const auto beforeName = [](const std::string& id) {
        return id == "COMM" || id == "NAME" || id == "COMT" || id == "AUTH" || id == "(c) ";
    };
    const std::string text(fileName.c_str(), strnlen(fileName.c_str(), TVQ_TEXT_LEN - 1));
    auto out = std::make_unique<CChunkChunk>(container.GetName());
    bool placed = false;
    // place adds at most one "FILE". Because placed is set even for an empty name, an empty name
    // drops every "FILE" chunk.
    const auto place = [&] {
        if (!placed && !text.empty()) out->AddSubChunk(CStringChunk("FILE", text));
        placed = true;
    };
    for (const CChunk& sub : subs) {
        if (sub.GetName() == "FILE") {
            place();
            continue;
        }
        // For example, for sub-chunks COMM, NAME, TRAC with no "FILE", the new "FILE" chunk is
        // inserted before TRAC.
        if (!hasName && !beforeName(sub.GetName())) place();
        out->AddSubChunk(sub);
    }
    // This handles the case where no later sub-chunk triggered placement, e.g. only COMM and NAME:
    // "FILE" is then appended at the end.
    place();
    return out;
}

}  // namespace harmel
