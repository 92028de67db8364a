// The update server settings. Updater.exe carries the publisher's values from
// the build (BuiltInSettings); nothing is read from a command line, the
// environment or a file at run time.
#pragma once

#include <string>

namespace engine {

struct ServerSettings {
  std::string UpdateHost;       // host, with ":port" when not 80
  std::string UpdateUser;       // HTTP Basic user name
  std::string UpdatePassword;   // HTTP Basic password
  std::string UpdatePublicKey;  // Base64 of the publisher's P-256 public key (65 bytes, uncompressed)
};

// Defined by the program's build (app/settings.cpp.in).
const ServerSettings& BuiltInSettings();

}  // namespace engine
