// Windows helpers for the tests: UTF-16 names made, listed and read with the system's own calls, apart
// from the code under test.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace wintest {

// Converts in two passes: the first call, with no buffer, returns the UTF-8 byte count, and the
// second fills a string of exactly that size. WC_ERR_INVALID_CHARS makes an unpaired surrogate
// fail the size query, which then throws.
inline std::string toUtf8(const std::wstring& wide)
{
    // A zero-length input would make the size query return 0 and throw, so it is answered here.
    if (wide.empty())
        return std::string();
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        throw std::runtime_error("WideCharToMultiByte failed");
    // The count covers only the given characters, with no terminator; std::string keeps its own.
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), &text[0], length,
                        nullptr, nullptr);
    return text;
}

// The module paths are built by CMake with forward slashes.
inline std::string nativePath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Deletes depth-first, because RemoveDirectoryW only removes an empty folder. Every failure is
// ignored, so a missing folder simply does nothing.
inline void removeTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Skipping these keeps the recursion from entering the folder itself or its parent.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(path);
            } else {
                // DeleteFileW refuses read-only files, so the attribute is cleared first.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

// A fresh folder under the user's temporary folder, removed with everything in it.
class ScratchDir {
public:
    // The process id keeps concurrent test processes apart, and the counter keeps folders within
    // one process apart, for example kestrilon-4120-1, then kestrilon-4120-2.
    ScratchDir()
    {
        static int made = 0;
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        // The returned length excludes the terminator; a value above MAX_PATH means the buffer was
        // too small. The path ends in a backslash, so the name is appended directly.
        if (length == 0 || length > MAX_PATH)
            throw std::runtime_error("GetTempPathW failed");
        root = std::wstring(temp) + L"kestrilon-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++made);
        // This also fails if the folder already exists, so a leftover folder with the same name
        // throws instead of being reused.
        if (!CreateDirectoryW(root.c_str(), nullptr))
            throw std::runtime_error("CreateDirectoryW failed");
    }
    ~ScratchDir() { removeTree(root); }
    // Copying is deleted so that only one object removes the folder.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::wstring path(const std::wstring& name) const { return root + L"\\" + name; }
    std::string utf8(const std::wstring& name) const { return toUtf8(path(name)); }

    // Gives the top-level names only, sorted by the set, and an empty set when the folder cannot
    // be searched.
    std::set<std::wstring> listing() const
    {
        std::set<std::wstring> names;
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((root + L"\\*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..")
                names.insert(name);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
        return names;
    }

    std::wstring root;
};

// Whole-file read and write through CreateFileW; an empty result when the file cannot be opened.
inline std::vector<uint8_t> readBytes(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    DWORD got = 0;
    // The loop ends at end of file, when ReadFile succeeds with zero bytes. A read error also ends
    // it and keeps what was read.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    CloseHandle(file);
    return bytes;
}

inline void writeBytes(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    // CREATE_ALWAYS truncates an existing file, and share mode 0 keeps others from opening it
    // during the write.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("CreateFileW failed");
    DWORD written = 0;
    // One WriteFile call; a short write counts as failure.
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != bytes.size())
        throw std::runtime_error("WriteFile failed");
}

} // namespace wintest
