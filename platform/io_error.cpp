/*
 * Maps a system error code to the German message that InOutError carries; any code without its own
 * text gets the generic text followed by the code in decimal.
 */
#include "platform/io_error.h"

namespace platform {

std::string InOutErrorMessage(uint32_t code) {
  switch (code) {
    case 2: return "Datei nicht gefunden";
    case 3: return "Ung\xFCltiger Dateiname";
    case 4: return "Zu viele ge\xF6" "ffnete Dateien";
    case 5: return "Dateizugriff verweigert";
    case 100: return "Versuch hinter dem Dateiende zu lesen";
    case 101: return "Zu wenig Speicherplatz";
    case 106: return "Ung\xFCltige numerische Eingabe";
    default: return "E/A-Fehler " + std::to_string(code);
  }
}

}  // namespace platform
