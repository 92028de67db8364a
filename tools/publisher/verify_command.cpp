/*
 * Checks a release in the publisher folder as an installation of a given version would receive it.
 * CheckRelease reads the manifest and statement, parses the statement and checks its signature and
 * fields. It then compares the published files against the digests the statement lists, returning
 * a message for the first problem or nothing when all pass. RunVerify locates what the server
 * hands to one installed version and reports the result through its exit code. The release command
 * calls CheckRelease as well.
 */
#include <filesystem>
#include <iostream>

#include "engine/release_statement.h"
#include "engine/verification.h"
#include "engine/version_answer.h"
#include "tools/publisher/commands.h"

namespace publisher {

const char kVerifyHelp[] =
    "usage: morvo-publish verify --publisher DIR --key-public BASE64 --installed N\n"
    "\n"
    "Checks what the update server sends to an installation of version N the way\n"
    "the updater does: latest.txt, the manifest and the release statement served\n"
    "to N, the statement's signature under the public key, and the size and\n"
    "SHA-256 of every listed file under DIR/updates. Exit code 0 when the updater\n"
    "would install the update (or has none to install), 1 when it would refuse.\n";

// Problems come back as a message instead of an exception, so callers can decide whether to warn,
// refuse or fail.
std::optional<std::string> CheckRelease(const PublisherFolder& folder, const std::array<uint8_t, 65>& key,
                                        const std::string& manifest_path, const std::string& statement_path,
                                        std::optional<int32_t> installed, int32_t latest) {
  const std::string statement_name = std::filesystem::path(statement_path).filename();
  ManifestContent manifest;
  std::string statement_text;
  try {
    manifest = ReadManifest(ReadWholeFile(manifest_path));
    statement_text = ReadWholeFile(statement_path);
  } catch (const Failure& failure) {
    // A missing or unreadable manifest or statement, or a manifest ReadManifest rejects, becomes
    // the returned message.
    return failure.what();
  }
  const std::optional<engine::ReleaseStatement> statement = engine::ParseReleaseStatement(statement_text);
  if (!statement) return statement_name + " is not a well-formed release statement";
  // A release for any version must not be bound to one starting version.
  if (!installed && statement->from) return statement_name + " must say \"from any\"";
  const engine::ReleaseCheck check = engine::CheckReleaseStatement(
      *statement, key, installed.value_or(statement->from.value_or(0)), latest, manifest.mode, manifest.entries);
  if (check != engine::ReleaseCheck::Accepted) return statement_name + ": " + engine::ReleaseCheckText(check);
  std::vector<std::string> paths;
  // Paths keep the manifest's order, so the index FindAlteredFile returns names the right entry.
  for (const std::string& entry : manifest.entries) paths.push_back(folder.UpdateFilePath(entry));
  if (const std::optional<size_t> altered = engine::FindAlteredFile(*statement, paths))
    return "updates/" + manifest.entries[*altered] + " is not the file that " + statement_name +
           " lists (size or content differs, or it is missing)";
  return std::nullopt;
}

int RunVerify(const Options& options) {
  const PublisherFolder folder(Required(options, "publisher"));
  // The key arrives as Base64 on the command line and must decode to the 65-byte uncompressed
  // form.
  const std::optional<std::array<uint8_t, 65>> key = engine::DecodePublicKey(Required(options, "key-public"));
  if (!key) throw UsageError("--key-public needs the Base64 of a 65-byte uncompressed P-256 key");
  const int32_t installed = ParseVersionOption("installed", Required(options, "installed"));

  const std::string latest_text = ReadWholeFile(folder.LatestPath());
  const std::optional<int32_t> latest = engine::ParseVersionAnswer(latest_text);
  if (!latest) throw Failure("latest.txt holds '" + latest_text + "', which the updater cannot read as a version");
  // An installation at or past the latest version fetches nothing, so this counts as success with
  // exit code 0.
  if (*latest <= installed) {
    std::cout << "Version " << installed << " is up to date (latest " << *latest
              << "): the updater downloads nothing.\n";
    return 0;
  }
  const std::string manifest_path = folder.ManifestServedTo(installed);
  const std::string statement_path = folder.StatementServedTo(installed);
  // A missing manifest is reported on its own here. A missing statement surfaces through
  // CheckRelease's read failure.
  if (!std::filesystem::exists(manifest_path)) {
    std::cerr << "morvo-publish: REFUSED: no manifest is published for version " << installed
              << " (manifest/" << installed << ".txt or manifest/default.txt)\n";
    return 1;
  }
  if (const std::optional<std::string> problem =
          CheckRelease(folder, *key, manifest_path, statement_path, installed, *latest)) {
    std::cerr << "morvo-publish: REFUSED: " << *problem << "\n";
    return 1;
  }
  std::cout << "OK: version " << installed << " -> " << *latest << " with "
            << std::filesystem::path(manifest_path).filename().string() << " and "
            << std::filesystem::path(statement_path).filename().string() << "\n";
  return 0;
}

}  // namespace publisher
