// The editor's own word on the status line, for what only the editor knows.
#pragma once

#include <string>

namespace kestrilon {

#ifdef _WIN32
inline constexpr const char* kDialogFailedNotice = "No se pudo abrir el dialogo para guardar.";
#else
inline constexpr const char* kDialogFailedNotice =
    "No se pudo abrir el dialogo para guardar; revisa el portal de escritorio.";
#endif
// The dialog answered with something other than a file on this computer; nothing was written.
inline constexpr const char* kDialogNotLocalNotice = "El dialogo no devolvio un archivo local; no se guardo nada.";

// A notice (a save dialog that did not open, or answered with no local file) stands in for the processor's message
// until that message changes, so the next report of the processor replaces it.
class StatusNotice {
public:
    void give(const char* text, const std::string& processorStatus)
    {
        notice = text;
        statusWhenGiven = processorStatus;
        active = true;
    }

    void withdraw() { active = false; }

    // Called with every status message the processor reports; true when the notice went.
    bool follow(const std::string& processorStatus)
    {
        if (!active || processorStatus == statusWhenGiven)
            return false;
        active = false;
        return true;
    }

    const std::string& shown(const std::string& processorStatus) const { return active ? notice : processorStatus; }

private:
    std::string notice;
    std::string statusWhenGiven;
    bool active = false;
};

} // namespace kestrilon
