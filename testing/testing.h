// Test-only helpers shared by the suites: temporary folders, WAV fixtures
// written and read independently of the wave file library, deterministic
// signal generators and a couple of file utilities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Raw file helpers.
std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool fileExists(const std::string& path);

// Little-endian appenders for building byte-exact fixtures.
void putLE16(std::vector<std::uint8_t>& b, std::uint16_t v);
void putLE32(std::vector<std::uint8_t>& b, std::uint32_t v);
void putTag(std::vector<std::uint8_t>& b, const char tag[4]);
std::uint16_t getLE16(const std::uint8_t* p);
std::uint32_t getLE32(const std::uint8_t* p);

// A canonical 44-byte-header PCM WAV (RIFF, fmt 16, data) holding the given
// interleaved samples. For 8-bit files the samples are the signed values
// (-128..127) and are stored as value + 128.
std::vector<std::uint8_t> makeWav(int channels, int bits, std::uint32_t rate, const std::vector<int>& interleaved);
void writeWav(const std::string& path, int channels, int bits, std::uint32_t rate, const std::vector<int>& interleaved);
// The same samples under a WAVE_FORMAT_EXTENSIBLE header as SoX lays it out
// (a "fmt " of 40 bytes with the PCM sub-format, "fact", "data").
std::vector<std::uint8_t> makeWavExtensible(int channels, int bits, std::uint32_t rate,
                                            const std::vector<int>& interleaved);
void writeWav16(const std::string& path, int channels, std::uint32_t rate,
                const std::vector<std::int16_t>& interleaved);

// The header of WAV bytes through the header module: ok when a format and a
// data chunk are found; the data chunk's offset and declared size.
struct WavLayout {
    bool ok = false;
    int formatTag = 0;  // the encoding (an EXTENSIBLE file's sub-format)
    int channels = 0;
    int bits = 0;
    std::size_t dataOffset = 0;
    std::uint32_t dataSize = 0;
    bool truncated = false;  // the data chunk declares more than the bytes hold
};
WavLayout wavLayout(const std::vector<std::uint8_t>& bytes);

// What a WAV file holds, parsed by the header module's chunk walk (samples
// up to the end of the data chunk or of the file).
struct WavData {
    bool ok = false;
    int formatTag = 0;
    int channels = 0;
    std::uint32_t rate = 0;
    int bits = 0;
    std::uint32_t dataBytes = 0;
    std::vector<int> samples;  // interleaved, 8-bit as signed (byte - 128)
    std::uint32_t frames() const { return channels > 0 && bits > 0 ? dataBytes / (channels * ((bits + 7) / 8)) : 0; }
};
WavData readWav(const std::string& path);

// Deterministic signals (interleaved, 16-bit range).
std::vector<std::int16_t> sine(std::uint32_t frames, int channels, double rate, double freq, double amplitude,
                               double phase = 0.0);
std::vector<std::int16_t> noise(std::uint32_t frames, int channels, double amplitude, std::uint32_t seed = 12345);
// A music-like mixture: a few harmonics of a slowly changing chord plus a
// little noise and an amplitude envelope.
std::vector<std::int16_t> musicLike(std::uint32_t frames, int channels, double rate, std::uint32_t seed = 7);

// Runs a shell command, returns its exit status and (optionally) its output.
int runCommand(const std::string& cmd, std::string* output = nullptr);
bool haveProgram(const std::string& name);

// Writes an ALSA configuration into dir whose "default" PCM is ALSA's file
// plugin over the null device (no sound card needed): playback lands as raw
// bytes in outFile, capture reads the raw bytes of inFile (silence after its
// end). Points ALSA_CONFIG_PATH of this process at it and returns its path.
std::string useAlsaFilePlugin(const std::string& dir, const std::string& outFile, const std::string& inFile);

// A 16-bit PCM WAV with the canonical 44-byte header declaring dataBytes of
// data, stored as a sparse file (the hole reads as silence) whose last frames
// are the interleaved samples of `tail`. False when the file system cannot
// hold a file of that size.
bool writeSparseWav16(const std::string& path, int channels, std::uint32_t rate, std::uint32_t dataBytes,
                      const std::vector<std::int16_t>& tail);

// Makes `link` a symbolic link to `target`; true when the link exists
// afterwards. Windows lets only privileged users make them: there a failure
// prints a note and, with hardLinkInstead, a hard link stands in (true);
// elsewhere a failure is a test failure.
bool makeSymlink(const std::string& target, const std::string& link, bool hardLinkInstead = false);

// Makes `link` a shell shortcut (.lnk) whose target is the path `target`, as
// the system's shell would save it: on Windows through the shell link object
// (IShellLinkA::SetPath, IPersistFile::Save; the calling thread's COM is
// initialised for the call if it was not), elsewhere the Shell Link bytes
// with a LinkInfo local base path. False (and a test failure) when it cannot.
bool writeShortcut(const std::string& link, const std::string& target);

// A path in the system's own form: on Windows with '\\' between names (as the
// shell gives targets back), elsewhere unchanged.
std::string systemPath(std::string path);

}  // namespace testing_support

namespace testing_support {

// UTF-8 text converted to code page 932 bytes (what `iconv -f UTF-8 -t CP932`
// gives); empty when the text has no such conversion.
std::string utf8ToCp932(const std::string& utf8);

}  // namespace testing_support

namespace testing_support {

// A shared library loaded as a host loads it (dlopen / LoadLibraryA), one of
// its symbols by name, and the loader's last error text.
void* openLibrary(const std::string& path);
void* librarySymbol(void* library, const char* name);
std::string libraryError();

#ifdef _WIN32
// The current user's registry (HKEY_CURRENT_USER\<subKey>): removes a key
// (true when it is gone afterwards), and the number of values a key holds
// (-1 when the key does not exist).
bool deleteUserRegistryKey(const std::string& subKey);
int userRegistryKeyValueCount(const std::string& subKey);

// What a modal dialog showed, seen from outside as a user sees it. Kinds are
// those of platform/dialogs.h: 0 text, 1 group box, 2 radio button, 3 push
// button. Texts in code page 932.
struct ShownControl {
    int id;
    int kind;
    std::string text;
};
struct ShownDialog {
    bool shown = false;
    std::string caption;
    std::vector<ShownControl> controls;  // in the template's order
    int checkedRadio = 0;                // id of the checked radio button when it appeared
};

// Plays the user of the next modal dialog that the constructing thread shows:
// a second thread waits for the dialog window (at most timeoutMs), records
// what it shows, checks the radio button `chooseRadio` (0: leaves the
// selection) and presses the button `press`.
class DialogRobot {
public:
    DialogRobot(int chooseRadio, int press, unsigned timeoutMs = 5000);
    ~DialogRobot();
    DialogRobot(const DialogRobot&) = delete;
    DialogRobot& operator=(const DialogRobot&) = delete;
    // Waits for the robot to finish; what it saw (shown = false: no dialog).
    ShownDialog finish();

private:
    struct State;
    State* state_;
};
#endif

}  // namespace testing_support
