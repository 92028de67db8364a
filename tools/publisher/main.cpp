// morvo-publish: makes the publisher's key, lays out releases in the folder the
// update server answers from, signs them, and checks them as the updater will.
#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/publisher/commands.h"
#include "tools/publisher/signing_key.h"

namespace publisher {

const char kKeygenHelp[] =
    "usage: morvo-publish keygen --out FILE\n"
    "\n"
    "Makes a new P-256 signing key and writes it as PEM to FILE, a new file that\n"
    "only its owner can read (an existing file is never overwritten). Prints the\n"
    "public key in Base64: build the updater with -DUPDATE_PUBLIC_KEY=<that text>.\n"
    "Keep FILE secret and safe; without it no further update can be published.\n";

const char kPubkeyHelp[] =
    "usage: morvo-publish pubkey --key FILE\n"
    "\n"
    "Prints the public key of the signing key in FILE, in Base64, the form the\n"
    "updater's UPDATE_PUBLIC_KEY build setting takes.\n";

int RunKeygen(const Options& options) {
  const std::string& path = Required(options, "out");
  const SigningKey key = SigningKey::Generate();
  key.SaveNew(path);
  std::cout << key.PublicKeyBase64() << "\n";
  std::cerr << "Wrote the private key to " << path << ". Build the updater with -DUPDATE_PUBLIC_KEY="
            << key.PublicKeyBase64() << "\n";
  return 0;
}

int RunPubkey(const Options& options) {
  const std::string& path = Required(options, "key");
  const SigningKey key = SigningKey::Load(path);
  struct stat status{};
  if (stat(path.c_str(), &status) == 0 && (status.st_mode & 077) != 0)
    std::cerr << "morvo-publish: warning: " << path << " can be read by other users\n";
  std::cout << key.PublicKeyBase64() << "\n";
  return 0;
}

}  // namespace publisher

namespace {

const char kOverview[] =
    "usage: morvo-publish COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  keygen   make the publisher's signing key\n"
    "  pubkey   print the public key for the updater's build\n"
    "  release  publish an update into the publisher folder and sign it\n"
    "  verify   check a published update the way the updater will\n"
    "\n"
    "'morvo-publish COMMAND --help' describes each command.\n";

struct Command {
  const char* name;
  std::set<std::string> options;
  const char* help;
  int (*run)(const publisher::Options&);
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Command> commands = {
      {"keygen", {"out"}, publisher::kKeygenHelp, publisher::RunKeygen},
      {"pubkey", {"key"}, publisher::kPubkeyHelp, publisher::RunPubkey},
      {"release",
       {"key", "publisher", "to", "from", "manifest", "files", "changelog"},
       publisher::kReleaseHelp,
       publisher::RunRelease},
      {"verify", {"publisher", "key-public", "installed"}, publisher::kVerifyHelp, publisher::RunVerify},
  };
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    (argc < 2 ? std::cerr : std::cout) << kOverview;
    return argc < 2 ? 2 : 0;
  }
  const std::string name = argv[1];
  for (const Command& command : commands) {
    if (name != command.name) continue;
    try {
      const publisher::Options options =
          publisher::ParseOptions(std::vector<std::string>(argv + 2, argv + argc), command.options);
      if (options.help) {
        std::cout << command.help;
        return 0;
      }
      return command.run(options);
    } catch (const publisher::UsageError& error) {
      std::cerr << "morvo-publish " << name << ": " << error.what() << "\n"
                << "Try 'morvo-publish " << name << " --help'.\n";
      return 2;
    } catch (const std::exception& error) {
      std::cerr << "morvo-publish " << name << ": " << error.what() << "\n";
      return 1;
    }
  }
  std::cerr << "morvo-publish: unknown command '" << name << "'\n" << kOverview;
  return 2;
}
