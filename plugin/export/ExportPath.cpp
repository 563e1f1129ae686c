#include "ExportPath.h"

#include <atomic>
#include <chrono>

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
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrilon {

namespace {
std::atomic<uint32_t> wavTemporaryCounter{0};
} // namespace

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

void removeExportFile(const std::string& path)
{
    _wremove(utf8ToWide(path).c_str());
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

void removeExportFile(const std::string& path)
{
    ::unlink(path.c_str());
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
    return destination + ".quenmar-" + std::to_string(clockNanoseconds) + ".tmp";
}

std::string wavTemporaryPath(const std::string& destination, int64_t clockNanoseconds)
{
    const uint32_t counter = wavTemporaryCounter.fetch_add(1) + 1;
    return destination + ".quenmar-" + std::to_string(clockNanoseconds) + "-" + std::to_string(counter) + ".tmp";
}

} // namespace kestrilon
