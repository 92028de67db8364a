/*
 * Turns one Release description into raw HTTP answers keyed by request target and serves them
 * through a LoopbackServer. Overrides replace route entries after they are built. The custom
 * callback gets each request first, and routes answer only what it declines.
 */
#include "tests/support/update_server.h"

#include "engine/release_statement.h"
#include "platform/crypto.h"

namespace testing_support {

// For example, version_text "1.3", mode 1 and one file "a.dat" give "VersionString:
// 1.3\r\nPART\r\na.dat\r\nEND\r\n". Any mode other than 1 or 2 adds no mode line.
std::string ManifestOf(const Release& release) {
  std::string manifest = "VersionString: " + release.version_text + "\r\n";
  if (release.mode == 1) manifest += "PART\r\n";
  if (release.mode == 2) manifest += "FULL\r\n";
  for (const auto& [entry, bytes] : release.files) manifest += entry + "\r\n";
  return manifest + "END\r\n";
}

std::string StatementOf(const Release& release, const TestSigner& signer) {
  engine::ReleaseStatement statement;
  // With from_any, statement.from is left unset.
  if (!release.from_any) statement.from = release.installed;
  statement.to = release.latest;
  statement.mode = release.mode;
  for (const auto& [entry, bytes] : release.files) {
    platform::Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    // Size and hash come from the bytes as given, so the statement matches the files exactly as
    // served.
    statement.files.push_back({bytes.size(), hash.Finish(), entry});
  }
  const std::string signed_part = engine::ComposeSignedPart(statement);
  // The signature covers exactly the composed signed part that is embedded in the statement.
  return engine::ComposeReleaseStatement(signed_part, signer.Sign(signed_part));
}

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Answer(const std::string& status_line, const std::string& body) {
  return status_line + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

UpdateServer::UpdateServer(const Release& release, const TestSigner& signer,
                           std::map<std::string, std::string> overrides, CustomAnswer custom) {
  const std::string installed = std::to_string(release.installed);
  // Keyed by the installed version; only the bare update.php answer carries the latest version.
  std::map<std::string, std::string> routes = {
      {"/server/update.php", Ok(std::to_string(release.latest))},
      {"/server/changelog.php?version=" + installed, Ok(release.changelog)},
      {"/server/update.php?version=" + installed, Ok(ManifestOf(release))},
      {"/updates/release-" + installed + ".sig", Ok(StatementOf(release, signer))},
  };
  for (const auto& [entry, bytes] : release.files) routes["/updates/" + entry] = Ok(bytes);
  // Applied last, so an override replaces even a file or statement route.
  for (auto& [target, answer] : overrides) routes[target] = std::move(answer);
  server_ = std::make_unique<test_support::LoopbackServer>(
      [routes = std::move(routes), custom = std::move(custom)](test_support::Exchange& exchange) {
        // A true result means the custom answer handled the request, and routes are skipped.
        if (custom && custom(exchange)) return;
        test_support::LoopbackServer::AnswerFromRoutes(exchange, routes);
      });
}

std::vector<std::string> UpdateServer::Targets() const {
  std::vector<std::string> targets;
  for (const std::string& request : server_->Requests()) {
    // Parses the same way as Exchange::Target, over all recorded requests in arrival order across
    // connections.
    size_t start = request.find(' ') + 1;
    targets.push_back(request.substr(start, request.find(' ', start) - start));
  }
  return targets;
}

}  // namespace testing_support
