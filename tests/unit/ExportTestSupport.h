// Scratch folders, whole-file reads and independent reader tools for the export tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace exporttest {

namespace fs = std::filesystem;

// Owns a freshly made, uniquely named directory for one test and deletes it, with everything
// inside, when the object goes out of scope.
class ScratchDir {
public:
    ScratchDir()
    {
#ifdef KESTRILON_TEST_TMP
        const fs::path base = KESTRILON_TEST_TMP;
        fs::create_directories(base);
#else
        const fs::path base = fs::temp_directory_path();
#endif
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must sit in a writable
        // buffer; root is set only after that succeeds.
        std::string pattern = (base / "kestrilon-export-XXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
    }
    ~ScratchDir()
    {
        // The error_code overload of remove_all does not throw, so a failed cleanup cannot escape
        // the destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Copying is deleted so that only one object ever removes the directory.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path(const std::string& name) const { return (root / name).string(); }

    // Lists only the top level, by file name; a sorted set lets a test compare the whole listing
    // with one expectation.
    std::set<std::string> listing() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path root;
};

inline std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same result as an empty file.
    if (!in)
        return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// True when a name both contains ".quenmar-" and ends in ".tmp", such as "a.quenmar-1.tmp";
// "a.tmp" alone does not count.
inline bool hasTemporaryName(const std::set<std::string>& names)
{
    for (const std::string& name : names) {
        if (name.find(".quenmar-") != std::string::npos && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            return true;
    }
    return false;
}

// Wraps text in single quotes for a POSIX shell, and each embedded quote becomes '\'', so it's
// turns into 'it'\''s'.
inline std::string shellQuote(const std::string& text)
{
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
    // Without the configured folder, the path is built from this header's own path: two levels up,
    // then tools.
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
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, got);
    // pclose waits for the command and returns its wait status, so any non-zero status, including
    // one caused by a signal, throws with everything the command printed.
    const int status = pclose(pipe);
    if (status != 0)
        throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command + "\n" + output);
    return output;
}

inline std::string runPythonTool(const std::string& tool, const std::string& file)
{
    // 2>&1 folds the tool's error output into the returned text, so a failure message includes it.
    return runCommand("/usr/bin/python3 " + shellQuote(toolPath(tool)) + " " + shellQuote(file) + " 2>&1");
}

// Channels, bits, rate and frame count as sox reads them.
inline std::string soxInfo(const std::string& file)
{
    std::string info;
    for (const char* option : {"-c", "-b", "-r", "-s"}) {
        std::string value = runCommand(std::string("soxi ") + option + " " + shellQuote(file));
        // Each soxi answer loses its trailing newlines and spaces before the four answers are
        // joined by single spaces, as in "1 16 48000 48000".
        while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
            value.pop_back();
        info += (info.empty() ? "" : " ") + value;
    }
    return info;
}

} // namespace exporttest
