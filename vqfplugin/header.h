// The VQF header: typed chunk kinds, the manager that indexes a parsed header
// container by chunk id, and the two mappings between a header container and
// the codec's header record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tvq/tvq.h"
#include "vqfplugin/chunk.h"

namespace harmel {

// Texts: the characters, nothing for an empty text.
class CStringChunk : public CChunk {
public:
    CStringChunk(std::string id, const std::string& text);
    std::string GetTypeName() const override;
};

// "COMM": channel mode, bit rate, sampling-rate code, security level (4 bytes each).
class CCommChunk : public CChunk {
public:
    CCommChunk(std::uint32_t channelMode, std::uint32_t bitRate, std::uint32_t samplingRate,
               std::uint32_t securityLevel);
    // From a raw "COMM" chunk; throws CChunkChunk::err_FailGetChunk when it
    // is shorter than its four fields.
    explicit CCommChunk(const CChunk& raw);
    std::string GetTypeName() const override;

    std::uint32_t channelMode = 0, bitRate = 0, samplingRate = 0, securityLevel = 0;
};

// Six integers: the first as 2 bytes, the low byte of each other.
class CEncdChunk : public CChunk {
public:
    CEncdChunk(std::string id, const std::int32_t values[6]);
    std::string GetTypeName() const override;
};

// Two integers: the first as 2 bytes, the second's low byte.
class CYearChunk : public CChunk {
public:
    CYearChunk(std::string id, std::int32_t first, std::int32_t second);
    std::string GetTypeName() const override;
};

// One integer of 2 or 4 bytes ("TRAC", "DSIZ").
class CIntegerChunk : public CChunk {
public:
    CIntegerChunk(std::string id, std::uint32_t value, int width);
    std::string GetTypeName() const override;

private:
    int width_;
};

class CHeaderManager {
public:
    class err_WrongChunkFormat {};
    class err_FailGetChunk {};

    // Null when a sub-chunk (also inside "SCND") is truncated or the id is empty.
    static std::unique_ptr<CHeaderManager> Create(const CChunkChunk& container);

    // A rewound copy of the first sub-chunk with that id; throws err_FailGetChunk.
    CChunk GetChunk(const std::string& id) const;
    bool hasChunk(const std::string& id) const { return primary_.count(id) != 0; }
    const std::string& GetHeaderId() const { return headerId_; }
    const std::map<std::string, CChunk>& secondary() const { return secondary_; }

private:
    CHeaderManager() = default;
    static void parse(CChunkChunk& container, std::map<std::string, CChunk>& table);

    std::map<std::string, CChunk> primary_;
    std::map<std::string, CChunk> secondary_;
    std::string headerId_;
};

// Fills the header record from a manager; false (nothing but the id filled)
// when "COMM" is missing or damaged. Texts are cut at their first zero byte
// and at 511 bytes.
bool fillHeaderFromManager(const CHeaderManager& manager, TvqHeader& header);

// The container with its "FILE" text set to fileName (cut like a record
// text: at its first zero byte and at 511 bytes): the chunk is replaced where
// it stands (a repeated one goes), added after the texts when there is none,
// and left out for an empty name. Every other sub-chunk is kept as it was.
// Null when a sub-chunk is truncated.
std::unique_ptr<CChunkChunk> withFileName(const CChunkChunk& container, const std::string& fileName);

// The largest item file taken into a header (16 MiB): items are short texts
// and numbers; a larger file is skipped as one that does not open.
constexpr std::size_t kMaxItemFileBytes = std::size_t{16} << 20;

// Builds the header container from a record plus the item files found in
// itemDirectory (items are skipped when their file does not open, cannot be
// read to its end or is larger than kMaxItemFileBytes).
std::unique_ptr<CChunkChunk> composeHeaderContainer(const TvqHeader& header, const std::string& itemDirectory);

// The item directory the encoder reads, relative to the current directory.
inline constexpr const char* kHeaderItemDirectory = "header_info";

}  // namespace harmel
