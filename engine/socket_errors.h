// The text of a failed socket operation, as the user sees it in an error box.
#pragma once

#include <string>

namespace engine {

// "Socket Error # <code>" CR LF <description>. Codes without a description
// (11004 among them) end with the line break.
std::string SocketErrorMessage(int code);

}  // namespace engine
