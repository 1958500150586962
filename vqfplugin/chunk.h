// The chunk container of a VQF header: one chunk held in memory (CChunk) and
// a chunk whose data is a back-to-back sequence of sub-chunks (CChunkChunk).
// Sub-chunk framing: 4-byte id, 4-byte big-endian size, size data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace harmel {

class CChunk {
public:
    // PutInteger was asked for more than 4 bytes.
    class err_FailPut {};

    explicit CChunk(std::string id);
    CChunk(const CChunk&) = default;
    CChunk& operator=(const CChunk&) = default;

    // Virtual slots, in this order: destructor, type name.
    virtual ~CChunk();
    virtual std::string GetTypeName() const;

    const std::string& GetName() const { return id_; }
    const std::vector<std::uint8_t>& getData() const { return data_; }
    std::size_t getSize() const { return data_.size(); }
    std::size_t getReadPosition() const { return pos_; }

    void Append(std::size_t count, const std::uint8_t* bytes);
    void Append(const std::vector<std::uint8_t>& bytes);
    void AppendString(const std::string& text);

    // Appends the low `width` bytes of value, most significant first.
    // Width above 4 throws err_FailPut and appends nothing.
    void PutInteger(std::uint32_t value, int width);

    // count 0: the whole data (only succeeds at the start). Fewer than count
    // bytes left: empty result, read position unchanged.
    std::string ReadString(std::size_t count);
    // count 0: everything that remains. Fewer than count left: empty result.
    std::vector<std::uint8_t> ReadBytes(std::size_t count);
    // The next `width` (1..4) bytes, most significant first. When fewer remain
    // it consumes nothing and throws CChunkChunk::err_FailGetChunk: a field
    // cut short means the chunk is damaged.
    std::uint32_t ReadInteger(int width);

    void Rewind() { pos_ = 0; }
    // The whole data as a string, whatever the read position was.
    std::string GetText();

protected:
    std::string id_;
    std::vector<std::uint8_t> data_;
    std::size_t pos_ = 0;
};

class CChunkChunk : public CChunk {
public:
    // A sub-chunk announces more data bytes than remain in the container.
    class err_FailGetChunk {};

    explicit CChunkChunk(std::string id);
    // A container view of another chunk (same id, data and read position).
    explicit CChunkChunk(const CChunk& raw) : CChunk(raw) {}
    std::string GetTypeName() const override;

    // The next sub-chunk, or null at the end (fewer than idWidth bytes left).
    std::unique_ptr<CChunk> GetSubChunk(std::size_t idWidth);
    // Appends id, 4-byte big-endian data size and data of the child.
    void AddSubChunk(const CChunk& child);
};

}  // namespace harmel
