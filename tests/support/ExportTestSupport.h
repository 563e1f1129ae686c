// Scratch folders, whole-file reads and independent reader tools for the export tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace exporttest {

namespace fs = std::filesystem;

// A folder of its own for one test, made when the object is built and removed with all its
// contents when it goes; copying is deleted, so no second object can remove the same folder.
class ScratchDir {
public:
    ScratchDir()
    {
#ifdef KESTRILON_TEST_TMP
        // The configured base is created first, because mkdtemp fails when the parent folder does
        // not exist.
        const fs::path base = KESTRILON_TEST_TMP;
        fs::create_directories(base);
#else
        const fs::path base = fs::temp_directory_path();
#endif
        // mkdtemp replaces the six trailing X's in place with a unique suffix and creates the
        // folder, so it is handed the string's own writable buffer.
        std::string pattern = (base / "kestrilon-export-XXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        // The error_code overload is used so that a folder that cannot be removed does not make
        // the destructor throw.
        fs::remove_all(root, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path(const std::string& name) const
    {
        return (root / name).string();
    }

    std::set<std::string> listing() const
    {
        return listingOf(root);
    }

    // Only names, not full paths, of the folder's direct entries, with no recursion; a set makes
    // comparisons independent of the order the directory returns them.
    static std::set<std::string> listingOf(const fs::path& folder)
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path root;
};

inline std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty vector, the same as an empty file.
    if (!in)
        return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// True when any name contains ".quenmar-" and ends in ".tmp", such as "a.mid.quenmar-1.tmp"; the
// size check keeps the suffix comparison from starting before the name.
inline bool hasTemporaryName(const std::set<std::string>& names)
{
    for (const std::string& name : names) {
        if (name.find(".quenmar-") != std::string::npos && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            return true;
    }
    return false;
}

inline std::string shellQuote(const std::string& text)
{
    // Single quotes pass everything literally to the shell; each embedded quote becomes '\''
    // (close, escaped quote, reopen), so it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// The checkers live in tests/tools.
inline std::string toolPath(const std::string& name)
{
#ifdef KESTRILON_TEST_TOOLS
    return (fs::path(KESTRILON_TEST_TOOLS) / name).string();
#else
    // Without the configured path, the tools folder is found beside this header's own folder,
    // tests/support/../tools.
    return (fs::path(__FILE__).parent_path().parent_path() / "tools" / name).string();
#endif
}

// Runs a command and returns its standard output; an exit status other than 0 is an error.
inline std::string runCommand(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("popen failed: " + command);
    std::string output;
    char buffer[4096];
    size_t got;
    // The output is read to the end before pclose, which then waits for the command; its status is
    // a wait status, so a signal also counts as failure.
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, got);
    const int status = pclose(pipe);
    if (status != 0)
        throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command + "\n" + output);
    return output;
}

inline std::string runPythonTool(const std::string& tool, const std::string& file)
{
    // 2>&1 puts a tool's error messages into the text that is returned or thrown.
    return runCommand("/usr/bin/python3 " + shellQuote(toolPath(tool)) + " " + shellQuote(file) + " 2>&1");
}

namespace detail {

// Bytes are read from the highest address down; for example, 10 00 00 00 read with four bytes
// gives 16.
inline uint32_t littleEndian(const std::vector<uint8_t>& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}

inline uint32_t bigEndian(const std::vector<uint8_t>& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}

} // namespace detail

// Empty when the file is a whole format-0 Standard MIDI File; otherwise what is wrong with it.
inline std::string midiFileProblem(const std::vector<uint8_t>& b)
{
    using detail::bigEndian;
    if (b.size() < 22 || std::memcmp(b.data(), "MThd", 4) != 0)
        return "no MThd header";
    // The header chunk must be 6 bytes long, with format 0, one track and a division of 960 ticks
    // per quarter note.
    if (bigEndian(b, 4, 4) != 6 || bigEndian(b, 8, 2) != 0 || bigEndian(b, 10, 2) != 1 || bigEndian(b, 12, 2) != 960)
        return "header is not format 0, one track, 960 ticks";
    if (std::memcmp(b.data() + 14, "MTrk", 4) != 0)
        return "no MTrk chunk";
    // The track length must cover every byte after the 14-byte header and the 8-byte chunk header,
    // so nothing may follow the single track.
    if (bigEndian(b, 18, 4) != b.size() - 22)
        return "track length " + std::to_string(bigEndian(b, 18, 4)) + " for " + std::to_string(b.size() - 22) +
               " bytes";
    // The file must end with the meta event FF 2F 00, which marks the end of the track.
    if (b[b.size() - 3] != 0xFF || b[b.size() - 2] != 0x2F || b[b.size() - 1] != 0x00)
        return "no end of track";
    return "";
}

// Empty when the file is a whole 24-bit stereo 48 kHz PCM WAV with the same signal on both channels.
inline std::string wavFileProblem(const std::vector<uint8_t>& b)
{
    using detail::littleEndian;
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return "no RIFF/WAVE header";
    if (littleEndian(b, 4, 4) != b.size() - 8)
        return "RIFF size " + std::to_string(littleEndian(b, 4, 4)) + " for " + std::to_string(b.size() - 8) + " bytes";
    // Byte rate 288000 is 48000 frames times 2 channels times 3 bytes; block align 6 is 2 channels
    // times 3 bytes.
    if (std::memcmp(b.data() + 12, "fmt ", 4) != 0 || littleEndian(b, 16, 4) != 16 || littleEndian(b, 20, 2) != 1 ||
        littleEndian(b, 22, 2) != 2 || littleEndian(b, 24, 4) != 48000 || littleEndian(b, 28, 4) != 288000 ||
        littleEndian(b, 32, 2) != 6 || littleEndian(b, 34, 2) != 24)
        return "format is not PCM, 2 channels, 48000 Hz, 24 bits";
    if (std::memcmp(b.data() + 36, "data", 4) != 0 || littleEndian(b, 40, 4) != b.size() - 44)
        return "data size " + std::to_string(littleEndian(b, 40, 4)) + " for " + std::to_string(b.size() - 44) +
               " bytes";
    // Rejects an empty data chunk or one that is not a multiple of the 6-byte frame.
    if (b.size() == 44 || (b.size() - 44) % 6 != 0)
        return "no whole frames";
    // Each 6-byte frame holds a 3-byte left sample followed by a 3-byte right sample, and the two
    // must match.
    for (size_t i = 44; i < b.size(); i += 6)
        if (std::memcmp(b.data() + i, b.data() + i + 3, 3) != 0)
            return "left and right differ";
    return "";
}

// Channels, bits, rate and frame count as sox reads them.
inline std::string soxInfo(const std::string& file)
{
    std::string info;
    // soxi runs once for each option; with trailing newlines trimmed, the answers join as, for
    // example, "2 24 48000 4097".
    for (const char* option : {"-c", "-b", "-r", "-s"}) {
        std::string value = runCommand(std::string("soxi ") + option + " " + shellQuote(file));
        while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
            value.pop_back();
        info += (info.empty() ? "" : " ") + value;
    }
    return info;
}

} // namespace exporttest
