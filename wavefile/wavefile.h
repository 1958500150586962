// The wave file library: RIFF/WAVE PCM files read and written through a small
// write-back cache of 64 KiB blocks.
//
// Three layers:
//   CachedFile  a file handle, a table of 64 KiB cache blocks and a table of
//               cursors into the file (the tables are its own);
//   Waveform_   the abstract wave stream: the CachedFile it holds, format
//               fields, error state and the eighteen virtual operations every
//               user works through;
//   WaveFile    the RIFF/WAVE PCM implementation, the class users create.
//
// Typical use:
//   WaveFile in;  if (!in.Open(path, 0)) ... in.error, in.errorDetail
//   WaveFile out; out.channels = in.channels; out.bitsPerSample = in.bitsPerSample;
//                 out.sampleRate = in.sampleRate; out.frames = 0; out.Create(outPath);
//   while ((n = in.ReadFrames16(16384, buf)) > 0) { out.WriteFrames16(n, buf); total += n; }
//   out.frames = total; out.Close(); in.Close();
//
// Positions and lengths are sample frames unless they say bytes.
#pragma once

#include <cstdint>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "platform/abi.h"
#include "platform/files.h"

// The first Win32 error code that the library captured since the slot was
// last cleared (0: none). One slot per library: the build hides the symbols of
// every shared library, so each deliverable that links this static library
// keeps its own copy. The library only ever writes a non-zero code into a slot
// that holds 0; users clear it by assigning 0.
extern ulong32 lastSystemError;

// Stores code into lastSystemError if the slot holds 0 (and code is not 0).
void recordSystemError(ulong32 code);

class CachedFile;

// One entry of a file's block table.
// An allocator whose value-initialisation leaves bytes as they come.
template <class T>
struct UnzeroedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnzeroedAllocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

struct CacheBlock {
    // 64 KiB: large enough that a block is one read or write of the file,
    // small enough to stay in the processor's cache between the copy into it
    // and the copy out, and to be taken from the heap's free space rather
    // than from fresh pages (see DECISIONS.md).
    static constexpr int kShift = 16;
    static constexpr std::int32_t kSize = 1 << kShift;  // 65,536 bytes

    std::int64_t index = -1;   // block number (byte offset >> kShift); -1 while empty
    std::int64_t offset = -1;  // index << 20; -1 while empty
    std::int32_t valid = 0;    // bytes of buffer that hold file data
    std::int32_t dirty = 0;    // written and not yet stored in the file
    // kSize bytes, owned, left unzeroed: only the `valid` bytes are read, and
    // a write past them zeroes the gap. Zeroing a block per open file was most
    // of a short command's start-up.
    std::vector<unsigned char, UnzeroedAllocator<unsigned char>> buffer;

    CacheBlock();  // allocates the buffer (throws std::bad_alloc)
};

// A position in a CachedFile.
struct FileCursor {
    CachedFile* owner = nullptr;
    std::int64_t position = 0;  // byte position in the file
    std::int64_t block = 0;     // position >> CacheBlock::kShift
    std::int32_t inBlock = 0;   // position & (CacheBlock::kSize - 1)

    // whence 1: relative to the current position; any other value: absolute.
    // A negative result leaves the cursor alone and returns -1; otherwise the
    // new position.
    std::int64_t Seek(std::int64_t offset, int whence);
    // Bytes copied (stops early at the end of the file); 0 when n < 1; -1 when
    // the owner is not open.
    int Read(int n, void* destination);
    // Bytes copied; 0 when n < 1; -1 when the owner is not open (or not
    // writable); -2 when a block could not be obtained.
    int Write(int n, const void* source);
};

class CachedFile {
public:
    CachedFile();
    ~CachedFile();  // CloseFile
    CachedFile(const CachedFile&) = delete;
    CachedFile& operator=(const CachedFile&) = delete;

    // A path ending in ".lnk" (any case) is replaced by the shortcut's target
    // ("" when it cannot be resolved); other paths are returned unchanged.
    static std::string ResolvePath(const char* path);

    // mode 1: read-write, other values: read-only. Sets openState 1.
    bool OpenExisting(const char* path, int mode);
    // Creates or truncates. Sets openState 2, writable 1.
    bool CreateNew(const char* path);
    // A new cursor at position 0: its number, or -1 (system error recorded).
    int AddCursor();
    // Stores every dirty block. False at the first failure (system error
    // recorded).
    bool Flush();
    // Flush, release the tables, close the handle. True at once when closed.
    bool CloseFile();

    std::int32_t openState() const { return openState_; }  // 0 closed, 1 opened existing, 2 created
    std::int32_t writable() const { return writable_; }    // 1 read-write, 0 read-only
    const std::string& path() const { return path_; }      // resolved path; empty while closed
    std::int64_t blockCount() const { return static_cast<std::int64_t>(blocks_.size()); }
    std::int32_t cursorCount() const { return static_cast<std::int32_t>(cursors_.size()); }
    // Cursor k, 0 <= k < cursorCount(); cursor 0 is the one wave operations use.
    FileCursor& cursor(int k) { return cursors_[static_cast<std::size_t>(k)]; }

private:
    friend struct FileCursor;

    // The block with that index, loaded (or reused) as described in the
    // README; nullptr on failure.
    CacheBlock* GetBlock(std::int64_t index);
    bool attach(platform::FileHandle h, const std::string& resolved, int state, int canWrite);
    bool storeBlock(CacheBlock& b);

    platform::FileHandle handle_ = platform::kInvalidHandle;
    std::vector<CacheBlock> blocks_;
    std::int32_t openState_ = 0;
    std::int32_t writable_ = 0;
    std::vector<FileCursor> cursors_;
    std::string path_;
};

// The abstract wave stream. It holds the cached file it reads and writes;
// file() gives users the cursors and the cache's counts, never its blocks.
class Waveform_ {
public:
    // Values stored in `error`.
    enum ErrorCode : std::int32_t {
        errNone = 0,
        errOpen = 1,
        errCreate = 2,
        errFormatTag = 3,
        errHeader = 4,
        errRead = 7,
        errWrite = 8,
        errNoMemory = 10,
        errHeaderWrite = 12,
    };

    Waveform_();

    // Slots 0..17, in this order.
    virtual ~Waveform_();
    virtual bool Open(const char* path, int mode) = 0;
    virtual bool Create(const char* path) = 0;
    virtual bool Close();  // base: does nothing, false
    virtual bool ReadHeader() = 0;
    virtual bool WriteHeader() = 0;
    virtual std::int64_t FrameOffset(int channel, std::int64_t frame) = 0;
    virtual bool SeekFrame(int channel, std::int64_t frame, int cursor) = 0;
    virtual bool ReadSample16(short16* out) = 0;
    virtual bool ReadSample8(signed char* out) = 0;
    virtual bool WriteSample16(short16 value) = 0;
    virtual bool WriteSample8(unsigned char value) = 0;
    virtual int ReadFrames16(int count, short16* buffer) = 0;
    virtual int ReadFrames8(int count, unsigned char* buffer) = 0;
    virtual int WriteFrames16(int count, const short16* buffer) = 0;
    virtual int WriteFrames8(int count, const unsigned char* buffer) = 0;
    virtual int ReadChannels(int count, short16* const* buffers) = 0;
    virtual int WriteChannels(int count, const short16* const* buffers) = 0;

    CachedFile& file() { return file_; }
    const CachedFile& file() const { return file_; }

    std::vector<std::int64_t> channelStart;  // byte offset of each channel's sample in frame 0
    std::int32_t channels = 0;
    std::int64_t frames = -1;
    short16 bitsPerSample = -1;
    short16 bytesPerSample = -1;
    double sampleRate = -1.0;
    ErrorCode error = errNone;
    std::int32_t errorDetail = -1;

protected:
    // Destroyed after WaveFile's destructor has run Close, so its CloseFile
    // closes the handle even when that Close stopped early.
    CachedFile file_;
};

// RIFF/WAVE PCM files.
class WaveFile : public Waveform_ {
public:
    WaveFile();
    ~WaveFile() override;  // Close, then the file is closed in any case

    // Opens an existing file (mode 1 read-write, other read-only), parses the
    // header and leaves cursor 0 on frame 0. An open object is closed first.
    bool Open(const char* path, int mode) override;
    // Creates (truncates) the file and writes the 58-byte header from the
    // format fields set by the caller. An open object is closed first.
    bool Create(const char* path) override;
    // A created file gets its header rewritten with the current `frames`;
    // then the cache is flushed and the file closed.
    bool Close() override;
    bool ReadHeader() override;
    bool WriteHeader() override;
    std::int64_t FrameOffset(int channel, std::int64_t frame) override;
    bool SeekFrame(int channel, std::int64_t frame, int cursor) override;
    bool ReadSample16(short16* out) override;
    bool ReadSample8(signed char* out) override;
    bool WriteSample16(short16 value) override;
    bool WriteSample8(unsigned char value) override;
    int ReadFrames16(int count, short16* buffer) override;
    int ReadFrames8(int count, unsigned char* buffer) override;
    int WriteFrames16(int count, const short16* buffer) override;
    int WriteFrames8(int count, const unsigned char* buffer) override;
    int ReadChannels(int count, short16* const* buffers) override;
    int WriteChannels(int count, const short16* const* buffers) override;

    // Locates the "data" chunk after ReadHeader (sets `frames`, leaves cursor
    // 0 on the first payload byte).
    bool FindData();

    // Size in bytes of the header that WriteHeader writes.
    static constexpr int kHeaderSize = 58;
};
