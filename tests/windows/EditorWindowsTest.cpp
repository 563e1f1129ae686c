// The Windows CLAP module's editor under wine, opened and closed in a host window many times as a host
// does it: it opens at the size it answers before it exists, and every OpenGL context it makes is
// deleted when it closes. The module's own calls into opengl32 are counted through its import table.
#include "ClapHost.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using testhost::ClapInstance;
using testhost::ClapModule;

namespace {

ClapModule& module()
{
    static ClapModule m(wintest::nativePath(KESTRILON_CLAP_MODULE));
    return m;
}

// What the module asked of opengl32 (the editor runs on the host's thread, this test's only one).
struct GlCalls {
    int basicContexts = 0;     // wglCreateContext
    int attributeContexts = 0; // wglCreateContextAttribsARB
    int deleted = 0;
    int swaps = 0;
    std::set<HGLRC> live;
    std::vector<int> profileMasks;
} gl;

using CreateContextFn = HGLRC(WINAPI*)(HDC);
using DeleteContextFn = BOOL(WINAPI*)(HGLRC);
using GetProcAddressFn = PROC(WINAPI*)(LPCSTR);
using SwapBuffersFn = BOOL(WINAPI*)(HDC);
using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

CreateContextFn realCreateContext = nullptr;
DeleteContextFn realDeleteContext = nullptr;
GetProcAddressFn realGetProcAddress = nullptr;
SwapBuffersFn realSwapBuffers = nullptr;
CreateContextAttribsFn realCreateContextAttribs = nullptr;

constexpr int kProfileMask = 0x9126;   // WGL_CONTEXT_PROFILE_MASK_ARB
constexpr int kCompatibilityBit = 0x2; // WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB

HGLRC WINAPI countedCreateContext(HDC dc)
{
    const HGLRC context = realCreateContext(dc);
    if (context != nullptr) {
        ++gl.basicContexts;
        gl.live.insert(context);
    }
    return context;
}

HGLRC WINAPI countedCreateContextAttribs(HDC dc, HGLRC share, const int* attributes)
{
    for (const int* a = attributes; a != nullptr && a[0] != 0; a += 2)
        if (a[0] == kProfileMask)
            gl.profileMasks.push_back(a[1]);
    const HGLRC context = realCreateContextAttribs(dc, share, attributes);
    if (context != nullptr) {
        ++gl.attributeContexts;
        gl.live.insert(context);
    }
    return context;
}

BOOL WINAPI countedDeleteContext(HGLRC context)
{
    if (gl.live.erase(context) != 0)
        ++gl.deleted;
    return realDeleteContext(context);
}

PROC WINAPI countedGetProcAddress(LPCSTR name)
{
    const PROC proc = realGetProcAddress(name);
    if (proc != nullptr && std::strcmp(name, "wglCreateContextAttribsARB") == 0) {
        realCreateContextAttribs = reinterpret_cast<CreateContextAttribsFn>(reinterpret_cast<void*>(proc));
        return reinterpret_cast<PROC>(reinterpret_cast<void*>(&countedCreateContextAttribs));
    }
    return proc;
}

BOOL WINAPI countedSwapBuffers(HDC dc)
{
    ++gl.swaps;
    return realSwapBuffers(dc);
}

// Points the module's imported functions of these names at the counting ones; how many it pointed.
int countCalls(HMODULE dll)
{
    struct Hook {
        const char* library;
        const char* name;
        void* counted;
        void** real;
    };
    const Hook hooks[] = {
        {"opengl32.dll", "wglCreateContext", reinterpret_cast<void*>(&countedCreateContext),
         reinterpret_cast<void**>(&realCreateContext)},
        {"opengl32.dll", "wglDeleteContext", reinterpret_cast<void*>(&countedDeleteContext),
         reinterpret_cast<void**>(&realDeleteContext)},
        {"opengl32.dll", "wglGetProcAddress", reinterpret_cast<void*>(&countedGetProcAddress),
         reinterpret_cast<void**>(&realGetProcAddress)},
        {"gdi32.dll", "SwapBuffers", reinterpret_cast<void*>(&countedSwapBuffers),
         reinterpret_cast<void**>(&realSwapBuffers)},
    };
    BYTE* const base = reinterpret_cast<BYTE*>(dll);
    const IMAGE_NT_HEADERS* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int pointed = 0;
    for (const IMAGE_IMPORT_DESCRIPTOR* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         library->Name != 0; ++library) {
        const char* libraryName = reinterpret_cast<const char*>(base + library->Name);
        const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const char* name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            for (const Hook& hook : hooks) {
                if (_stricmp(libraryName, hook.library) != 0 || std::strcmp(name, hook.name) != 0)
                    continue;
                DWORD protection = 0;
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
                *hook.real = reinterpret_cast<void*>(slots->u1.Function);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook.counted);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
                ++pointed;
            }
        }
    }
    return pointed;
}

// The host's main loop: the window messages (the editor's drawing and its idle timer come with them),
// until the deadline, however many messages keep coming, as a host's loop that has its own work too.
void pumpMessages(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        MSG message;
        while (std::chrono::steady_clock::now() < end && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    } while (std::chrono::steady_clock::now() < end);
}

// The host's loop until it finds its queue empty, for at most the given time; whether it did. A host
// that drains its queue before its own work gets control back only then.
bool pumpUntilQueueEmpty(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    MSG message;
    while (std::chrono::steady_clock::now() < end) {
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            return true;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return false;
}

// A host's top-level window with a client area of the given size.
class HostWindow {
public:
    HostWindow(int width, int height)
    {
        WNDCLASSW cls{};
        cls.lpfnWndProc = DefWindowProcW;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = L"KestrilonTestHost";
        RegisterClassW(&cls);
        RECT r{0, 0, width, height};
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        hwnd = CreateWindowExW(0, cls.lpszClassName, L"Kestrilon test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               r.right - r.left, r.bottom - r.top, nullptr, nullptr, cls.hInstance, nullptr);
        pumpMessages(50);
    }
    ~HostWindow() { DestroyWindow(hwnd); }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // The client size of the editor's window, embedded as the first child.
    bool editorSize(int& width, int& height) const
    {
        const HWND child = GetWindow(hwnd, GW_CHILD);
        RECT r{};
        if (child == nullptr || !GetClientRect(child, &r))
            return false;
        width = r.right - r.left;
        height = r.bottom - r.top;
        return true;
    }

    HWND hwnd = nullptr;
};

} // namespace

// The loaded module with its context and swap calls counted; how many imports were pointed.
int countedModule()
{
    static const int pointed = [] {
        module();
        const HMODULE dll = GetModuleHandleW(L"Quenmar-Kestrilon.clap");
        return dll != nullptr ? countCalls(dll) : -1;
    }();
    return pointed;
}

TEST(EditorWindows, OpensAtItsSizeAndLeavesNoContextBehind)
{
    ASSERT_EQ(countedModule(), 4) << "the module imports the context calls from opengl32 and gdi32";
    const int attributeContextsBefore = gl.attributeContexts;
    const int basicContextsBefore = gl.basicContexts;
    const int deletedBefore = gl.deleted;
    const size_t profilesBefore = gl.profileMasks.size();

    HostWindow window(920, 653);
    ASSERT_NE(window.hwnd, nullptr);
    ClapInstance instance(module());
    ASSERT_TRUE(instance.activate(48000.0, 512));

    // Drawing the first frame takes seconds under wine's software OpenGL: every tenth opening draws,
    // the others close at once (the view and its context are made when the editor is).
    constexpr int kOpenings = 50;
    for (int i = 0; i < kOpenings; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(instance.guiCreate(false));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(instance.guiGetSize(width, height));
        EXPECT_EQ(width, 920u);
        EXPECT_EQ(height, 653u);
        EXPECT_TRUE(instance.guiCanResize());
        ASSERT_TRUE(instance.guiSetParent(reinterpret_cast<uintptr_t>(window.hwnd)));
        ASSERT_TRUE(instance.guiShow());
        const int swapsBefore = gl.swaps;
        if (i % 10 == 0)
            pumpMessages(i == 0 ? 600 : 100);
        if (i == 0) {
            int w = 0, h = 0;
            ASSERT_TRUE(window.editorSize(w, h));
            EXPECT_EQ(w, 920);
            EXPECT_EQ(h, 653);
            EXPECT_GT(gl.swaps, swapsBefore) << "the editor drew in its context";
        }
        instance.guiHide();
        instance.guiDestroy();
        pumpMessages(10);
        EXPECT_TRUE(gl.live.empty()) << gl.live.size() << " contexts left after the editor closed";
    }

    // One context for each view, made with the attributes and the compatibility profile that DGL's
    // OpenGL 2 drawing asks for (and one to choose the pixel format, deleted at once).
    EXPECT_EQ(gl.attributeContexts - attributeContextsBefore, kOpenings);
    EXPECT_EQ(gl.basicContexts - basicContextsBefore, kOpenings);
    EXPECT_EQ(gl.deleted - deletedBefore, 2 * kOpenings);
    EXPECT_EQ(
        std::vector<int>(gl.profileMasks.begin() + static_cast<std::ptrdiff_t>(profilesBefore), gl.profileMasks.end()),
        std::vector<int>(kOpenings, kCompatibilityBit));
    EXPECT_GT(gl.swaps, 0);
}

// With nothing changing, the editor draws its frame and then leaves the host's thread alone: the
// host's queue is found empty within a second of showing, and no further frame is drawn.
TEST(EditorWindows, AnIdleEditorLeavesTheHostsQueueEmpty)
{
    ASSERT_EQ(countedModule(), 4);
    ClapInstance instance(module());
    ASSERT_TRUE(instance.activate(48000.0, 512));
    for (const bool floating : {false, true}) {
        SCOPED_TRACE(floating ? "floating" : "embedded");
        std::unique_ptr<HostWindow> window;
        ASSERT_TRUE(instance.guiCreate(floating));
        if (!floating) {
            window = std::make_unique<HostWindow>(920, 653);
            ASSERT_TRUE(instance.guiSetParent(reinterpret_cast<uintptr_t>(window->hwnd)));
        }
        const int swapsBefore = gl.swaps;
        ASSERT_TRUE(instance.guiShow());
        EXPECT_TRUE(pumpUntilQueueEmpty(1000)) << "the host's queue never emptied";
        pumpMessages(1500); // the first frame, and the reports polled after it
        EXPECT_GT(gl.swaps, swapsBefore) << "the editor drew its frame";
        const int swapsIdle = gl.swaps;
        int foundEmpty = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
        while (std::chrono::steady_clock::now() < end) {
            if (pumpUntilQueueEmpty(1000))
                ++foundEmpty;
            Sleep(5);
        }
        EXPECT_GT(foundEmpty, 10);
        EXPECT_EQ(gl.swaps, swapsIdle) << "frames drawn with nothing changing";
        instance.guiHide();
        instance.guiDestroy();
        pumpMessages(10);
    }
    EXPECT_TRUE(gl.live.empty());
}
