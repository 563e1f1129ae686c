// Counts the frames the editor puts on the screen in this process: the program defines
// glXSwapBuffers itself and exports it, so the module's call (through its own import of libGL) comes
// here first and is passed on to libGL's. Include in one source file of a program linked with
// -Wl,--export-dynamic-symbol=glXSwapBuffers.
#pragma once

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>

namespace xtest {

inline std::atomic<long> swappedFrames{0};

} // namespace xtest

extern "C" __attribute__((visibility("default"))) void glXSwapBuffers(Display* display, XID drawable)
{
    using Swap = void (*)(Display*, XID);
    // The module loads libGL into its own scope, where RTLD_NEXT does not look.
    static void* const gl = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    static const Swap real = reinterpret_cast<Swap>(dlsym(gl != nullptr ? gl : RTLD_NEXT, "glXSwapBuffers"));
    xtest::swappedFrames.fetch_add(1, std::memory_order_relaxed);
    if (real != nullptr)
        real(display, drawable);
}
