// The export buttons through the desktop's own save dialog: Xvfb, a private session bus, Debian's
// xdg-desktop-portal with its GTK backend, the CLAP test host showing the editor, and xdotool at the
// dialog's keyboard. The same program checks what the editor says when no dialog can open. ctest runs
// it once per desktop (KESTRILON_DIALOG_SETUP), each run on a bus of its own or on none:
//   portal                       portal and GTK file chooser     PortalSaveDialog.*
//   portal-without-file-chooser  portal, no backend              UnavailableSaveDialog.*
//   bus                          session bus, no portal          UnavailableSaveDialog.*
//   no-bus                       no session bus                  UnavailableSaveDialog.*
#include "DesktopPortal.h"
#include "EditorSession.h"
#include "ExportTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using xtest::Image;

namespace {

const char* const kIdle = "Activa monitorizacion de entrada en la pista del microfono. Volumen de escucha moderado.";
const char* const kDone = "Exportacion completada. Importa el archivo en el DAW.";
const char* const kCleared = "Capa borrada. Puedes deshacer.";
const char* const kMidiTitle = "Exportar MIDI con partes separadas por canal";
const char* const kWavTitle = "Exportar beat WAV";

// A melody note and a drum hit over four bars of 3/4.
const char* const kPattern = "16.000000\n120 3 4 2\n0 2 60 100 0 0 0\n1 0.2 36 110 9 1 0\n";

// Generous bounds for things that take well under a second; only a fault runs into them.
constexpr int kDialogTimeoutMs = 20000;
constexpr int kExportTimeoutMs = 20000;

std::string setup()
{
    const char* s = std::getenv("KESTRILON_DIALOG_SETUP");
    return s != nullptr ? s : "";
}

xtest::VirtualDisplay& display()
{
    static xtest::VirtualDisplay d;
    return d;
}

// The desktop this run has, made once for the whole program, after the X server and before the module.
xtest::DesktopPortal* desktop()
{
    display();
    static std::unique_ptr<xtest::DesktopPortal> portal = [] {
        const std::string s = setup();
        std::unique_ptr<xtest::DesktopPortal> p;
        if (s == "portal")
            p.reset(new xtest::DesktopPortal(xtest::DesktopPortal::Backend::kGtk, KESTRILON_TEST_TMP));
        else if (s == "portal-without-file-chooser")
            p.reset(new xtest::DesktopPortal(xtest::DesktopPortal::Backend::kNone, KESTRILON_TEST_TMP));
        return p;
    }();
    return portal.get();
}

testhost::ClapModule& module()
{
    desktop();
    static testhost::ClapModule m(KESTRILON_CLAP_MODULE);
    return m;
}

// The editor open on a restored loop, the exports' scratch folder as the host's working folder (where
// the dialog starts).
struct DialogSession : xtest::EditorSession {
    DialogSession() : xtest::EditorSession(module())
    {
        loadPattern(kPattern);
        previousDir = fs::current_path();
        fs::current_path(dir.root);
    }
    // A dialog left open by a failed check would lie over the next test's editor.
    ~DialogSession()
    {
        for (const char* title : {kMidiTitle, kWavTitle})
            for (unsigned long id : xtest::viewableWindowsNamed(title)) {
                xtest::xdotool("windowfocus --sync " + std::to_string(id));
                xtest::xdotool("key Escape");
                waitUntilClosed(title);
            }
        fs::current_path(previousDir);
    }

    void clickExportMidi() { click(138, 653); }
    void clickExportWav() { click(348, 653); }

    // The dialog's window, once it is on the screen; 0 if it never comes. The editor keeps running.
    unsigned long waitForDialog(const char* title)
    {
        unsigned long id = 0;
        pumpUntil(
            [&] {
                const std::vector<unsigned long> ids = xtest::viewableWindowsNamed(title);
                id = ids.size() == 1 ? ids[0] : 0;
                return id != 0;
            },
            kDialogTimeoutMs);
        return id;
    }

    bool waitUntilClosed(const char* title)
    {
        return pumpUntil([&] { return xtest::viewableWindowsNamed(title).empty(); }, kDialogTimeoutMs);
    }

    // Keys go to the dialog as typed on the keyboard, once it has the input focus.
    static void keys(unsigned long dialog, const std::vector<std::string>& commands)
    {
        ASSERT_TRUE(xtest::xdotool("windowfocus --sync " + std::to_string(dialog)));
        for (const std::string& c : commands)
            ASSERT_TRUE(xtest::xdotool(c)) << c;
    }

    bool waitForExport(const std::string& path)
    {
        return pumpUntil([&] { return fs::exists(path) && status() == kDone; }, kExportTimeoutMs);
    }

    exporttest::ScratchDir dir;
    fs::path previousDir;
};

std::string typed(const std::string& text)
{
    return "type --delay 5 " + exporttest::shellQuote(text);
}

} // namespace

TEST(PortalSaveDialog, MidiExportOffersTheDefaultNameAndWritesTheChosenFile)
{
    if (setup() != "portal")
        GTEST_SKIP() << "needs KESTRILON_DIALOG_SETUP=portal under dbus-run-session";
    DialogSession s;
    ASSERT_EQ(s.status(), kIdle);
    const int idleExtent = s.statusExtent(s.capture());

    s.longestTick = 0.0;
    s.clickExportMidi();
    const unsigned long dialog = s.waitForDialog(kMidiTitle);
    ASSERT_NE(dialog, 0u) << "no window titled \"" << kMidiTitle << "\"";
    std::printf("longest editor tick while the dialog opened: %.3f s\n", s.longestTick);
    // The name field holds the default name: typing a folder in front of it saves under that name.
    const std::string folder = s.dir.path("midi");
    fs::create_directories(folder);
    s.keys(dialog, {"key Home", typed(folder + "/"), "key Return"});

    const std::string path = folder + "/Quenmar-Kestrilon.mid";
    ASSERT_TRUE(s.waitForExport(path)) << "status: " << s.status();
    EXPECT_TRUE(s.waitUntilClosed(kMidiTitle));
    EXPECT_EQ(s.dir.listing(), std::set<std::string>{"midi"});

    const std::string midi = exporttest::runPythonTool("check_midi.py", path);
    EXPECT_NE(midi.find("type 0\ntracks 1\nticks 960\ntempo 0 625000\ntimesig 0 3 4 24 8\n"), std::string::npos)
        << midi;
    EXPECT_NE(midi.find("on 0 0 60 100\n"), std::string::npos) << midi;
    EXPECT_NE(midi.find("on 960 9 36 110\n"), std::string::npos) << midi;
    EXPECT_NE(midi.find("off 1920 0 60 0\n"), std::string::npos) << midi;

    // The status line now draws the 53-byte message where the 88-byte one was.
    const int doneExtent = s.statusExtent(s.capture());
    EXPECT_NEAR(static_cast<double>(doneExtent) / idleExtent, 53.0 / 88.0, 0.08);
}

TEST(PortalSaveDialog, WavExportAppendsTheExtensionToATypedName)
{
    if (setup() != "portal")
        GTEST_SKIP() << "needs KESTRILON_DIALOG_SETUP=portal under dbus-run-session";
    DialogSession s;

    s.clickExportWav();
    const unsigned long dialog = s.waitForDialog(kWavTitle);
    ASSERT_NE(dialog, 0u) << "no window titled \"" << kWavTitle << "\"";
    s.keys(dialog, {"key ctrl+a", typed(s.dir.path("beat")), "key Return"});

    const std::string path = s.dir.path("beat.wav");
    ASSERT_TRUE(s.waitForExport(path)) << "status: " << s.status();
    EXPECT_EQ(s.dir.listing(), std::set<std::string>{"beat.wav"});
    // One pass of 16 beats at the default 96 BPM.
    EXPECT_EQ(exporttest::soxInfo(path), "2 24 48000 480000");
}

TEST(PortalSaveDialog, CancelledDialogWritesNothingAndLeavesTheStatus)
{
    if (setup() != "portal")
        GTEST_SKIP() << "needs KESTRILON_DIALOG_SETUP=portal under dbus-run-session";
    DialogSession s;
    const int before = s.statusExtent(s.capture());

    s.clickExportMidi();
    const unsigned long dialog = s.waitForDialog(kMidiTitle);
    ASSERT_NE(dialog, 0u);
    s.keys(dialog, {"key Escape"});
    ASSERT_TRUE(s.waitUntilClosed(kMidiTitle));
    // Nothing to wait for but time: the editor hears of the cancel within a few idle ticks.
    s.pump(500);

    EXPECT_TRUE(s.dir.listing().empty());
    EXPECT_EQ(s.status(), kIdle);
    EXPECT_EQ(s.statusExtent(s.capture()), before);

    // The dialog opens again after a cancel.
    s.clickExportMidi();
    const unsigned long again = s.waitForDialog(kMidiTitle);
    ASSERT_NE(again, 0u);
    s.keys(again, {"key Escape"});
    EXPECT_TRUE(s.waitUntilClosed(kMidiTitle));
}

TEST(UnavailableSaveDialog, EditorSaysSoUntilTheProcessorsStatusChanges)
{
    const std::string s0 = setup();
    if (s0 == "no-bus")
        ASSERT_FALSE(xtest::sessionBusAnswers())
            << "a session bus answers at " << std::getenv("DBUS_SESSION_BUS_ADDRESS");
    else if (s0 == "bus" || s0 == "portal-without-file-chooser")
        ASSERT_TRUE(xtest::sessionBusAnswers()) << "run under dbus-run-session";
    else
        GTEST_SKIP() << "needs KESTRILON_DIALOG_SETUP=no-bus, bus or portal-without-file-chooser";

    DialogSession s;
    ASSERT_EQ(s.status(), kIdle);
    const int idle = s.statusExtent(s.capture());

    for (int button = 0; button < 2; ++button) {
        SCOPED_TRACE(button == 0 ? "EXPORTAR MIDI" : "EXPORTAR WAV");
        s.longestTick = 0.0;
        button == 0 ? s.clickExportMidi() : s.clickExportWav();
        std::printf("longest editor tick around the click: %.3f s\n", s.longestTick);

        // The editor's notice (72 bytes) stands where the processor's 88-byte message was, through
        // many polls of that unchanged message, which the processor still reports. Glyphs differ in
        // width, so lengths compare only roughly. Where a bus runs, the refusal comes at idle.
        const auto clicked = std::chrono::steady_clock::now();
        int shown = idle;
        EXPECT_TRUE(s.pumpUntil([&] { return (shown = s.statusExtent(s.capture())) != idle; }, kDialogTimeoutMs));
        std::printf("notice drawn %.3f s after the click\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count());
        EXPECT_NEAR(static_cast<double>(shown) / idle, 72.0 / 88.0, 0.08);
        s.pump(300);
        EXPECT_EQ(s.statusExtent(s.capture()), shown);
        EXPECT_EQ(s.status(), kIdle);
        EXPECT_TRUE(xtest::viewableWindowsNamed(button == 0 ? kMidiTitle : kWavTitle).empty());
    }

    // The processor's next message replaces the notice.
    s.click(558, 653); // "BORRAR CAPA"
    ASSERT_TRUE(s.pumpUntil([&] { return s.status() == kCleared; }, kExportTimeoutMs));
    s.pump(100);
    EXPECT_NEAR(static_cast<double>(s.statusExtent(s.capture())) / idle, 30.0 / 88.0, 0.08);
    EXPECT_TRUE(s.dir.listing().empty());
}
