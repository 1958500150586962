// A bit-level file over a 1024-byte block buffer, bits taken most significant
// first within each byte, and the 50-slot pool that files are opened in. The
// file itself goes through the platform file layer (Win32-style handles).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"

namespace harmel {

class CBitFilePool;

class CBitFile {
public:
    static constexpr int kBlockBytes = 1024;
    static constexpr int kBlockBits = kBlockBytes * 8;

    // Reads n (0..32) bits into *value, high positions first, missing low
    // bits 0. Returns the number of bits actually read (fewer at the end).
    int ReadBits(int n, std::uint32_t* value);
    // Up to count 8-bit characters, stopping at the first that cannot be read
    // whole; buffer must hold count + 1 bytes and is zero-terminated.
    int ReadChars(char* buffer, int count);
    // Writes the low n (0..32) bits of value. True when the value does not fit
    // (value >= 2^n as a signed number); the low bits are written anyway.
    bool WriteBits(std::int32_t value, int n);
    // Moves the bit position by offset bits. 0 on success; 2 on a write file;
    // otherwise the failing seek's error code.
    int SeekBits(std::int64_t offset);
    // The bit position from the start of the file.
    std::int64_t bitPosition() const { return blockStart_ * 8 + bitPos_; }

    bool isWriteFile() const { return write_; }
    // A read of the file failed (as opposed to reaching its end): what was
    // read after it cannot be trusted.
    bool readFailed() const { return readFailed_; }
    int slot() const { return slot_; }

private:
    friend class CBitFilePool;
    CBitFile() = default;

    int bitPos_ = 0;
    int validBits_ = 0;
    bool loaded_ = false;
    std::uint8_t buffer_[kBlockBytes] = {};
    std::string mode_;
    bool write_ = false;
    platform::FileHandle file_ = platform::kInvalidHandle;
    int slot_ = -1;
    bool writeFailed_ = false;
    bool readFailed_ = false;
    // Byte offset in the file of the block the position refers to.
    std::int64_t blockStart_ = 0;

    bool Fill();
    void flushBlock();
};

class CBitFilePool {
public:
    static constexpr int kSlots = 50;
    CBitFilePool() = default;
    ~CBitFilePool();
    CBitFilePool(const CBitFilePool&) = delete;
    CBitFilePool& operator=(const CBitFilePool&) = delete;

    // Lowest free slot; null when all are in use or the file does not open.
    // Mode "r…" opens an existing file for reading, "w…" creates (or
    // empties) one for writing.
    CBitFile* OpenBitFile(const std::string& path, const char* mode);
    // A write file first gets its last partial block written. False when a
    // write file lost data (a block or the close failed, e.g. a full disk).
    bool CloseBitFile(CBitFile* file);
    int openCount() const;

private:
    std::array<std::unique_ptr<CBitFile>, kSlots> slots_;
};

}  // namespace harmel
