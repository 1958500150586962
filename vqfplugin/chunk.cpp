/*
 * Keeps one chunk's bytes in memory: writers append to the end, and readers consume from a single
 * read position that only Rewind (or GetText) resets. CChunkChunk reads its own data as
 * consecutive sub-chunks. Each GetSubChunk call takes an id, a 4-byte size and that many bytes
 * into a new CChunk, and returns null once too few bytes remain for an id. AddSubChunk writes the
 * same framing.
 */
#include "vqfplugin/chunk.h"

#include <utility>

namespace harmel {

CChunk::CChunk(std::string id) : id_(std::move(id)) {}

CChunk::~CChunk() = default;

std::string CChunk::GetTypeName() const { return "Raw"; }

void CChunk::Append(std::size_t count, const std::uint8_t* bytes) {
    // The count check keeps a null bytes pointer from being used when nothing is appended.
    if (count > 0) data_.insert(data_.end(), bytes, bytes + count);
}

void CChunk::Append(const std::vector<std::uint8_t>& bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }

void CChunk::AppendString(const std::string& text) { data_.insert(data_.end(), text.begin(), text.end()); }

void CChunk::PutInteger(std::uint32_t value, int width) {
    if (width > 4) throw err_FailPut();
    // The top requested byte is shifted out first: value 0x01020304 with width 2 appends 03 04,
    // and width 0 appends nothing.
    for (int i = 0; i < width; ++i) data_.push_back(static_cast<std::uint8_t>(value >> (8 * (width - 1 - i))));
}

std::string CChunk::ReadString(std::size_t count) {
    if (count == 0) count = data_.size();
    if (data_.size() - pos_ < count) return std::string();
    std::string s(reinterpret_cast<const char*>(data_.data()) + pos_, count);
    pos_ += count;
    return s;
}

std::vector<std::uint8_t> CChunk::ReadBytes(std::size_t count) {
    const std::size_t left = data_.size() - pos_;
    if (count == 0) count = left;
    if (left < count) return {};
    std::vector<std::uint8_t> out(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                  data_.begin() + static_cast<std::ptrdiff_t>(pos_ + count));
    pos_ += count;
    return out;
}

std::uint32_t CChunk::ReadInteger(int width) {
    if (width < 0 || width > 4 || data_.size() - pos_ < static_cast<std::size_t>(width))
        throw CChunkChunk::err_FailGetChunk();
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | data_[pos_++];
    return v;
}

std::string CChunk::GetText() {
    Rewind();
    return ReadString(0);
}

CChunkChunk::CChunkChunk(std::string id) : CChunk(std::move(id)) {}

std::string CChunkChunk::GetTypeName() const { return "Chunk"; }

std::unique_ptr<CChunk> CChunkChunk::GetSubChunk(std::size_t idWidth) {
    std::string id = ReadString(idWidth);
    if (id.empty()) return nullptr;
    auto chunk = std::make_unique<CChunk>(std::move(id));
    // The id is already consumed here, so when fewer than 4 bytes follow it, ReadInteger throws
    // with the read position past the id.
    const auto size = static_cast<std::int32_t>(ReadInteger(4));
    // A size read as zero or negative gives a child with no data; otherwise a shortfall throws,
    // because ReadBytes returns empty without consuming anything.
    if (size > 0) {
        std::vector<std::uint8_t> bytes = ReadBytes(static_cast<std::size_t>(size));
        if (bytes.empty()) throw err_FailGetChunk();
        chunk->Append(bytes);
    }
    return chunk;
}

void CChunkChunk::AddSubChunk(const CChunk& child) {
    AppendString(child.GetName());
    PutInteger(static_cast<std::uint32_t>(child.getSize()), 4);
    Append(child.getData());
}

}  // namespace harmel
