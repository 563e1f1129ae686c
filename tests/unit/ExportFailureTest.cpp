// Both writers: the destination holds either its old content or the complete new file, never a part,
// and no temporary file outlives a call.
#include "ExportPath.h"
#include "MidiFile.h"
#include "WavFile.h"

#include "ExportTestSupport.h"
#include "ExportWriters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <set>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace kestrilon;
using exporttest::exportTo;
using exporttest::messageOf;
using exporttest::readBytes;
using exporttest::ScratchDir;
using exporttest::writeBytes;
using exporttest::Writer;
using exporttest::writerName;

namespace {

// Each message table is indexed by at(w): slot 0 holds the MIDI writer's text and slot 1 the WAV
// writer's.
const char* const kUnwritableFolder[] = {"No se pudo guardar el MIDI.", "No se pudo escribir el WAV en esa carpeta."};
const char* const kNotReplaced[] = {"No se pudo finalizar el archivo MIDI.",
                                    "No se completo la exportacion; el archivo anterior se ha conservado."};
const char* const kShortWrite[] = {"No se completo la exportacion.",
                                   "No se completo la exportacion; el archivo anterior se ha conservado."};

// Maps a writer to its slot in the message tables: Midi gives 0, and any other writer gives 1.
int at(Writer w)
{
    return w == Writer::Midi ? 0 : 1;
}

// The bytes a successful export writes, taken from an export into a folder of its own.
std::vector<uint8_t> expectedBytes(Writer w, bool large)
{
    // A scratch folder of its own keeps the reference export from sharing a folder with, or being
    // swept with, the files of the test that calls this.
    ScratchDir reference;
    const std::string path = reference.path("reference");
    exportTo(w, path, large);
    return readBytes(path);
}

// Runs the export in a child process whose file size limit is `limit` bytes, as a disk that fills up.
std::string messageWithFileSizeLimit(Writer w, const std::string& path, bool large, rlim_t limit)
{
    // The child sends its result back through this pipe, so the file size limit applies only to
    // the child and never to the test process.
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // With SIGXFSZ ignored, a write past the limit fails with an error that the writer must
        // report, instead of killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        // The export message ends up in the pipe; an empty string means the export succeeded.
        std::string message = setrlimit(RLIMIT_FSIZE, &rl) == 0 ? messageOf(w, path, large) : "setrlimit failed";
        ssize_t ignored = write(fds[1], message.data(), message.size());
        (void)ignored;
        close(fds[1]);
        // _exit skips atexit handlers and stdio flushing, so the child does not run test-framework
        // teardown or write out buffers it copied from the parent.
        _exit(0);
    }
    close(fds[1]);
    std::string message;
    char buffer[256];
    ssize_t got;
    // Reads until end of file, which comes once the child has written its message and closed its
    // end of the pipe.
    while ((got = read(fds[0], buffer, sizeof(buffer))) > 0)
        message.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return message;
}

// Plain ASCII, accented Latin, CJK and emoji names, so temporary and final names are checked with
// two-, three- and four-byte UTF-8.
const char* const kNames[] = {"beat.out", "canción ñandú.out", "节拍 ループ.out", "🥁 ritmo 🎹.out"};
const Writer kWriters[] = {Writer::Midi, Writer::Wav};

// The signal handler cannot take arguments, so the child stores its pipe end here before it
// installs the handler.
int gStalledNotify = -1;

// Uses only write and pause, which are async-signal-safe. The endless pause keeps the child alive
// in the middle of its write, so its temporary file stays half written and still held by that
// process.
void stallOnFileTooLarge(int)
{
    const char byte = 1;
    ssize_t ignored = write(gStalledNotify, &byte, 1);
    (void)ignored;
    for (;;)
        pause();
}

// An export in a child process that stops in the middle of writing its temporary file: a file size
// limit raises SIGXFSZ inside the write, and the handler tells the parent and waits there.
class StalledExport {
public:
    // Blocks until the child reports the stall. If the child exits first, read sees end of file
    // and stalled stays false.
    StalledExport(Writer w, const std::string& path)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            gStalledNotify = fds[1];
            std::signal(SIGXFSZ, stallOnFileTooLarge);
            // A 1000-byte limit with the large export makes the write of the temporary file cross
            // the limit and raise SIGXFSZ.
            const rlimit rl{1000, 1000};
            if (setrlimit(RLIMIT_FSIZE, &rl) == 0)
                messageOf(w, path, true);
            _exit(0);
        }
        close(fds[1]);
        char byte = 0;
        stalled = read(fds[0], &byte, 1) == 1;
        close(fds[0]);
    }
    ~StalledExport() { kill(); }
    // Copying is deleted so that two objects never kill and reap the same child.
    StalledExport(const StalledExport&) = delete;
    StalledExport& operator=(const StalledExport&) = delete;

    // SIGKILL ends the child without cleanup, the way a crash would, so its temporary file is left
    // behind. The child is then reaped, and pid is reset so the destructor does not signal it
    // again.
    void kill()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }

    pid_t pid = -1;
    bool stalled = false;
};

// Sets the modification time of a file (or of a link itself) `seconds` into the past.
void age(const std::string& path, int seconds)
{
    // Sets both the access time and the modification time to the same moment; the sweep removes
    // only temporaries that were last written long enough ago.
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    // AT_SYMLINK_NOFOLLOW ages the link itself, so the target keeps its own time.
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace

TEST(ExportWriters, NewDestinationIsCreatedUnderItsExactName)
{
    for (Writer w : kWriters) {
        for (const char* name : kNames) {
            ScratchDir dir;
            exportTo(w, dir.path(name), true);
            // The listing must be exactly the destination: no temporary file is left and the name
            // is kept byte for byte.
            EXPECT_EQ(dir.listing(), std::set<std::string>{name}) << writerName(w) << " " << name;
            EXPECT_EQ(readBytes(dir.path(name)), expectedBytes(w, true)) << writerName(w) << " " << name;
        }
    }
}

TEST(ExportWriters, ExistingDestinationIsReplacedWhole)
{
    for (Writer w : kWriters) {
        for (const char* name : kNames) {
            ScratchDir dir;
            // The old content has 100000 bytes, more than the small export writes, so any leftover
            // tail from the old file would make the byte comparison fail.
            writeBytes(dir.path(name), std::vector<uint8_t>(100000, 'x'));
            exportTo(w, dir.path(name), false);
            EXPECT_EQ(dir.listing(), std::set<std::string>{name}) << writerName(w) << " " << name;
            EXPECT_EQ(readBytes(dir.path(name)), expectedBytes(w, false)) << writerName(w) << " " << name;
        }
    }
}

TEST(ExportWriters, MissingFolderCreatesNothing)
{
    for (Writer w : kWriters) {
        for (const char* name : kNames) {
            ScratchDir dir;
            // The missing folder is inside the scratch folder, so an empty listing also shows that
            // the writer did not create the folder.
            const std::string path = (dir.root / "no such folder" / name).string();
            EXPECT_EQ(messageOf(w, path, false), kUnwritableFolder[at(w)]) << writerName(w) << " " << name;
            EXPECT_TRUE(dir.listing().empty()) << writerName(w) << " " << name;
        }
    }
}

TEST(ExportWriters, DestinationThatCannotBeReplacedIsKept)
{
    // rename() cannot put a file in place of a non-empty directory.
    for (Writer w : kWriters) {
        for (const char* name : kNames) {
            ScratchDir dir;
            exporttest::fs::create_directory(dir.path(name));
            const std::string kept = (exporttest::fs::path(dir.path(name)) / "kept").string();
            writeBytes(kept, {'o', 'l', 'd'});
            // The kept file inside the directory must stay unchanged, and the temporary file must
            // be removed after the failed rename.
            EXPECT_EQ(messageOf(w, dir.path(name), true), kNotReplaced[at(w)]) << writerName(w) << " " << name;
            EXPECT_EQ(dir.listing(), std::set<std::string>{name}) << writerName(w) << " " << name;
            EXPECT_TRUE(exporttest::fs::is_directory(dir.path(name)));
            EXPECT_EQ(readBytes(kept), (std::vector<uint8_t>{'o', 'l', 'd'}));
        }
    }
}

TEST(ExportWriters, FullDiskKeepsOldDestinationAndRemovesTemporary)
{
    const std::vector<uint8_t> old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    struct Row {
        const char* name;
        Writer writer;
        bool large;
        rlim_t limit;
    };
    // Each limit is a file size in bytes. For WAV, 44 is the header, so 44 + 12288 + 100 stops the
    // write 100 bytes past the first 12288 bytes of samples. 44 + 24582 - 1 stops it one byte
    // short of the whole large file.
    const Row rows[] = {
        {"MIDI fails at the final flush", Writer::Midi, false, 20},
        {"MIDI write comes up short", Writer::Midi, true, 8192},
        {"WAV header", Writer::Wav, true, 30},
        {"WAV second chunk", Writer::Wav, true, 44 + 12288 + 100},
        {"WAV last partial chunk", Writer::Wav, true, 44 + 24582 - 1},
    };
    for (const Row& row : rows) {
        // Covers the plain ASCII name and the emoji name only.
        for (const char* name : {kNames[0], kNames[3]}) {
            ScratchDir dir;
            writeBytes(dir.path(name), old);
            EXPECT_EQ(messageWithFileSizeLimit(row.writer, dir.path(name), row.large, row.limit),
                      kShortWrite[at(row.writer)])
                << row.name << " " << name;
            EXPECT_EQ(dir.listing(), std::set<std::string>{name}) << row.name << " " << name;
            EXPECT_EQ(readBytes(dir.path(name)), old) << row.name << " " << name;
        }
    }
    // The same limit with room for the whole file lets the export through.
    ScratchDir dir;
    // A limit of exactly 44 + 24582 bytes is the size of the whole large WAV, so the write fits
    // and the message is empty.
    EXPECT_EQ(messageWithFileSizeLimit(Writer::Wav, dir.path("fits.wav"), true, 44 + 24582), "");
    EXPECT_EQ(readBytes(dir.path("fits.wav")), expectedBytes(Writer::Wav, true));
}

TEST(ExportWriters, EmptyMidiPathIsRefused)
{
    EXPECT_EQ(messageOf(Writer::Midi, "", false), "Elige un archivo de destino.");
    // With an empty path the temporary name would be ".quenmar-…" relative to the working
    // directory, so the working directory is checked for any such leftover.
    for (const auto& entry : exporttest::fs::directory_iterator(exporttest::fs::current_path()))
        EXPECT_EQ(entry.path().filename().string().find(".quenmar-"), std::string::npos);
}

TEST(ExportWriters, ReaderSeesOnlyOldOrCompleteNewFile)
{
    for (Writer w : kWriters) {
        const std::vector<uint8_t> small = expectedBytes(w, false);
        const std::vector<uint8_t> large = expectedBytes(w, true);
        ScratchDir dir;
        const std::string path = dir.path("polled");
        // The destination exists before the reader starts, so every read finds either the old file
        // or the complete new one.
        exportTo(w, path, false);

        std::atomic<bool> stop{false};
        std::atomic<int> reads{0};
        std::atomic<int> torn{0};
        std::thread reader([&] {
            while (!stop.load()) {
                // A torn read is any content that is neither complete export, such as a truncated
                // file or a mix of both.
                const std::vector<uint8_t> seen = readBytes(path);
                if (seen != small && seen != large)
                    ++torn;
                ++reads;
            }
        });
        // Alternates large and small exports so that consecutive files differ and any partial
        // replacement would show up.
        for (int i = 0; i < 60; ++i)
            exportTo(w, path, i % 2 == 0);
        stop = true;
        reader.join();

        EXPECT_EQ(torn.load(), 0) << writerName(w);
        // More than 60 reads shows that the reader ran alongside the exports instead of only
        // before or after them.
        EXPECT_GT(reads.load(), 60) << writerName(w);
        EXPECT_EQ(dir.listing(), std::set<std::string>{"polled"}) << writerName(w);
    }
}

TEST(ExportWriters, SuccessfulExportRemovesTemporariesLeftByInterruptedOnes)
{
    enum Kind { kFile, kFolder, kLink };
    struct Row {
        const char* before; // put before the destination's name (another destination), or ""
        const char* after;  // put after it
        Kind kind;
        bool aged; // last written an hour ago, or just now
        bool stays;
    };
    // The names these rows accept are destination + ".quenmar-" + a signed 64-bit number in
    // canonical form, optionally followed by "-" + an unsigned 32-bit number, then ".tmp". Leading
    // zeros, "-0", "+", spaces, out-of-range values, other case and extra text are all refused.
    const Row rows[] = {
        // The writers' own names for the destination, left an hour ago: removed.
        {"", ".quenmar-1234567890123.tmp", kFile, true, false},
        {"", ".quenmar-0.tmp", kFile, true, false},
        {"", ".quenmar--42-7.tmp", kFile, true, false},
        {"", ".quenmar-9223372036854775807-4294967295.tmp", kFile, true, false},
        {"", ".quenmar--9223372036854775808.tmp", kFile, true, false},
        // The same names written to a moment ago: perhaps an export between creating and locking.
        {"", ".quenmar-77.tmp", kFile, false, true},
        {"", ".quenmar-78-1.tmp", kFile, false, true},
        // Anything else stays.
        {"", ".quenmar-5.tmp", kFolder, true, true},
        {"", ".quenmar-6.tmp", kLink, true, true},
        {"", ".quenmar-123.tmp.bak", kFile, true, true},
        {"", ".quenmar-12a3.tmp", kFile, true, true},
        {"", ".quenmar-0123.tmp", kFile, true, true},
        {"", ".quenmar--0.tmp", kFile, true, true},
        {"", ".quenmar-+5.tmp", kFile, true, true},
        {"", ".quenmar- 5.tmp", kFile, true, true},
        {"", ".quenmar-.tmp", kFile, true, true},
        {"", ".quenmar-5-.tmp", kFile, true, true},
        {"", ".quenmar-5--1.tmp", kFile, true, true},
        {"", ".quenmar-5-01.tmp", kFile, true, true},
        {"", ".quenmar-1-2-3.tmp", kFile, true, true},
        {"", ".quenmar-9223372036854775808.tmp", kFile, true, true},
        {"", ".quenmar-5-4294967296.tmp", kFile, true, true},
        {"", ".quenmar-5.TMP", kFile, true, true},
        {"", ".Quenmar-5.tmp", kFile, true, true},
        {"", ".quenmar-5.tmpx", kFile, true, true},
        {"", "x.quenmar-5.tmp", kFile, true, true},
        {"x", ".quenmar-5.tmp", kFile, true, true},
        {"other ", ".quenmar-5-1.tmp", kFile, true, true},
    };
    for (Writer w : kWriters) {
        for (const char* name : {kNames[0], kNames[3]}) {
            SCOPED_TRACE(std::string(writerName(w)) + " " + name);
            ScratchDir dir;
            const std::string destination = dir.path(name);

            // One export still writing in another process, and one killed in the middle of its write.
            StalledExport live(w, destination);
            // The destination does not exist yet, so the only entry in the folder is the live
            // export's temporary file.
            ASSERT_TRUE(live.stalled);
            const std::set<std::string> liveTemporary = dir.listing();
            ASSERT_EQ(liveTemporary.size(), 1u);
            ASSERT_TRUE(exporttest::hasTemporaryName(liveTemporary));
            StalledExport killed(w, destination);
            ASSERT_TRUE(killed.stalled);
            // Subtracting the live export's name leaves exactly the temporary file that the killed
            // export abandoned.
            killed.kill();
            std::set<std::string> killedTemporary = dir.listing();
            for (const std::string& n : liveTemporary)
                killedTemporary.erase(n);
            ASSERT_EQ(killedTemporary.size(), 1u);
            ASSERT_TRUE(exporttest::hasTemporaryName(killedTemporary));
            // Only its lock tells the live one apart.
            age(dir.path(*liveTemporary.begin()), 3600);
            age(dir.path(*killedTemporary.begin()), 3600);

            // The expected result keeps the live temporary and drops the killed one, which the
            // next export must remove.
            std::set<std::string> expected = liveTemporary;
            exporttest::writeBytes(dir.path("target"), {'t'});
            expected.insert("target");
            for (const Row& row : rows) {
                // Rows with a "before" text sit beside another destination's name, so they belong
                // to other exports and must stay.
                const std::string file = std::string(row.before) + name + row.after;
                const std::string path = dir.path(file);
                if (row.kind == kFolder)
                    mkdir(path.c_str(), 0755);
                else if (row.kind == kLink)
                    ASSERT_EQ(symlink(dir.path("target").c_str(), path.c_str()), 0);
                else
                    exporttest::writeBytes(path, {'o', 'l', 'd'});
                if (row.aged)
                    age(path, 3600);
                if (row.stays)
                    expected.insert(file);
            }
            age(dir.path("target"), 3600);

            // The export runs after every row file exists, so its sweep sees all of them at once.
            exportTo(w, destination, false);
            expected.insert(name);
            EXPECT_EQ(dir.listing(), expected);
            EXPECT_EQ(readBytes(destination), expectedBytes(w, false));
            EXPECT_EQ(readBytes(dir.path("target")), std::vector<uint8_t>{'t'});

            // Once its writer has died, the other one goes at the next export too.
            live.kill();
            exportTo(w, destination, true);
            // With its writer killed, the lock is gone and the aged live temporary now counts as
            // abandoned.
            expected.erase(*liveTemporary.begin());
            EXPECT_EQ(dir.listing(), expected);
        }
    }
}

TEST(ExportPath, TemporaryNamesSitBesideTheDestination)
{
    // The MIDI temporary name is the destination + ".quenmar-" + the clock value + ".tmp", so a
    // negative clock gives a doubled dash.
    EXPECT_EQ(midiTemporaryPath("/x/beat.mid", 1234567890123), "/x/beat.mid.quenmar-1234567890123.tmp");
    EXPECT_EQ(midiTemporaryPath("beat.mid", -12), "beat.mid.quenmar--12.tmp");

    const std::string first = wavTemporaryPath("/x/beat.wav", 42);
    // WAV names add "-" + a counter that each call increments. With no other call in between, the
    // second name has the counter of the first plus 1.
    const std::string second = wavTemporaryPath("/x/beat.wav", 42);
    const std::string prefix = "/x/beat.wav.quenmar-42-";
    ASSERT_EQ(first.compare(0, prefix.size(), prefix), 0) << first;
    ASSERT_EQ(first.compare(first.size() - 4, 4, ".tmp"), 0) << first;
    const unsigned long counter = std::stoul(first.substr(prefix.size()));
    EXPECT_EQ(second, prefix + std::to_string(counter + 1) + ".tmp");
}

TEST(ExportPath, WavTemporaryNamesDifferWithinOneClockTickAcrossThreads)
{
    // Four threads each take 1000 names with the same clock value, 7, so only the counter can keep
    // the names apart; 4000 distinct names means no value was handed out twice.
    std::vector<std::vector<std::string>> names(4);
    std::vector<std::thread> threads;
    for (auto& list : names) {
        threads.emplace_back([&list] {
            for (int i = 0; i < 1000; ++i)
                list.push_back(wavTemporaryPath("beat.wav", 7));
        });
    }
    for (auto& t : threads)
        t.join();
    std::set<std::string> distinct;
    for (const auto& list : names)
        distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), 4000u);
}

namespace {

// Returns `piece` repeated `times` times, then `end`; with times 0 it returns just `end`.
std::string repeated(const std::string& piece, size_t times, const std::string& end = "")
{
    std::string s;
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s + end;
}

// Names the file system takes, up to its 255 bytes, with one- to four-byte characters.
struct LongName {
    const char* what;
    std::string name;
};
// The longest temporary suffix is ".quenmar-" (9) + "-9223372036854775808" (20) + "-4294967295"
// (11) + ".tmp" (4), which makes 44 bytes. A 211-byte name + 44 makes 255 and fits; a 212-byte
// name makes 256 and must be shortened.
const LongName kLongNames[] = {
    {"211 bytes, the longest kept whole", repeated("a", 207, ".out")},
    {"212 bytes, the shortest shortened", repeated("a", 208, ".out")},
    {"255 bytes", repeated("x", 251, ".out")},
    {"255 bytes of two-byte letters", repeated("\xc3\xb1", 125, "a.out")},
    {"85 CJK characters", repeated("\xe8\x8a\x82", 85)},
    {"252 bytes of emoji and a space", repeated("\xf0\x9f\xa5\x81 ", 50, "ab.o")},
};

std::string lastComponent(const std::string& path)
{
    // With no '/', find_last_of returns npos, npos + 1 wraps to 0, and the whole string is
    // returned.
    return path.substr(path.find_last_of('/') + 1);
}

// Checks only the lead-byte and continuation-byte structure. It catches a name cut in the middle
// of a multibyte character when it was shortened to fit.
bool isWholeUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<uint8_t>(s[i]);
        // Lead bytes 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx give lengths 1 to 4. A stray
        // continuation byte or a byte from 0xF8 up gives 0 and is refused.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

} // namespace

TEST(ExportPath, TemporaryNamesOfLongDestinationsFitTheFileSystem)
{
    for (const LongName& row : kLongNames) {
        SCOPED_TRACE(row.what);
        const std::string destination = "/x/M\xc3\xba"
                                        "sica/" +
                                        row.name;
        // INT64_MIN gives the longest clock text; 0 gives the shortest.
        for (const int64_t clock : {int64_t{0}, int64_t{1234567890123}, INT64_MAX, INT64_MIN}) {
            for (const std::string& temporary :
                 {midiTemporaryPath(destination, clock), wavTemporaryPath(destination, clock)}) {
                const std::string name = lastComponent(temporary);
                EXPECT_LE(name.size(), kNameMax) << name;
                EXPECT_TRUE(isWholeUtf8(name)) << name;
                EXPECT_EQ(temporary.compare(0, 11,
                                            "/x/M\xc3\xba"
                                            "sica/"),
                          0)
                    << temporary;
                // The same stem whatever the clock reads, so the sweep finds every one.
                EXPECT_EQ(name.compare(0, temporaryStem(row.name).size() + 9, temporaryStem(row.name) + ".quenmar-"), 0)
                    << name;
            }
        }
    }
    // Kept whole while the longest temporary name fits, shortened from there on.
    EXPECT_EQ(temporaryStem(kLongNames[0].name), kLongNames[0].name);
    // 212 bytes is the first length whose longest temporary name would pass 255 bytes, so its stem
    // differs from the name.
    EXPECT_NE(temporaryStem(kLongNames[1].name), kLongNames[1].name);
    // Two long names that differ only at their end have stems of their own.
    const std::string a = repeated("z", 240, "-a.mid"), b = repeated("z", 240, "-b.mid");
    EXPECT_NE(temporaryStem(a), temporaryStem(b));
    EXPECT_EQ(temporaryStem(a), temporaryStem(a));
}

TEST(ExportWriters, NamesUpToTheFileSystemsLimitAreExported)
{
    for (Writer w : kWriters) {
        const std::vector<uint8_t> expected = expectedBytes(w, true);
        for (const LongName& row : kLongNames) {
            SCOPED_TRACE(std::string(writerName(w)) + " " + row.what);
            ScratchDir dir;
            // The folder name has a two-byte letter and the characters #, %, ? and &, so the path
            // is used as raw bytes and never read as a URL or pattern.
            const std::string folder = dir.path("M\xc3\xba"
                                                "sica #%?&");
            exporttest::fs::create_directory(folder);
            const std::string path = folder + "/" + row.name;
            EXPECT_EQ(messageOf(w, path, true), "");
            EXPECT_EQ(readBytes(path), expected);
            EXPECT_EQ(dir.listing(), std::set<std::string>{"M\xc3\xba"
                                                           "sica #%?&"});
            // The folder holds only the exported file, so the shortened temporary was renamed or
            // removed.
            EXPECT_EQ(exporttest::ScratchDir::listingOf(folder), std::set<std::string>{row.name});
        }
    }
}

TEST(ExportWriters, FailuresNameTheirCause)
{
    struct Row {
        const char* what;
        Writer writer;
        bool oldFile; // a file is at the destination before the export
        std::string name;
        rlim_t limit; // a file size limit, as a disk that fills up; 0 for none
        const char* message;
    };
    // 252 + 4 makes a 256-byte name, one byte past the file system's limit.
    const std::string tooLong = repeated("x", 252, ".out");
    const Row rows[] = {
        {"MIDI, name of 256 bytes", Writer::Midi, false, tooLong, 0, "El nombre del archivo es demasiado largo."},
        {"WAV, name of 256 bytes", Writer::Wav, false, tooLong, 0, "El nombre del archivo es demasiado largo."},
        {"MIDI, full disk, new file", Writer::Midi, false, "nuevo.mid", 20, "No se completo la exportacion."},
        {"WAV, full disk, new file", Writer::Wav, false, "nuevo.wav", 30, "No se completo la exportacion."},
        {"WAV, full disk, old file", Writer::Wav, true, "viejo.wav", 30,
         "No se completo la exportacion; el archivo anterior se ha conservado."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDir dir;
        const std::string path = dir.path(row.name);
        std::set<std::string> expected;
        if (row.oldFile) {
            writeBytes(path, {'o', 'l', 'd'});
            expected.insert(row.name);
        }
        // A limit of 0 means the export runs in this process with no size limit.
        const std::string message = row.limit == 0 ? messageOf(row.writer, path, true)
                                                   : messageWithFileSizeLimit(row.writer, path, true, row.limit);
        EXPECT_EQ(message, row.message);
        EXPECT_EQ(dir.listing(), expected);
    }
    // A path longer than the system takes.
    ScratchDir dir;
    std::string deep = dir.root.string();
    // Components of 200 bytes are appended until the path passes 4200 bytes, longer than Linux's
    // 4096-byte PATH_MAX. None of these folders exist, yet the expected message is about length,
    // not a missing folder.
    while (deep.size() < 4200)
        deep += "/" + repeated("d", 200);
    EXPECT_EQ(messageOf(Writer::Wav, deep + "/beat.wav", false), "El nombre del archivo es demasiado largo.");
    EXPECT_TRUE(dir.listing().empty());
}

TEST(ExportWriters, SweepFindsTheShortenedTemporariesOfItsOwnLongName)
{
    for (Writer w : kWriters) {
        SCOPED_TRACE(writerName(w));
        ScratchDir dir;
        // 120 two-byte letters give 240 bytes, plus "-propio.out" makes 251. That is past 211, so
        // the temporary name is shortened, and the other name shares its first 240 bytes.
        const std::string name = repeated("\xc3\xb1", 120, "-propio.out");
        const std::string other = repeated("\xc3\xb1", 120, "-ajeno.out");
        const std::string destination = dir.path(name);

        // An export killed in the middle of its write leaves its temporary file.
        StalledExport killed(w, destination);
        ASSERT_TRUE(killed.stalled);
        killed.kill();
        const std::set<std::string> left = dir.listing();
        ASSERT_EQ(left.size(), 1u);
        ASSERT_TRUE(exporttest::hasTemporaryName(left));
        EXPECT_LE(left.begin()->size(), kNameMax);
        age(dir.path(*left.begin()), 3600);

        // One of another long name with the same first bytes stays.
        StalledExport otherKilled(w, dir.path(other));
        ASSERT_TRUE(otherKilled.stalled);
        otherKilled.kill();
        std::set<std::string> others = dir.listing();
        others.erase(*left.begin());
        ASSERT_EQ(others.size(), 1u);
        // The other name's temporary is aged as well, so only its different stem keeps it from
        // being swept.
        age(dir.path(*others.begin()), 3600);

        exportTo(w, destination, false);
        std::set<std::string> expected = others;
        expected.insert(name);
        EXPECT_EQ(dir.listing(), expected);
        EXPECT_EQ(readBytes(destination), expectedBytes(w, false));
    }
}
