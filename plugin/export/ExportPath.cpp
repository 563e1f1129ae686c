#include "ExportPath.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wchar.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace kestrilon {

namespace {

std::atomic<uint32_t> wavTemporaryCounter{0};

const char kTemporaryMark[] = ".quenmar-";

// The longest tail after the stem: the mark, the clock's most negative reading, "-", the counter's
// largest value and ".tmp". Shortening on the longest tail keeps a stem the same whatever the clock.
constexpr size_t kLongestTail = sizeof(kTemporaryMark) - 1 + 20 + 1 + 10 + 4;
// "~" and 16 hex digits.
constexpr size_t kHashLength = 17;

// A temporary file written to this recently may belong to an export between creating its file and
// locking it, or between closing and renaming it: it is left alone.
constexpr int64_t kStaleAfterSeconds = 10;

// A number exactly as std::to_string writes it: no sign but a leading minus, no leading zeros.
template <typename T> bool isWrittenNumber(const std::string& text)
{
    T value = 0;
    const char* end = text.data() + text.size();
    const std::from_chars_result r = std::from_chars(text.data(), end, value);
    return r.ec == std::errc() && r.ptr == end && std::to_string(value) == text;
}

// What follows destination + ".quenmar-" in a temporary name: the clock reading, for WAV "-" and the
// counter, then ".tmp".
bool isTemporaryTail(const std::string& tail)
{
    const size_t n = tail.size();
    if (n < 5 || tail.compare(n - 4, 4, ".tmp") != 0)
        return false;
    const std::string numbers = tail.substr(0, n - 4);
    const size_t dash = numbers.find('-', 1); // the clock's own sign comes first
    if (!isWrittenNumber<int64_t>(numbers.substr(0, dash)))
        return false;
    return dash == std::string::npos || isWrittenNumber<uint32_t>(numbers.substr(dash + 1));
}

// FNV-1a, 64 bits: tells apart long names that share their first bytes.
uint64_t nameHash(const std::string& name)
{
    uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The folder part (with its last separator) and the file name of a destination.
size_t nameStart(const std::string& destination)
{
#ifdef _WIN32
    const size_t cut = destination.find_last_of("\\/:");
#else
    const size_t cut = destination.find_last_of('/');
#endif
    return cut == std::string::npos ? 0 : cut + 1;
}

std::string temporaryPath(const std::string& destination, const std::string& tail)
{
    const size_t start = nameStart(destination);
    return destination.substr(0, start) + temporaryStem(destination.substr(start)) + kTemporaryMark + tail;
}

} // namespace

std::string temporaryStem(const std::string& name)
{
    if (name.size() + kLongestTail <= kNameMax)
        return name;
    size_t keep = kNameMax - kLongestTail - kHashLength;
    // Back to the first byte of a UTF-8 character.
    while (keep > 0 && (static_cast<uint8_t>(name[keep]) & 0xC0u) == 0x80u)
        --keep;
    static const char kHex[] = "0123456789abcdef";
    std::string stem = name.substr(0, keep) + "~";
    const uint64_t hash = nameHash(name);
    for (int shift = 60; shift >= 0; shift -= 4)
        stem += kHex[(hash >> shift) & 0xFu];
    return stem;
}

#ifdef _WIN32

std::wstring utf8ToWide(const std::string& text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length) <= 0)
        return std::wstring();
    wide.resize(static_cast<size_t>(length - 1)); // drop the terminating NUL
    return wide;
}

FILE* openUtf8File(const std::string& path, const char* mode)
{
    const std::wstring wide = utf8ToWide(path);
    if (wide.empty())
        return nullptr;
    return _wfopen(wide.c_str(), (mode != nullptr && mode[0] == 'r') ? L"rb" : L"wb");
}

bool closeExportFile(FILE* file)
{
    // MOVEFILE_WRITE_THROUGH on the replace makes the data durable; the close reports the final flush.
    return std::fclose(file) == 0;
}

bool replaceExportFile(const std::string& temporary, const std::string& destination)
{
    return MoveFileExW(utf8ToWide(temporary).c_str(), utf8ToWide(destination).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void deleteExportFile(const std::string& path)
{
    DeleteFileW(utf8ToWide(path).c_str());
}

bool failedForLongName()
{
    const DWORD error = GetLastError();
    return error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_BUFFER_OVERFLOW;
}

bool pathExists(const std::string& path)
{
    const std::wstring wide = utf8ToWide(path);
    return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void lockExportFile(FILE*)
{
    // _wfopen shares the file for reading and writing but not for deletion.
}

void removeStaleTemporaries(const std::string& destination)
{
    try {
        const size_t start = nameStart(destination);
        if (start == destination.size())
            return;
        const std::wstring folder = start == 0 ? std::wstring() : utf8ToWide(destination.substr(0, start));
        const std::wstring prefix = utf8ToWide(temporaryStem(destination.substr(start)) + kTemporaryMark);
        if (prefix.empty() || (start != 0 && folder.empty()))
            return;

        FILETIME nowTime;
        GetSystemTimeAsFileTime(&nowTime);
        const auto ticks = [](const FILETIME& t) {
            return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; // 100 ns
        };
        const uint64_t now = ticks(nowTime);

        std::vector<std::wstring> stale;
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((folder + L"*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE)
            return;
        do {
            const std::wstring found = entry.cFileName;
            if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
                found.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::string tail;
            for (size_t i = prefix.size(); i < found.size() && found[i] < 0x80; ++i)
                tail += static_cast<char>(found[i]);
            const uint64_t written = ticks(entry.ftLastWriteTime);
            if (tail.size() == found.size() - prefix.size() && isTemporaryTail(tail) && now >= written &&
                now - written >= static_cast<uint64_t>(kStaleAfterSeconds) * 10000000u)
                stale.push_back(folder + found);
        } while (FindNextFileW(find, &entry));
        FindClose(find);

        // A temporary file that an export still writes is open without delete sharing: this fails.
        for (const std::wstring& path : stale)
            DeleteFileW(path.c_str());
    } catch (...) {
        // Out of memory: the files stay for a later export.
    }
}

#else // POSIX: paths stay UTF-8 bytes

FILE* openUtf8File(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), (mode != nullptr && mode[0] == 'r') ? "rb" : "wb");
}

bool closeExportFile(FILE* file)
{
    // The data must be on the disk before the rename makes it the destination.
    bool good = std::fflush(file) == 0;
    good = (::fsync(::fileno(file)) == 0) && good;
    good = (std::fclose(file) == 0) && good;
    return good;
}

bool replaceExportFile(const std::string& temporary, const std::string& destination)
{
    if (std::rename(temporary.c_str(), destination.c_str()) != 0)
        return false;

    // Make the new directory entry durable. The file is already complete under its name, so a
    // failure here is not reported.
    const size_t slash = destination.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : destination.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

void deleteExportFile(const std::string& path)
{
    ::unlink(path.c_str());
}

bool failedForLongName()
{
    return errno == ENAMETOOLONG;
}

bool pathExists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

void lockExportFile(FILE* file)
{
    // Without the lock (a file system that has none) the writing only keeps the file recent.
    ::flock(::fileno(file), LOCK_EX | LOCK_NB);
}

void removeStaleTemporaries(const std::string& destination)
{
    try {
        const std::string folder = destination.substr(0, nameStart(destination));
        const std::string name = destination.substr(folder.size());
        if (name.empty())
            return;
        const std::string prefix = temporaryStem(name) + kTemporaryMark;

        std::vector<std::string> candidates;
        DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
        if (dir == nullptr)
            return;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string found = entry->d_name;
            if (found.compare(0, prefix.size(), prefix) == 0 && isTemporaryTail(found.substr(prefix.size())))
                candidates.push_back(folder + found);
        }
        ::closedir(dir);

        for (const std::string& path : candidates) {
            // Neither a link nor anything but a regular file; opening never blocks.
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat info;
            timespec now;
            const bool old =
                ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
                static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(info.st_mtime) >= kStaleAfterSeconds;
            // The lock of a writer still at work makes this fail.
            if (old && ::flock(fd, LOCK_SH | LOCK_NB) == 0)
                ::unlink(path.c_str());
            ::close(fd);
        }
    } catch (...) {
        // Out of memory: the files stay for a later export.
    }
}

#endif

int64_t steadyClockNanoseconds()
{
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::string midiTemporaryPath(const std::string& destination, int64_t clockNanoseconds)
{
    return temporaryPath(destination, std::to_string(clockNanoseconds) + ".tmp");
}

std::string wavTemporaryPath(const std::string& destination, int64_t clockNanoseconds)
{
    const uint32_t counter = wavTemporaryCounter.fetch_add(1) + 1;
    return temporaryPath(destination, std::to_string(clockNanoseconds) + "-" + std::to_string(counter) + ".tmp");
}

} // namespace kestrilon
