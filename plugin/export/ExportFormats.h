// The two export formats, one row each: the kind the editor's dialog and the processor's request carry,
// the state key of the editor's command, the file extension, and the save dialog's default name and
// title. Everything that maps a kind to one of these reads this table.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>

namespace kestrilon {

enum ExportKind : int32_t { kExportMidi = 1, kExportWav = 2 };

struct ExportFormat {
    ExportKind kind;
    const char* stateKey;
    const char* extension; // appended to a chosen name that does not end in it, case counting
    const char* defaultName;
    const char* dialogTitle;
};

inline constexpr ExportFormat kExportFormats[] = {
    {kExportMidi, "export_midi", ".mid", "Quenmar-Kestrilon.mid", "Exportar MIDI con partes separadas por canal"},
    {kExportWav, "export_wav", ".wav", "Quenmar-Kestrilon.wav", "Exportar beat WAV"},
};

// The row of a kind; any other kind is taken as the WAV, as the editor's dialog has always taken it.
constexpr const ExportFormat& exportFormat(int32_t kind)
{
    for (const ExportFormat& f : kExportFormats)
        if (f.kind == kind)
            return f;
    return kExportFormats[std::size(kExportFormats) - 1];
}

// The row whose command key this is, or null.
inline const ExportFormat* exportFormatOfKey(const char* key)
{
    for (const ExportFormat& f : kExportFormats)
        if (std::strcmp(f.stateKey, key) == 0)
            return &f;
    return nullptr;
}

} // namespace kestrilon
