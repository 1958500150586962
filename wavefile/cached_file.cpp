// CachedFile: a file handle with a table of 64 KiB write-back blocks and a
// table of cursors.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/shortcut.h"
#include "wavefile/wavefile.h"

// Holds the first nonzero code passed to recordSystemError while it is 0; later codes are ignored,
// so the earliest failure of a sequence is the one kept.
ulong32 lastSystemError = 0;

void recordSystemError(ulong32 code) {
    if (lastSystemError == 0) lastSystemError = code;
}

namespace {

// The offset within a block. It matches the >> kShift used alongside it only while kSize equals 1
// << kShift.
constexpr std::int64_t kBlockMask = CacheBlock::kSize - 1;

void recordLastError() { recordSystemError(platform::GetLastError()); }

// Moves the file pointer to an absolute 64-bit offset.
bool seekTo(platform::FileHandle h, std::int64_t offset) {
    // Splits the offset into 32-bit halves for SetFilePointer; 0x100000010 gives high 1 and low
    // 0x10.
    int32 high = static_cast<int32>(static_cast<std::uint64_t>(offset) >> 32);
    const ulong32 low = platform::SetFilePointer(h, static_cast<int32>(static_cast<std::uint32_t>(offset)), &high,
                                                 platform::kFileBegin);
    // kInvalidSetFilePointer can also be a genuine low half, so failure is reported only when
    // GetLastError is nonzero as well.
    return !(low == platform::kInvalidSetFilePointer && platform::GetLastError() != 0);
}

}  // namespace

namespace {
// The size of a block's buffer; throws std::bad_alloc, as the allocation
// would, when the file layer's fault injection fails this allocation.
std::size_t countedBlockSize() {
    if (platform::fault::allocationFails()) throw std::bad_alloc();
    return CacheBlock::kSize;
}
}  // namespace

// The buffer is sized by countedBlockSize, which may throw bad_alloc; attach and GetBlock catch
// it.
CacheBlock::CacheBlock() : buffer(countedBlockSize()) {}

// ---------------------------------------------------------------- cursors

std::int64_t FileCursor::Seek(std::int64_t offset, int whence) {
    // whence 1 moves relative to position, with an overflow check; any other whence is absolute. A
    // negative or overflowing target returns -1 and leaves the cursor unchanged. With 64 KiB
    // blocks, target 70000 gives block 1, inBlock 4464.
    std::int64_t target = offset;
    if (whence == 1 && __builtin_add_overflow(position, offset, &target)) return -1;
    if (target < 0) return -1;
    position = target;
    block = target >> CacheBlock::kShift;
    inBlock = static_cast<std::int32_t>(target & kBlockMask);
    return target;
}

// Copies across blocks until n bytes are done or a block has no more valid bytes. It returns the
// count copied, which is short at the end of the file or when GetBlock fails. It returns -1 when
// the file is not open and 0 for n < 1.
int FileCursor::Read(int n, void* destination) {
    if (owner == nullptr || owner->openState_ == 0) return -1;
    if (n < 1) return 0;
    // block and inBlock are recomputed from position, because the loop below advances them past
    // where a previous call stopped.
    block = position >> CacheBlock::kShift;
    inBlock = static_cast<std::int32_t>(position & kBlockMask);
    auto* dst = static_cast<unsigned char*>(destination);
    int copied = 0;
    for (;;) {
        CacheBlock* b = owner->GetBlock(block);
        if (b == nullptr || b->valid == 0) break;
        const int len = std::min(n, b->valid - inBlock);
        // len drops below 1 when the cursor sits at or past the block's valid bytes, meaning the
        // end of the data.
        if (len < 1) break;
        std::memcpy(dst + copied, b->buffer.data() + inBlock, static_cast<std::size_t>(len));
        position += len;
        copied += len;
        n -= len;
        if (n < 1) break;
        ++block;
        inBlock = 0;
    }
    return copied;
}

// Bytes go only into cached blocks, each marked dirty; they reach the file when the block is
// evicted in GetBlock or by Flush/CloseFile. It returns -2 when a block cannot be obtained, even
// if earlier blocks already took bytes.
int FileCursor::Write(int n, const void* source) {
    if (owner == nullptr || owner->openState_ == 0) return -1;
    if (n < 1) return 0;
    if (!owner->writable_) {
        // A read-only file: refuse now rather than accept bytes that can
        // never be stored.
        recordSystemError(platform::kErrorAccessDenied);
        return -1;
    }
    block = position >> CacheBlock::kShift;
    inBlock = static_cast<std::int32_t>(position & kBlockMask);
    const auto* src = static_cast<const unsigned char*>(source);
    int copied = 0;
    for (;;) {
        CacheBlock* b = owner->GetBlock(block);
        if (b == nullptr) return -2;
        const int len = std::min(n, CacheBlock::kSize - inBlock);
        // Bytes skipped over past the end of the file read as zeros (the
        // buffer may still hold another block's bytes there).
        if (inBlock > b->valid)
            std::memset(b->buffer.data() + b->valid, 0, static_cast<std::size_t>(inBlock - b->valid));
        std::memcpy(b->buffer.data() + inBlock, src + copied, static_cast<std::size_t>(len));
        // valid only grows, so overwriting the middle of a block keeps its tail.
        b->valid = std::max(b->valid, inBlock + len);
        b->dirty = 1;
        position += len;
        copied += len;
        n -= len;
        if (n < 1) break;
        ++block;
        inBlock = 0;
    }
    return copied;
}

// ---------------------------------------------------------------- file

CachedFile::CachedFile() = default;

CachedFile::~CachedFile() { CloseFile(); }

std::string CachedFile::ResolvePath(const char* p) {
    if (p == nullptr) return std::string();
    if (platform::isShortcutPath(p)) return platform::resolveShortcut(p);
    return std::string(p);
}

// Resets both tables and adopts the handle with openState_ 1 (opened) or 2 (created). Every open
// file gets one block and cursor 0. On any allocation failure the handle is closed, the state is
// left closed, and false is returned.
bool CachedFile::attach(platform::FileHandle h, const std::string& resolved, int state, int canWrite) {
    try {
        blocks_.clear();
        cursors_.clear();
        blocks_.emplace_back();
        handle_ = h;
        openState_ = state;
        writable_ = canWrite;
        path_ = resolved;
    } catch (const std::bad_alloc&) {
        blocks_.clear();
        cursors_.clear();
        recordSystemError(platform::kErrorNotEnoughMemory);
        platform::CloseHandle(h);
        platform::SetLastError(platform::kErrorNotEnoughMemory);
        return false;
    }
    if (AddCursor() < 0) {
        blocks_.clear();
        platform::CloseHandle(h);
        handle_ = platform::kInvalidHandle;
        openState_ = 0;
        writable_ = 0;
        path_.clear();
        platform::SetLastError(platform::kErrorNotEnoughMemory);
        return false;
    }
    return true;
}

// Mode 1 opens read-write; any other mode opens read-only with writable_ 0, so Write refuses. A
// file already open is closed first, which flushes its dirty blocks.
bool CachedFile::OpenExisting(const char* p, int mode) {
    if (openState_ != 0) CloseFile();
    const std::string resolved = ResolvePath(p);
    const ulong32 access = mode == 1 ? (platform::kGenericRead | platform::kGenericWrite) : platform::kGenericRead;
    platform::FileHandle h = platform::CreateFileA(
        resolved.c_str(), access, platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenExisting,
        platform::kFileFlagSequentialScan | platform::kFileAttributeNormal);
    if (h == platform::kInvalidHandle) {
        recordLastError();
        return false;
    }
    return attach(h, resolved, 1, mode == 1 ? 1 : 0);
}

// kCreateAlways truncates an existing file at the path.
bool CachedFile::CreateNew(const char* p) {
    if (openState_ != 0) CloseFile();
    const std::string resolved = ResolvePath(p);
    platform::FileHandle h =
        platform::CreateFileA(resolved.c_str(), platform::kGenericRead | platform::kGenericWrite,
                              platform::kFileShareRead | platform::kFileShareWrite, platform::kCreateAlways,
                              platform::kFileFlagSequentialScan | platform::kFileAttributeNormal);
    if (h == platform::kInvalidHandle) {
        recordLastError();
        return false;
    }
    return attach(h, resolved, 2, 1);
}

int CachedFile::AddCursor() {
    try {
        FileCursor c;
        c.owner = this;
        cursors_.push_back(c);
    } catch (const std::bad_alloc&) {
        recordSystemError(platform::kErrorNotEnoughMemory);
        return -1;
    }
    // The new cursor's index; attach relies on the first one being 0.
    return static_cast<int>(cursors_.size()) - 1;
}

// Writes only the block's valid bytes at its offset; a short write is reported as disk full. dirty
// stays set on failure, so a later Flush tries again.
bool CachedFile::storeBlock(CacheBlock& b) {
    if (!seekTo(handle_, b.offset)) {
        recordLastError();
        return false;
    }
    ulong32 written = 0;
    const bool ok = platform::WriteFile(handle_, b.buffer.data(), static_cast<ulong32>(b.valid), &written);
    if (!ok || written < static_cast<ulong32>(b.valid)) {
        if (ok) platform::SetLastError(platform::kErrorDiskFull);
        recordLastError();
        return false;
    }
    b.dirty = 0;
    return true;
}

CacheBlock* CachedFile::GetBlock(std::int64_t index) {
    if (openState_ == 0 || index < 0) return nullptr;
    // Searches newest-first for a block already holding this index.
    for (std::size_t k = blocks_.size(); k-- > 0;)
        if (blocks_[k].index == index) return &blocks_[k];

    // Reuse the first block that no cursor is in; grow the table by one when
    // every block is pinned by a cursor.
    std::size_t chosen = blocks_.size();
    for (std::size_t k = 0; k < blocks_.size(); ++k) {
        bool pinned = false;
        for (const FileCursor& c : cursors_)
            if (c.block == blocks_[k].index) {
                pinned = true;
                break;
            }
        if (!pinned) {
            chosen = k;
            break;
        }
    }
    if (chosen == blocks_.size()) {
        try {
            blocks_.emplace_back();
        } catch (const std::bad_alloc&) {
            recordSystemError(platform::kErrorNotEnoughMemory);
            return nullptr;
        }
    }
    CacheBlock& b = blocks_[chosen];
    // A dirty block is written out before reuse; if that fails, nullptr is returned and the block
    // keeps its old data and index.
    if (b.dirty && !storeBlock(b)) return nullptr;

    b.index = index;
    b.offset = index << CacheBlock::kShift;
    b.valid = 0;
    ulong32 got = 0;
    // A read at or past the end succeeds with got 0, so the block has valid 0: Read stops there,
    // while Write can still fill it.
    if (!seekTo(handle_, b.offset) ||
        !platform::ReadFile(handle_, b.buffer.data(), static_cast<ulong32>(CacheBlock::kSize), &got)) {
        recordLastError();
        // The block is marked as holding no index, so a later lookup cannot find its stale buffer.
        b.index = -1;
        b.offset = -1;
        return nullptr;
    }
    b.valid = static_cast<std::int32_t>(got);
    return &b;
}

bool CachedFile::Flush() {
    if (openState_ == 0) return true;
    // Stops at the first failed store, leaving the remaining dirty blocks unwritten.
    for (std::size_t k = blocks_.size(); k-- > 0;)
        if (blocks_[k].dirty && !storeBlock(blocks_[k])) return false;
    return true;
}

bool CachedFile::CloseFile() {
    if (openState_ == 0) return true;
    const bool flushed = Flush();
    // Blocks are discarded whether or not the flush succeeded; the result is false if either the
    // flush or the handle close failed.
    blocks_.clear();
    blocks_.shrink_to_fit();
    cursors_.clear();
    cursors_.shrink_to_fit();
    bool closed = platform::CloseHandle(handle_);
    if (!closed) recordLastError();
    handle_ = platform::kInvalidHandle;
    openState_ = 0;
    writable_ = 0;
    path_.clear();
    return flushed && closed;
}
