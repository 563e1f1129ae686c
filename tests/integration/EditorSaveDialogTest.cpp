// The export buttons through the desktop's own save dialog: Xvfb, a private session bus, Debian's
// xdg-desktop-portal with its GTK backend, the CLAP test host showing the editor, and xdotool at the
// dialog's keyboard. The same program checks what the editor says when no dialog can open. ctest runs
// it once per desktop (KESTRILON_DIALOG_SETUP), each run on a bus of its own or on none:
//   portal                       portal and GTK file chooser     PortalSaveDialog.*
//   portal-without-file-chooser  portal, no backend              UnavailableSaveDialog.*
//   bus                          session bus, no portal          UnavailableSaveDialog.*
//   no-bus                       no session bus                  UnavailableSaveDialog.*
//   unset-bus                    no bus address, DISPLAY set     UnavailableSaveDialog.*
//   fake-portal                  tools/fake_portal.py            FakePortalSaveDialog.*
#include "DesktopPortal.h"
#include "EditorSession.h"
#include "ExportTestSupport.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The letters the typed names hold beyond ASCII get keys of their own on the server's keyboard: xdotool would
// otherwise bind each to a spare key just for its one stroke, and a dialog that reads the keyboard map a moment
// late loses the letter.
void bindTypedLetters()
{
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr)
        return;
    int first = 0, last = 0, perKey = 0;
    XDisplayKeycodes(x, &first, &last);
    KeySym* map = XGetKeyboardMapping(x, static_cast<KeyCode>(first), last - first + 1, &perKey);
    const KeySym letters[][2] = {{XK_ntilde, XK_Ntilde}, {XK_oacute, XK_Oacute}, {XK_aacute, XK_Aacute},
                                 {XK_eacute, XK_Eacute}, {XK_iacute, XK_Iacute}, {XK_uacute, XK_Uacute}};
    size_t next = 0;
    for (int code = last; code >= first && next < sizeof(letters) / sizeof(letters[0]); --code) {
        const KeySym* row = map + (code - first) * perKey;
        bool unused = true;
        for (int k = 0; k < perKey; ++k)
            unused = unused && row[k] == NoSymbol;
        if (!unused)
            continue;
        KeySym pair[2] = {letters[next][0], letters[next][1]};
        XChangeKeyboardMapping(x, code, 2, pair, 1);
        ++next;
    }
    XFree(map);
    XSync(x, 0);
    XCloseDisplay(x);
}

xtest::VirtualDisplay& display()
{
    static xtest::VirtualDisplay d;
    static const bool bound = (bindTypedLetters(), true);
    (void)bound;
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
        // The next session knows nothing of where the pointer is: a synchronous move onto the same button
        // again would wait for xdotool's timeout.
        xtest::xdotool("mousemove 0 0");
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

// Every path under a folder, for a failure's message.
std::string everythingIn(const fs::path& folder)
{
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        all += entry.path().string() + "\n";
    return all;
}

// A path as a portal puts it in a URI: every byte but the unreserved ones and '/' escaped.
std::string fileUri(const std::string& path, const std::string& start = "file://")
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = start;
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
            uri += c;
        else
            uri += std::string("%") + kHex[b >> 4] + kHex[b & 15];
    }
    return uri;
}

// The editor's notices, by their length in bytes against the 88 of the processor's idle message.
constexpr double kNotOpenedWidth = 72.0 / 88.0;
constexpr double kNotLocalWidth = 59.0 / 88.0;

// Waits until the status line draws something else than it did; how far it then reaches.
int waitForNewStatus(DialogSession& s, int before, int timeoutMs = kDialogTimeoutMs)
{
    int shown = before;
    s.pumpUntil([&] { return (shown = s.statusExtent(s.capture())) != before; }, timeoutMs);
    return shown;
}

// Names with what URIs escape and file systems keep: accents, ñ, spaces, # % ? &.
const char* const kFolderName = "M\xc3\xbasica #1 %20 ?&";
const char* const kMidiName = "a\xc3\xb1o ?&#%.mid";
const char* const kWavName = "canci\xc3\xb3n #%?& ma\xc3\xb1"
                             "ana.wav";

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

TEST(PortalSaveDialog, NamesWithAccentsSpacesAndUriSignsAreWrittenAsTyped)
{
    if (setup() != "portal")
        GTEST_SKIP() << "needs KESTRILON_DIALOG_SETUP=portal under dbus-run-session";
    struct Row {
        const char* kind;
        const char* name;
        const char* title;
    };
    const Row rows[] = {{"MIDI", kMidiName, kMidiTitle}, {"WAV", kWavName, kWavTitle}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        DialogSession s;
        const std::string folder = s.dir.path(kFolderName);
        fs::create_directories(folder);
        // The dialog starts in the host's working folder: the folder's name goes to the portal as bytes, and
        // comes back in the chosen file's URI.
        fs::current_path(folder);
        row.title == kMidiTitle ? s.clickExportMidi() : s.clickExportWav();
        const unsigned long dialog = s.waitForDialog(row.title);
        ASSERT_NE(dialog, 0u) << "no window titled \"" << row.title << "\"";
        s.keys(dialog, {"key ctrl+a", typed(row.name), "key Return"});

        const std::string path = folder + "/" + row.name;
        ASSERT_TRUE(s.waitForExport(path)) << "status: " << s.status() << "\nwritten: " << everythingIn(s.dir.root);
        EXPECT_EQ(exporttest::ScratchDir::listingOf(folder), std::set<std::string>{row.name});
        EXPECT_EQ(s.dir.listing(), std::set<std::string>{kFolderName});
        const std::vector<uint8_t> bytes = exporttest::readBytes(path);
        EXPECT_EQ(row.title == kMidiTitle ? exporttest::midiFileProblem(bytes) : exporttest::wavFileProblem(bytes), "");
    }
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

void expectTheNoticeUntilTheProcessorSpeaks(DialogSession& s)
{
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

TEST(UnavailableSaveDialog, EditorSaysSoUntilTheProcessorsStatusChanges)
{
    const std::string s0 = setup();
    if (s0 == "no-bus")
        ASSERT_FALSE(xtest::sessionBusAnswers())
            << "a session bus answers at " << std::getenv("DBUS_SESSION_BUS_ADDRESS");
    else if (s0 == "unset-bus")
        ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    else if (s0 == "bus" || s0 == "portal-without-file-chooser")
        ASSERT_TRUE(xtest::sessionBusAnswers()) << "run under dbus-run-session";
    else
        GTEST_SKIP() << "needs KESTRILON_DIALOG_SETUP=no-bus, unset-bus, bus or portal-without-file-chooser";

    // With no address, libdbus itself would start a bus for the X display (and the portal's daemons on it), which
    // outlive the host: whatever carries this display in its environment was started from here.
    const bool noBus = s0 == "no-bus" || s0 == "unset-bus";
    display();
    const std::string displayEntry = std::string("DISPLAY=") + std::getenv("DISPLAY");
    const std::vector<pid_t> before = xtest::processesWithEnvironment(displayEntry);

    {
        DialogSession s;
        expectTheNoticeUntilTheProcessorSpeaks(s);
    }
    // Nothing of the dialog's outlives the editor: no bus, no portal.
    const std::vector<pid_t> after = noBus ? xtest::processesWithEnvironment(displayEntry) : std::vector<pid_t>();
    for (const pid_t pid : after) {
        if (std::find(before.begin(), before.end(), pid) != before.end())
            continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        ADD_FAILURE() << "left running: " << pid << " " << name;
        kill(pid, SIGTERM);
    }
}

// The portal's answer decides nothing but the path: the fake portal answers as each case needs.
struct FakePortalSession : DialogSession {
    xtest::FakePortal start(const std::string& scenario, const std::string& uri, const std::string& otherUri = "")
    {
        return xtest::FakePortal(KESTRILON_TEST_TOOLS "/fake_portal.py", scenario, dir.path("portal.log"), uri,
                                 otherUri);
    }
    std::set<std::string> written() const
    {
        std::set<std::string> names = dir.listing();
        names.erase("portal.log");
        names.erase("portal.log.out");
        return names;
    }
};

bool fakePortalRun()
{
    return setup() == "fake-portal";
}

TEST(FakePortalSaveDialog, TheChosenPathIsDecodedExactly)
{
    if (!fakePortalRun())
        GTEST_SKIP() << "needs KESTRILON_DIALOG_SETUP=fake-portal under dbus-run-session";
    FakePortalSession s;
    const std::string folder = s.dir.path(kFolderName);
    fs::create_directories(folder);
    const std::string uri = fileUri(folder + "/" + kMidiName);
    ASSERT_NE(uri.find("M%C3%BAsica%20%231%20%2520%20%3F%26/a%C3%B1o%20%3F%26%23%25.mid"), std::string::npos) << uri;
    xtest::FakePortal portal = s.start("answer", uri);

    s.clickExportMidi();
    const std::string path = folder + "/" + kMidiName;
    ASSERT_TRUE(s.waitForExport(path)) << "status: " << s.status() << "\n" << portal.events();
    EXPECT_EQ(exporttest::ScratchDir::listingOf(folder), std::set<std::string>{kMidiName});
}

TEST(FakePortalSaveDialog, AnAnswerNamingNoLocalFileWritesNothing)
{
    if (!fakePortalRun())
        GTEST_SKIP() << "needs KESTRILON_DIALOG_SETUP=fake-portal under dbus-run-session";
    struct Row {
        const char* what;
        std::string uri; // with @ for the session's scratch folder
    };
    const Row rows[] = {
        {"another scheme, file:// inside", "sftp://host/x?file://@/stolen.mid"},
        {"another scheme", "smb://server@/stolen.mid"},
        {"a host part", "file://otherhost@/stolen.mid"},
        {"an escaped slash", "file://@/safe%2F..%2Fstolen.mid"},
        {"an escaped NUL", "file://@/stolen.mid%00.txt"},
        {"a malformed escape", "file://@/stolen%G1.mid"},
        {"a query", "file://@/stolen.mid?.mid"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakePortalSession s;
        std::string uri = row.uri;
        uri.replace(uri.find('@'), 1, fileUri(s.dir.root.string(), ""));
        const int idle = s.statusExtent(s.capture());
        xtest::FakePortal portal = s.start("answer", uri);

        s.clickExportMidi();
        const int shown = waitForNewStatus(s, idle);
        EXPECT_NEAR(static_cast<double>(shown) / idle, kNotLocalWidth, 0.08) << portal.events();
        EXPECT_NE(portal.events().find("response "), std::string::npos); // the portal did answer
        s.pump(300);
        EXPECT_TRUE(s.written().empty());
        EXPECT_EQ(s.status(), kIdle);
    }
}

TEST(FakePortalSaveDialog, AResponseFromAnotherHandleIsIgnored)
{
    if (!fakePortalRun())
        GTEST_SKIP() << "needs KESTRILON_DIALOG_SETUP=fake-portal under dbus-run-session";
    FakePortalSession s;
    xtest::FakePortal portal =
        s.start("other-handle", fileUri(s.dir.path("propio.wav")), fileUri(s.dir.path("ajeno.wav")));

    s.clickExportWav();
    ASSERT_TRUE(s.waitForExport(s.dir.path("propio.wav"))) << "status: " << s.status() << "\n" << portal.events();
    EXPECT_EQ(s.written(), std::set<std::string>{"propio.wav"});
}

TEST(FakePortalSaveDialog, ARequestNotTakenInTimeEndsWithTheNoticeAndItsLateAnswerIsDropped)
{
    if (!fakePortalRun())
        GTEST_SKIP() << "needs KESTRILON_DIALOG_SETUP=fake-portal under dbus-run-session";
    for (const char* scenario : {"never", "late"}) {
        SCOPED_TRACE(scenario);
        FakePortalSession s;
        const int idle = s.statusExtent(s.capture());
        xtest::FakePortal portal = s.start(scenario, fileUri(s.dir.path("tarde.mid")));

        s.clickExportMidi();
        ASSERT_TRUE(s.pumpUntil([&] { return portal.saw("request"); }, kDialogTimeoutMs));
        // The editor gives up on the request after its deadline, and leaves the bus with it.
        const int shown = waitForNewStatus(s, idle, 30000);
        EXPECT_NEAR(static_cast<double>(shown) / idle, kNotOpenedWidth, 0.08);
        EXPECT_TRUE(s.pumpUntil([&] { return portal.saw("client-gone"); }, kDialogTimeoutMs)) << portal.events();
        if (std::string(scenario) == "late")
            EXPECT_TRUE(s.pumpUntil([&] { return portal.saw("replied"); }, 30000)) << portal.events();
        s.pump(1000);
        EXPECT_TRUE(s.written().empty());
        EXPECT_EQ(s.statusExtent(s.capture()), shown);
    }
}

TEST(FakePortalSaveDialog, AClickReturnsToTheHostAtOnceWhileThePortalIsSlow)
{
    if (!fakePortalRun())
        GTEST_SKIP() << "needs KESTRILON_DIALOG_SETUP=fake-portal under dbus-run-session";
    FakePortalSession s;
    s.idle(300);
    xtest::FakePortal portal = s.start("slow", fileUri(s.dir.path("lento.mid")));

    // The click is handled inside one of the host's timer calls; the portal answers 3 s later.
    s.longestTick = 0.0;
    s.clickExportMidi();
    ASSERT_TRUE(s.pumpUntil([&] { return portal.saw("request"); }, kDialogTimeoutMs));
    const double clickTick = s.longestTick;
    std::printf("longest host timer call around the click: %.3f s\n", clickTick);
    EXPECT_FALSE(portal.saw("replied"));
    // Drawing in software takes its share of every call; waiting for the portal would take seconds.
    EXPECT_LT(clickTick, 1.0);

    ASSERT_TRUE(s.waitForExport(s.dir.path("lento.mid"))) << "status: " << s.status() << "\n" << portal.events();
}
