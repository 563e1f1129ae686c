// A private X server for editor tests: starts Xvfb on a free display, makes host windows for the
// plug-in's editor to embed into, reads their pixels back and saves them as PNG files; xdotool drives
// the real pointer.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace xtest {

// Xvfb picks a free display number itself and writes it to a pipe (-displayfd), so parallel test
// programs never race for one. Depth 24: DPF cannot create its GL window at depth 16.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            stop();
            throw std::runtime_error("Xvfb did not start");
        }
        name_ = ":" + number;
        setenv("DISPLAY", name_.c_str(), 1);
    }

    ~VirtualDisplay() { stop(); }

    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }

private:
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    std::string name_;
};

struct Rgb {
    int r, g, b;
};

struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB

    Rgb at(int x, int y) const
    {
        const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
        return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
    }

    // An 8-bit RGB PNG, compressed with zlib.
    bool savePng(const std::string& path) const
    {
        std::vector<unsigned char> raw;
        raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
        for (int y = 0; y < height; ++y) {
            raw.push_back(0); // no filter
            for (int x = 0; x < width; ++x) {
                const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
                raw.push_back(static_cast<unsigned char>(p >> 16));
                raw.push_back(static_cast<unsigned char>(p >> 8));
                raw.push_back(static_cast<unsigned char>(p));
            }
        }
        uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
        std::vector<unsigned char> packed(packedSize);
        if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
            return false;
        packed.resize(packedSize);

        std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        auto put32 = [](std::vector<unsigned char>& out, uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(static_cast<unsigned char>(v >> shift));
        };
        auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
            put32(png, static_cast<uint32_t>(data.size()));
            const size_t typeAt = png.size();
            png.insert(png.end(), type, type + 4);
            png.insert(png.end(), data.begin(), data.end());
            put32(png, static_cast<uint32_t>(crc32(0, png.data() + typeAt, static_cast<uInt>(png.size() - typeAt))));
        };
        std::vector<unsigned char> header;
        put32(header, static_cast<uint32_t>(width));
        put32(header, static_cast<uint32_t>(height));
        header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter, no interlace
        chunk("IHDR", header);
        chunk("IDAT", packed);
        chunk("IEND", {});

        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            return false;
        const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
        return std::fclose(f) == 0 && ok;
    }
};

// A top-level window at the screen's origin (there is no window manager, so window and screen
// coordinates agree), on a connection of its own.
class HostWindow {
public:
    HostWindow(int width, int height) : width_(width), height_(height)
    {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr)
            throw std::runtime_error("cannot open the X display");
        const int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, BlackPixel(display_, screen),
                                      BlackPixel(display_, screen));
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapWindow(display_, window_);
        XEvent ev;
        do
            XNextEvent(display_, &ev);
        while (ev.type != MapNotify);
        XSync(display_, False);
    }

    ~HostWindow()
    {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    unsigned long id() const { return window_; }
    int width() const { return width_; }
    int height() const { return height_; }

    void resize(int width, int height)
    {
        width_ = width;
        height_ = height;
        XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display_, False);
    }

    // The size of the first child window (the editor's), or 0 x 0 when there is none.
    void childSize(int& width, int& height) const
    {
        width = height = 0;
        Window root, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, window_, &root, &parent, &children, &count) && count > 0) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display_, children[0], &a)) {
                width = a.width;
                height = a.height;
            }
        }
        if (children != nullptr)
            XFree(children);
    }

    Image capture() const
    {
        XSync(display_, False);
        Image img;
        XImage* x = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                              AllPlanes, ZPixmap);
        if (x == nullptr)
            return img;
        img.width = width_;
        img.height = height_;
        img.pixels.resize(static_cast<size_t>(width_) * height_);
        const int rs = shiftOf(x->red_mask), gs = shiftOf(x->green_mask), bs = shiftOf(x->blue_mask);
        for (int y = 0; y < height_; ++y)
            for (int xx = 0; xx < width_; ++xx) {
                const unsigned long p = XGetPixel(x, xx, y);
                const uint32_t r = (p & x->red_mask) >> rs, g = (p & x->green_mask) >> gs, b = (p & x->blue_mask) >> bs;
                img.pixels[static_cast<size_t>(y) * width_ + xx] = (r << 16) | (g << 8) | b;
            }
        XDestroyImage(x);
        return img;
    }

private:
    static int shiftOf(unsigned long mask)
    {
        int s = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++s;
        }
        return s;
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    int width_, height_;
};

// Runs xdotool with the given arguments on the current DISPLAY; true when it succeeded.
// Note: "mousemove --sync" to the point where the pointer already is waits for its 15-second timeout.
inline bool xdotool(const std::string& args)
{
    const std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs xdotool and returns what it printed, whatever its exit status ("search" fails when it finds nothing).
inline std::string xdotoolOutput(const std::string& args)
{
    const std::string cmd = "xdotool " + args + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        char buffer[256];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

// The viewable windows of any program whose title is exactly `title` (plain text, no quotes), such as
// a dialog another process shows; xdotool copes with windows that vanish while it looks.
inline std::vector<unsigned long> viewableWindowsNamed(const std::string& title)
{
    std::vector<unsigned long> ids;
    const std::string output = xdotoolOutput("search --onlyvisible --name '^" + title + "$'");
    size_t pos = 0;
    while (pos < output.size()) {
        size_t end = output.find('\n', pos);
        if (end == std::string::npos)
            end = output.size();
        if (end > pos)
            ids.push_back(std::stoul(output.substr(pos, end - pos)));
        pos = end + 1;
    }
    return ids;
}

} // namespace xtest

// Xlib's short macro names clash with test frameworks and the standard library; nothing below needs them.
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Always
#undef Success
