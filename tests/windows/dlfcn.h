// The dlopen family on the Windows loader, so the test host in tests/host builds for Windows as it is.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

#define RTLD_LAZY  1
#define RTLD_NOW   2
#define RTLD_LOCAL 0

namespace dlfcnwin {

inline std::string& lastError()
{
    static thread_local std::string text;
    return text;
}

inline void noteError(const char* what)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s failed, error %lu", what, GetLastError());
    lastError() = buffer;
}

} // namespace dlfcnwin

// The path is UTF-8, as everywhere in the tests; the loader takes UTF-16.
inline void* dlopen(const char* path, int)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<size_t>(length) : 1u, L'\0');
    if (length <= 0 || MultiByteToWideChar(CP_UTF8, 0, path, -1, &wide[0], length) <= 0) {
        dlfcnwin::noteError("MultiByteToWideChar");
        return nullptr;
    }
    HMODULE module = LoadLibraryW(wide.c_str());
    if (module == nullptr)
        dlfcnwin::noteError("LoadLibraryW");
    return reinterpret_cast<void*>(module);
}

inline void* dlsym(void* handle, const char* name)
{
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle), name);
    if (symbol == nullptr)
        dlfcnwin::noteError("GetProcAddress");
    return reinterpret_cast<void*>(symbol);
}

inline int dlclose(void* handle)
{
    return FreeLibrary(static_cast<HMODULE>(handle)) ? 0 : -1;
}

inline const char* dlerror()
{
    return dlfcnwin::lastError().c_str();
}
