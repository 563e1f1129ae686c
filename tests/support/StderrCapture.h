// What is written to file descriptor 2 while one of these lives: the plug-in's audio thread must write
// nothing there (a write is a system call), so tests that call process expect it to stay empty.
#pragma once

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#define KESTRILON_DUP    _dup
#define KESTRILON_DUP2   _dup2
#define KESTRILON_CLOSE  _close
#define KESTRILON_FILENO _fileno
#else
#include <unistd.h>
#define KESTRILON_DUP    dup
#define KESTRILON_DUP2   dup2
#define KESTRILON_CLOSE  close
#define KESTRILON_FILENO fileno
#endif

namespace testhost {

class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile())
    {
        std::fflush(stderr);
        saved_ = KESTRILON_DUP(2);
        if (file_ != nullptr && saved_ >= 0)
            KESTRILON_DUP2(KESTRILON_FILENO(file_), 2);
    }
    ~StderrCapture()
    {
        restore();
        if (file_ != nullptr)
            std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    bool capturing() const { return file_ != nullptr && saved_ >= 0; }

    // Ends the capture and returns what was written.
    std::string text()
    {
        restore();
        std::string out;
        if (file_ == nullptr)
            return out;
        std::rewind(file_);
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            out.append(buffer, n);
        return out;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        KESTRILON_DUP2(saved_, 2);
        KESTRILON_CLOSE(saved_);
        saved_ = -1;
    }

    std::FILE* file_;
    int saved_ = -1;
};

} // namespace testhost

#undef KESTRILON_DUP
#undef KESTRILON_DUP2
#undef KESTRILON_CLOSE
#undef KESTRILON_FILENO
