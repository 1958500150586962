/*
 * Reads and writes a file bit by bit through one 1024-byte block buffer, bits taken most
 * significant first. On reads, Fill loads a block on demand and ReadBits walks it. On writes,
 * WriteBits ORs bits into a zeroed buffer and flushBlock writes each full block. The file position
 * is always blockStart_ * 8 + bitPos_, with bitPos_ kept inside the current block. Files are
 * opened and closed only through CBitFilePool, which owns each one in a slot; CloseBitFile writes
 * the last partial block and destroys the CBitFile, so its pointer is dead afterwards.
 */
#include "vqfplugin/bitfile.h"

#include <cstring>

namespace harmel {

namespace {
// Win32's "negative seek", for a move before the start of the file.
constexpr int kNegativeSeek = 131;
}

bool CBitFile::Fill() {
    // A block is read whole unless the file ends (a short read of a regular
    // file), so the reads are repeated until it is full or the end is met.
    ulong32 got = 0;
    while (got < static_cast<ulong32>(kBlockBytes)) {
        ulong32 n = 0;
        if (!platform::ReadFile(file_, buffer_ + got, kBlockBytes - got, &n)) {
            readFailed_ = true;
            break;
        }
        if (n == 0) break;
        got += n;
    }
    // Counting only the bytes read makes ReadBits stop at the end of a short last block; false
    // when nothing was read.
    validBits_ = static_cast<int>(got) * 8;
    loaded_ = true;
    return got > 0;
}

int CBitFile::ReadBits(int n, std::uint32_t* value) {
    std::uint32_t v = 0;
    int got = 0;
    // Counts above 32 are clamped to 32.
    if (n > 32) n = 32;
    for (; got < n; ++got) {
        // Loaded lazily, after a block boundary or a seek.
        if (!loaded_) Fill();
        if (bitPos_ >= validBits_) break;
        const unsigned bit = (buffer_[bitPos_ >> 3] >> (7 - (bitPos_ & 7))) & 1u;
        v = (v << 1) | bit;
        // The next Fill reads on from the file pointer, which the previous block read left at this
        // block.
        if (++bitPos_ == kBlockBits) {
            bitPos_ = 0;
            loaded_ = false;
            blockStart_ += kBlockBytes;
        }
    }
    // A partial read is left-aligned: 3 of 8 bits read as 101 give 10100000.
    if (got > 0 && got < n) v <<= (n - got);
    if (value) *value = v;
    return got;
}

int CBitFile::ReadChars(char* buffer, int count) {
    int i = 0;
    for (; i < count; ++i) {
        std::uint32_t c = 0;
        if (ReadBits(8, &c) != 8) break;
        buffer[i] = static_cast<char>(c);
    }
    // The terminator is always written, so buffer needs count + 1 bytes.
    buffer[i] = '\0';
    return i;
}

void CBitFile::flushBlock() {
    ulong32 written = 0;
    if (!platform::WriteFile(file_, buffer_, kBlockBytes, &written) || written != static_cast<ulong32>(kBlockBytes))
        writeFailed_ = true;
    // Zeroed because WriteBits only ORs 1-bits in.
    std::memset(buffer_, 0, sizeof buffer_);
    bitPos_ = 0;
    blockStart_ += kBlockBytes;
}

bool CBitFile::WriteBits(std::int32_t value, int n) {
    if (n > 32) n = 32;
    const auto u = static_cast<std::uint32_t>(value);
    for (int b = n - 1; b >= 0; --b) {
        if ((u >> b) & 1u) buffer_[bitPos_ >> 3] |= static_cast<std::uint8_t>(0x80u >> (bitPos_ & 7));
        if (++bitPos_ == kBlockBits) flushBlock();
    }
    // 64-bit, so n = 32 does not overflow the shift. Value 5 with n = 2 gives true; negative
    // values give false.
    return static_cast<std::int64_t>(value) >= (std::int64_t{1} << n);
}

int CBitFile::SeekBits(std::int64_t offset) {
    if (write_) return 2;
    const std::int64_t target = bitPos_ + offset;
    // Inside the loaded block, only the position moves.
    if (loaded_ && target >= 0 && target < validBits_) {
        bitPos_ = static_cast<int>(target);
        return 0;
    }
    // Example: blockStart_ 1024, bitPos_ 10, offset -20 gives absolute 8182, so block 0 and bit
    // 8182, loaded on the next read.
    const std::int64_t absolute = blockStart_ * 8 + target;
    if (absolute < 0) return kNegativeSeek;
    const std::int64_t block = absolute / kBlockBits;
    if (!platform::SetFilePointerEx(file_, block * kBlockBytes, nullptr, platform::kFileBegin)) {
        const ulong32 e = platform::GetLastError();
        // A failure never returns 0, even when no error code is set.
        return e != 0 ? static_cast<int>(e) : 1;
    }
    blockStart_ = block * kBlockBytes;
    bitPos_ = static_cast<int>(absolute % kBlockBits);
    loaded_ = false;
    return 0;
}

CBitFilePool::~CBitFilePool() {
    for (auto& s : slots_)
        if (s) CloseBitFile(s.get());
}

CBitFile* CBitFilePool::OpenBitFile(const std::string& path, const char* mode) {
    int slot = 0;
    while (slot < kSlots && slots_[slot]) ++slot;
    if (slot == kSlots) return nullptr;
    // The mode is checked only after a free slot is found.
    if (!mode || (mode[0] != 'r' && mode[0] != 'w')) return nullptr;
    const bool write = mode[0] == 'w';
    platform::FileHandle h =
        write ? platform::CreateFileA(path.c_str(), platform::kGenericWrite, platform::kFileShareRead,
                                      platform::kCreateAlways, platform::kFileAttributeNormal)
              : platform::CreateFileA(path.c_str(), platform::kGenericRead, platform::kFileShareRead,
                                      platform::kOpenExisting, platform::kFileAttributeNormal);
    if (h == platform::kInvalidHandle) return nullptr;
    std::unique_ptr<CBitFile> f(new CBitFile());
    f->mode_ = mode;
    f->write_ = write;
    f->file_ = h;
    f->slot_ = slot;
    slots_[slot] = std::move(f);
    return slots_[slot].get();
}

bool CBitFilePool::CloseBitFile(CBitFile* file) {
    // Only a file that occupies its own slot in this pool is closed.
    if (!file || file->slot_ < 0 || file->slot_ >= kSlots || slots_[file->slot_].get() != file) return false;
    // A failed earlier block write still makes the close report false.
    bool ok = !file->writeFailed_;
    if (file->write_ && file->bitPos_ > 0) {
        // The last partial byte is written whole; its unwritten low bits are 0.
        const auto n = static_cast<ulong32>((file->bitPos_ + 7) / 8);
        ulong32 written = 0;
        ok = platform::WriteFile(file->file_, file->buffer_, n, &written) && written == n && ok;
    }
    // The handle is closed even after a failed write. Resetting the slot destroys the CBitFile.
    ok = platform::CloseHandle(file->file_) && ok;
    slots_[file->slot_].reset();
    return ok;
}

int CBitFilePool::openCount() const {
    int n = 0;
    for (const auto& s : slots_) n += s ? 1 : 0;
    return n;
}

}  // namespace harmel
