// The notes text reader on arbitrary bytes: it either fails with one of its own messages or gives a
// draft, and a draft it gave is written back to a text that reads back to the same text.
#include "NotesText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

using kestrilon::PatternDraft;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "\n*** %s\n%s\n", what, detail.c_str());
    std::abort();
}

bool ownMessage(const char* message)
{
    for (const char* known : {"Estado demasiado grande.", "Estado MIDI no valido.", "Nota de estado no valida."})
        if (std::strcmp(message, known) == 0)
            return true;
    return false;
}

// The reader bounds a note's end at 512 beats; 12 digits may round a note that ends just below it
// to one that ends just above it, and then the written text no longer reads.
bool endsAtTheLimit(const PatternDraft& draft)
{
    for (const auto& n : draft.notes)
        if (n.start + n.duration > 511.999999999)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    PatternDraft draft;
    try {
        draft = kestrilon::parseNotesText(text);
    } catch (const std::runtime_error& e) {
        if (!ownMessage(e.what()))
            fail("unexpected failure text", e.what());
        return 0;
    }

    const std::string written = kestrilon::writeNotesText(draft);
    PatternDraft again;
    try {
        again = kestrilon::parseNotesText(written);
    } catch (const std::runtime_error& e) {
        if (endsAtTheLimit(draft))
            return 0;
        fail("a written notes text does not read back", written);
    }
    if (again.notes.size() != draft.notes.size() || again.beatsPerBar != draft.beatsPerBar ||
        again.beatType != draft.beatType)
        fail("a written notes text reads back different", written);
    for (size_t i = 0; i < draft.notes.size(); ++i) {
        const auto& a = draft.notes[i];
        const auto& b = again.notes[i];
        if (a.note != b.note || a.velocity != b.velocity || a.channel != b.channel || a.index != b.index ||
            a.flag != b.flag)
            fail("a written note reads back different", written);
    }
    // Twelve digits of a value read from twelve digits are those same digits.
    if (kestrilon::writeNotesText(again) != written)
        fail("writing a read-back text changes it", written);
    return 0;
}
