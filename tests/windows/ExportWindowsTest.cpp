// The export writers on Windows: UTF-8 paths reach the file system under their proper UTF-16 names, the
// destination is replaced whole or kept as it was, and no temporary file outlives a call.
#include "ExportPath.h"
#include "MidiFile.h"
#include "WavFile.h"

#include "ExportWriters.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

using namespace kestrilon;
using exporttest::exportTo;
using exporttest::messageOf;
using exporttest::Writer;
using exporttest::writerName;
using wintest::readBytes;
using wintest::ScratchDir;
using wintest::toUtf8;
using wintest::writeBytes;

namespace {

// Every writer test runs once for the MIDI writer and once for the WAV writer.
const Writer kWriters[] = {Writer::Midi, Writer::Wav};

// Plain ASCII, accented Latin, CJK (outside every ANSI code page at once) and emoji (surrogate pairs).
const wchar_t* const kNames[] = {
    L"beat.out",
    L"canci\u00f3n \u00f1and\u00fa.out",
    L"\u8282\u62cd \u30eb\u30fc\u30d7.out",
    L"\U0001F941 ritmo \U0001F3B9.out",
};

// What a successful export writes, taken from an export to a plain name in a folder of its own.
std::vector<uint8_t> expectedBytes(Writer w, bool large)
{
    // The reference export goes to an ASCII name in a fresh folder, so any difference in the
    // tested exports comes from the name or the destination's state.
    ScratchDir reference;
    exportTo(w, reference.utf8(L"reference"), large);
    return readBytes(reference.path(L"reference"));
}

} // namespace

TEST(ExportPathWindows, Utf8BecomesUtf16)
{
    struct Row {
        const char* utf8;
        const wchar_t* wide;
    };
    // The rows cover an empty string, plain ASCII, and UTF-8 sequences of two, three and four
    // bytes; the four-byte emoji must come out as one surrogate pair, which is two wchar_t units.
    const Row rows[] = {
        {"", L""},
        {"C:\\x\\beat.mid", L"C:\\x\\beat.mid"},
        {"canci\xc3\xb3n \xc3\xb1"
         "and\xc3\xba",
         L"canci\u00f3n \u00f1and\u00fa"},
        {"\xe8\x8a\x82\xe6\x8b\x8d", L"\u8282\u62cd"},
        {"\xf0\x9f\xa5\x81", L"\U0001F941"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(utf8ToWide(row.utf8), std::wstring(row.wide)) << row.utf8;

    // A malformed byte is not an error: the text around it comes through.
    const std::wstring mixed = utf8ToWide("a\xff"
                                          "b");
    // Only the characters on either side of the bad byte are checked; what replaces 0xff, if
    // anything, is left open.
    ASSERT_FALSE(mixed.empty());
    EXPECT_EQ(mixed.front(), L'a');
    EXPECT_EQ(mixed.back(), L'b');
}

TEST(ExportPathWindows, FilesOpenInBinaryMode)
{
    // Text mode would turn \n into \r\n on writing and stop reading at 0x1A.
    const std::vector<uint8_t> bytes = {'a', '\n', 'b', 0x1a, '\r', '\n', 'c'};
    for (const wchar_t* name : kNames) {
        ScratchDir dir;
        // The mode is "w" without "b", so the exact byte comparison below holds only if
        // openUtf8File opens the file in binary mode anyway.
        FILE* out = openUtf8File(dir.utf8(name), "w");
        ASSERT_NE(out, nullptr) << toUtf8(name);
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        EXPECT_EQ(std::fclose(out), 0);
        EXPECT_EQ(readBytes(dir.path(name)), bytes) << toUtf8(name);

        FILE* in = openUtf8File(dir.utf8(name), "r");
        ASSERT_NE(in, nullptr) << toUtf8(name);
        // The buffer is larger than the seven bytes written, and it is cut to the count fread
        // returns, so a read that stops at 0x1A shows up as a shorter vector.
        std::vector<uint8_t> back(32);
        back.resize(std::fread(back.data(), 1, back.size(), in));
        std::fclose(in);
        EXPECT_EQ(back, bytes) << toUtf8(name);
    }
    ScratchDir dir;
    // A missing file opened for reading, and a file in a missing folder opened for writing, both
    // give nullptr.
    EXPECT_EQ(openUtf8File(dir.utf8(L"missing"), "rb"), nullptr);
    EXPECT_EQ(openUtf8File(toUtf8(dir.path(L"no such folder\\x")), "wb"), nullptr);
}

TEST(ExportPathWindows, TemporaryNamesSitBesideTheDestination)
{
    const std::string folder = "C:\\M\xc3\xbasica\\";
    // The number is appended after ".quenmar-" as it stands; a negative one keeps its sign, which
    // gives the double dash in "--12".
    EXPECT_EQ(midiTemporaryPath(folder + "beat.mid", 1234567890123), folder + "beat.mid.quenmar-1234567890123.tmp");
    EXPECT_EQ(midiTemporaryPath("beat.mid", -12), "beat.mid.quenmar--12.tmp");

    const std::string first = wavTemporaryPath(folder + "beat.wav", 42);
    // Both calls pass the same number, 42, yet the WAV name also carries a counter, so the second
    // name must hold the first one's counter plus one.
    const std::string second = wavTemporaryPath(folder + "beat.wav", 42);
    const std::string prefix = folder + "beat.wav.quenmar-42-";
    ASSERT_EQ(first.compare(0, prefix.size(), prefix), 0) << first;
    ASSERT_EQ(first.compare(first.size() - 4, 4, ".tmp"), 0) << first;
    // std::stoul stops at the '.' of ".tmp", so this parses only the counter that follows the
    // prefix.
    const unsigned long counter = std::stoul(first.substr(prefix.size()));
    EXPECT_EQ(second, prefix + std::to_string(counter + 1) + ".tmp");
}

TEST(ExportWritersWindows, OneFrameWavHasTheExactBytes)
{
    // Two samples at 48000 Hz form the single stereo frame. They are written at gain 1.0 under the
    // emoji name, and the whole RIFF header and data chunk are compared byte for byte.
    RenderedAudio audio;
    audio.sampleRate = 48000;
    audio.samples = {1.0f, -1.0f};
    ScratchDir dir;
    writeWavFile(dir.utf8(kNames[3]), audio, 1.0f);
    const std::vector<uint8_t> expected = {'R', 'I', 'F',  'F',  42,   0,    0,    0,    'W',  'A',  'V', 'E',  'f',
                                           'm', 't', ' ',  16,   0,    0,    0,    1,    0,    2,    0,   0x80, 0xbb,
                                           0,   0,   0x00, 0x65, 0x04, 0,    6,    0,    24,   0,    'd', 'a',  't',
                                           'a', 6,   0,    0,    0,    0xf7, 0xff, 0x7f, 0x09, 0x00, 0x80};
    EXPECT_EQ(readBytes(dir.path(kNames[3])), expected);
}

TEST(ExportWritersWindows, NewDestinationIsCreatedUnderItsExactName)
{
    for (Writer w : kWriters) {
        const std::vector<uint8_t> expected = expectedBytes(w, true);
        ASSERT_GT(expected.size(), 1000u) << writerName(w);
        for (const wchar_t* name : kNames) {
            SCOPED_TRACE(std::string(writerName(w)) + " " + toUtf8(name));
            ScratchDir dir;
            exportTo(w, dir.utf8(name), true);
            // A listing that holds only the destination shows that no temporary file was left
            // behind.
            EXPECT_EQ(dir.listing(), std::set<std::wstring>{name});
            EXPECT_EQ(readBytes(dir.path(name)), expected);
        }
    }
}

TEST(ExportWritersWindows, ExistingDestinationIsReplacedWhole)
{
    for (Writer w : kWriters) {
        const std::vector<uint8_t> expected = expectedBytes(w, false);
        for (const wchar_t* name : kNames) {
            SCOPED_TRACE(std::string(writerName(w)) + " " + toUtf8(name));
            ScratchDir dir;
            // The old file of 100000 bytes is larger than the export, so any of its bytes left
            // after the export would show in the comparison.
            writeBytes(dir.path(name), std::vector<uint8_t>(100000, 'x'));
            exportTo(w, dir.utf8(name), false);
            EXPECT_EQ(dir.listing(), std::set<std::wstring>{name});
            EXPECT_EQ(readBytes(dir.path(name)), expected);
        }
    }
}

TEST(ExportWritersWindows, DestinationThatCannotBeReplacedIsKept)
{
    // The MIDI writer's message comes first and the WAV writer's second, matching the index chosen
    // from the writer below.
    const char* const notReplaced[] = {"No se pudo finalizar el archivo MIDI.",
                                       "No se completo la exportacion; el archivo anterior se ha conservado."};
    const std::vector<uint8_t> old = {'o', 'l', 'd'};

    // Each row sets up a destination holding `old` that MoveFileExW may not replace, runs the export while
    // the obstacle stands, and returns the path whose bytes must still be `old`.
    struct Row {
        const char* what;
        std::function<std::wstring(const std::wstring& destination, const std::function<void()>& runExport)> run;
    };
    const Row rows[] = {
        {"a folder that is not empty",
         [&](const std::wstring& destination, const std::function<void()>& runExport) {
             // A folder that holds a file cannot be replaced by a rename, so its file must keep
             // the old bytes.
             CreateDirectoryW(destination.c_str(), nullptr);
             writeBytes(destination + L"\\kept", old);
             runExport();
             return destination + L"\\kept";
         }},
        {"a file open elsewhere without delete sharing",
         [&](const std::wstring& destination, const std::function<void()>& runExport) {
             writeBytes(destination, old);
             // The handle shares reading and writing but not deletion, so the destination cannot
             // be replaced while it stays open; it is closed only after the export.
             HANDLE held = CreateFileW(destination.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             EXPECT_NE(held, INVALID_HANDLE_VALUE);
             runExport();
             CloseHandle(held);
             return destination;
         }},
    };
    for (const Row& row : rows) {
        for (Writer w : kWriters) {
            for (const wchar_t* name : kNames) {
                SCOPED_TRACE(std::string(row.what) + ", " + writerName(w) + " " + toUtf8(name));
                ScratchDir dir;
                std::string message;
                const std::wstring kept =
                    row.run(dir.path(name), [&] { message = messageOf(w, dir.utf8(name), true); });
                EXPECT_EQ(message, notReplaced[w == Writer::Midi ? 0 : 1]);
                EXPECT_EQ(dir.listing(), std::set<std::wstring>{name}); // the temporary file is gone
                EXPECT_EQ(readBytes(kept), old);
            }
        }
    }
}

TEST(ExportWritersWindows, MissingFolderCreatesNothing)
{
    const char* const unwritable[] = {"No se pudo guardar el MIDI.", "No se pudo escribir el WAV en esa carpeta."};
    for (Writer w : kWriters) {
        for (const wchar_t* name : kNames) {
            SCOPED_TRACE(std::string(writerName(w)) + " " + toUtf8(name));
            ScratchDir dir;
            // The destination sits in a folder that does not exist, so the export must fail
            // without creating anything in the scratch folder.
            EXPECT_EQ(messageOf(w, toUtf8(dir.path(L"no such folder\\") + name), false),
                      unwritable[w == Writer::Midi ? 0 : 1]);
            EXPECT_TRUE(dir.listing().empty());
        }
    }
}

// Sets a file's (or a folder's) last write time `seconds` into the past.
void age(const std::wstring& path, int seconds)
{
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder as well as a file.
    HANDLE file =
        CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t;
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    // FILETIME counts 100 ns units, so there are 10,000,000 per second; the 3600 seconds used
    // below come to 36,000,000,000 units.
    t.QuadPart -= static_cast<ULONGLONG>(seconds) * 10000000ull;
    FILETIME then;
    then.dwLowDateTime = t.LowPart;
    then.dwHighDateTime = t.HighPart;
    // The creation time is left as it was, and both the last access and last write times are set
    // to the past time.
    EXPECT_TRUE(SetFileTime(file, nullptr, &then, &then));
    CloseHandle(file);
}

TEST(ExportWritersWindows, SuccessfulExportRemovesTemporariesLeftByInterruptedOnes)
{
    struct Row {
        const wchar_t* before; // put before the destination's name (another destination), or empty
        const wchar_t* after;  // put after it
        bool folder;
        bool aged; // last written an hour ago, or just now
        bool held; // open, as by an export still writing it
        bool stays;
    };
    // Only the first two rows must be removed: an hour old, closed, and named like a MIDI or WAV
    // temporary. A fresh file, a held file, a folder, a leading zero, letters, a trailing dash,
    // non-ASCII digits, an extra suffix or another prefix all keep a file.
    const Row rows[] = {
        {L"", L".quenmar-1234567890123.tmp", false, true, false, false},
        {L"", L".quenmar--42-7.tmp", false, true, false, false},
        {L"", L".quenmar-77.tmp", false, false, false, true},
        {L"", L".quenmar-88-2.tmp", false, true, true, true},
        {L"", L".quenmar-5.tmp", true, true, false, true},
        {L"", L".quenmar-0123.tmp", false, true, false, true},
        {L"", L".quenmar-12a3.tmp", false, true, false, true},
        {L"", L".quenmar-5-.tmp", false, true, false, true},
        {L"", L".quenmar-\u0661\u0662.tmp", false, true, false, true},
        {L"", L".quenmar-5.tmp.bak", false, true, false, true},
        {L"x", L".quenmar-5.tmp", false, true, false, true},
    };
    for (Writer w : kWriters) {
        for (const wchar_t* name : {kNames[0], kNames[1], kNames[3]}) {
            SCOPED_TRACE(std::string(writerName(w)) + " " + toUtf8(name));
            ScratchDir dir;
            std::set<std::wstring> expected = {name};
            std::vector<HANDLE> held;
            std::wstring heldName;
            for (const Row& row : rows) {
                const std::wstring file = std::wstring(row.before) + name + row.after;
                if (row.folder)
                    CreateDirectoryW(dir.path(file).c_str(), nullptr);
                else
                    writeBytes(dir.path(file), {'o', 'l', 'd'});
                if (row.aged)
                    age(dir.path(file), 3600);
                if (row.held) {
                    held.push_back(CreateFileW(dir.path(file).c_str(), GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
                    ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
                    // Only one row is held open, so its name is the one that the second export
                    // must remove.
                    heldName = file;
                }
                if (row.stays)
                    expected.insert(file);
            }
            exportTo(w, dir.utf8(name), false);
            EXPECT_EQ(dir.listing(), expected);
            // The destination still gets the same bytes as a plain export, whatever lies beside
            // it.
            EXPECT_EQ(readBytes(dir.path(name)), expectedBytes(w, false));

            // Closed, the held one goes at the next export.
            for (HANDLE h : held)
                CloseHandle(h);
            // Once its handle is closed, the formerly held temporary, being an hour old, must go
            // with the next export.
            exportTo(w, dir.utf8(name), true);
            expected.erase(heldName);
            EXPECT_EQ(dir.listing(), expected);
        }
    }
}

TEST(ExportWritersWindows, EmptyMidiPathIsRefused)
{
    // An empty destination is refused with a message of its own, not treated as an unwritable
    // folder.
    EXPECT_EQ(messageOf(Writer::Midi, "", false), "Elige un archivo de destino.");
}

TEST(ExportWritersWindows, NamesOfTheFileSystemsLongestAreExported)
{
    // 255 bytes either way: the host's file system under wine counts UTF-8 bytes, Windows UTF-16 units.
    const std::wstring names[] = {std::wstring(251, L'x') + L".out", std::wstring(85, L'\u8282')};
    for (Writer w : kWriters) {
        const std::vector<uint8_t> expected = expectedBytes(w, true);
        for (const std::wstring& name : names) {
            SCOPED_TRACE(std::string(writerName(w)) + " " + std::to_string(toUtf8(name).size()) + " bytes");
            ScratchDir dir;
            // An empty message means that the export succeeded.
            EXPECT_EQ(messageOf(w, dir.utf8(name), true), "");
            EXPECT_EQ(dir.listing(), std::set<std::wstring>{name});
            EXPECT_EQ(readBytes(dir.path(name)), expected);
        }
    }
}
