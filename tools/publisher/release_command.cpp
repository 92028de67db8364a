/*
 * Publishes one release into a publisher folder and then checks it the way the updater will.
 * RunRelease reads the options, rejects manifests and entries the updater or the folder could not
 * serve, and copies every entry's file into updates/. It builds a release statement from the
 * digests of those copies and signs it with the private key. It then writes the statement,
 * manifest, changelog and finally latest.txt. CheckRelease re-reads the written release under the
 * key's public half, and WarnAboutOtherReleases checks every other statement in the folder against
 * the new latest version.
 */
#include <filesystem>
#include <iostream>

#include "engine/release_statement.h"
#include "engine/verification.h"
#include "tools/publisher/commands.h"
#include "tools/publisher/signing_key.h"

namespace publisher {
namespace {

namespace fs = std::filesystem;

// Entries the updater accepts but this folder cannot hold unambiguously.
void CheckEntryFitsFolder(const std::string& entry) {
  // A backslash would be read as part of a file name here while "/" already means a subfolder, so
  // such an entry is refused before anything is copied.
  if (entry.find('\\') != std::string::npos)
    throw Failure("the entry '" + entry + "' holds a backslash; separate folders with \"/\"");
  // A top-level entry such as "release-12.sig" would be copied to updates/release-12.sig and
  // overwrite the signed statement for installed version 12, so only names without "/" are
  // checked.
  if (entry.find('/') == std::string::npos && entry.rfind("release-", 0) == 0 && entry.size() >= 4 &&
      entry.compare(entry.size() - 4, 4, ".sig") == 0)
    throw Failure("the entry '" + entry + "' would take the place of a release statement");
}

// Statements of earlier releases that the updater would now refuse, because
// they name another latest version or their files have been replaced.
void WarnAboutOtherReleases(const PublisherFolder& folder, const std::array<uint8_t, 65>& key,
                            const std::string& released_key, int32_t latest) {
  // The error_code form keeps a missing or unreadable updates folder from throwing; the loop then
  // simply sees no entries.
  std::error_code error;
  for (const fs::directory_entry& item : fs::directory_iterator(folder.UpdatesPath(), error)) {
    const std::string name = item.path().filename();
    if (name.rfind("release-", 0) != 0 || item.path().extension() != ".sig") continue;
    // Strips the 8-character "release-" prefix and the 4-character ".sig" suffix: "release-12.sig"
    // (14 characters) gives substr(8, 2), that is "12".
    const std::string version_key = name.substr(8, name.size() - 12);
    // The statement just written was already checked by RunRelease.
    if (version_key == released_key) continue;
    std::optional<int32_t> installed;
    if (version_key != "default") {
      try {
        // A name that does not parse as a version is skipped rather than aborting the whole
        // release.
        installed = ParseVersionOption("installed", version_key);
      } catch (const UsageError&) {
        continue;  // not one of ours
      }
      if (*installed >= latest) continue;  // that installation is up to date and fetches nothing
    }
    // A numbered installation is checked against the manifest actually served to it, while
    // "default" uses manifest/default.txt directly.
    const std::string manifest_path =
        installed ? folder.ManifestServedTo(*installed) : folder.ManifestPath(version_key);
    if (const std::optional<std::string> problem =
            CheckRelease(folder, key, manifest_path, item.path().string(), installed, latest)) {
      std::cerr << "morvo-publish: warning: installations of version " << version_key
                << " will refuse their update now: " << *problem << "\n";
    }
  }
}

}  // namespace

// Shown to the user as the command's usage text.
const char kReleaseHelp[] =
    "usage: morvo-publish release --key PRIVATE.pem --publisher DIR --to L --from N|any\n"
    "                             --manifest FILE --files SRCDIR [--changelog FILE]\n"
    "\n"
    "Publishes the update from installed version N (or, with \"any\", from every\n"
    "version without a release of its own) to version L in the publisher folder DIR:\n"
    "  - checks the manifest as the updater reads it: it must end with an END line,\n"
    "    every entry must be allowed, and \"--from any\" needs FULL or no mode line;\n"
    "  - copies each entry's file from SRCDIR/<entry> to DIR/updates/<entry>\n"
    "    (\"/\" in an entry is a subfolder, \"!\" stays as it is);\n"
    "  - writes DIR/manifest/<N|default>.txt (the manifest unchanged),\n"
    "    DIR/changelog/<N|default>.txt (from --changelog; without it an existing one\n"
    "    is kept, else it is empty), DIR/updates/release-<N|default>.sig (the signed\n"
    "    release statement) and, last, DIR/latest.txt (L).\n"
    "Running it again with the same input gives the same release. Earlier releases\n"
    "that the new one makes unusable are reported as warnings.\n";

// Reads and validates all options before anything in the folder is touched. Reading the manifest
// and changelog files happens here too, so an unreadable file fails early.
int RunRelease(const Options& options) {
  const SigningKey key = SigningKey::Load(Required(options, "key"));
  const PublisherFolder folder(Required(options, "publisher"));
  const int32_t latest = ParseVersionOption("to", Required(options, "to"));
  const std::string& from_text = Required(options, "from");
  std::optional<int32_t> from;
  // Without a version, "any" leaves from empty, which selects the "default" file names further
  // down.
  if (from_text != "any") from = ParseVersionOption("from", from_text);
  const std::string manifest_text = ReadWholeFile(Required(options, "manifest"));
  const fs::path sources = Required(options, "files");
  const auto changelog_option = options.values.find("changelog");
  std::optional<std::string> changelog;
  if (changelog_option != options.values.end()) changelog = ReadWholeFile(changelog_option->second);

  // With --from 5 --to 5 the updater would see itself as up to date, so such a release is refused.
  if (from && *from >= latest)
    throw Failure("--from " + std::to_string(*from) + " is not older than --to " + std::to_string(latest) +
                  "; the updater would not update it");
  const ManifestContent manifest = ReadManifest(manifest_text);
  // Mode 1 is the PART mode named in the message; it only makes sense for one known starting
  // version.
  if (!from && manifest.mode == 1)
    throw Failure("a PART manifest must name the version it updates (--from N); \"any\" needs FULL or no mode");
  if (manifest.mode != 1 && manifest.entries.empty())
    throw Failure("a full update needs at least one entry: the first one is started as the installer");
  // Every absent file is collected, so one run reports all of them instead of stopping at the
  // first.
  std::string missing;
  for (const std::string& entry : manifest.entries) {
    CheckEntryFitsFolder(entry);
    if (!fs::is_regular_file(sources / entry)) missing += "\n  " + (sources / entry).string();
  }
  if (!missing.empty()) throw Failure("files of the manifest are missing:" + missing);

  engine::ReleaseStatement statement;
  statement.from = from;
  statement.to = latest;
  statement.mode = manifest.mode;
  for (const std::string& entry : manifest.entries) {
    const std::string published = folder.UpdateFilePath(entry);
    // Copies happen before any statement is written, so a failure here leaves the previous
    // statement and latest.txt in place.
    CopyFileReplacing((sources / entry).string(), published);
    // The digest of the copy the server hands out, not of the source.
    const std::optional<engine::FileDigest> digest = engine::DigestFile(published);
    if (!digest) throw Failure("cannot read back " + published);
    statement.files.push_back({digest->size, digest->sha256, entry});
  }
  // The signature covers exactly the composed signed part, and the statement file carries that
  // same text with the signature.
  const std::string signed_part = engine::ComposeSignedPart(statement);
  const std::string version_key = VersionKey(from);
  WriteFileReplacing(folder.StatementPath(version_key),
                     engine::ComposeReleaseStatement(signed_part, key.Sign(signed_part)));
  WriteFileReplacing(folder.ManifestPath(version_key), manifest_text);
  // An explicit changelog replaces the old one. Without one, an existing file is kept and a
  // missing one is created empty, so a rerun without --changelog keeps earlier text.
  if (changelog) {
    WriteFileReplacing(folder.ChangelogPath(version_key), *changelog);
  } else if (!fs::exists(folder.ChangelogPath(version_key))) {
    WriteFileReplacing(folder.ChangelogPath(version_key), "");
  }
  // Last, so that no updater sees the new version before its files are in place.
  WriteFileReplacing(folder.LatestPath(), std::to_string(latest));

  // The check uses the public half of the signing key, as the updater would hold it.
  const std::array<uint8_t, 65> public_key = key.PublicKey();
  // Reads back the files just written, so the folder as served is verified, not the in-memory
  // statement. Note that latest.txt has already been written by this point.
  if (const std::optional<std::string> problem =
          CheckRelease(folder, public_key, folder.ManifestPath(version_key), folder.StatementPath(version_key),
                       from, latest))
    throw Failure("the written release does not pass the updater's check: " + *problem);
  WarnAboutOtherReleases(folder, public_key, version_key, latest);
  std::cout << "Released " << (from ? std::to_string(*from) : std::string("any version")) << " -> " << latest
            << ": " << manifest.entries.size() << " file(s), statement updates/release-" << version_key << ".sig\n";
  return 0;
}

}  // namespace publisher
