// An update server for scenario tests: a loopback server answering the three
// text requests, the files under /updates/ and a release statement signed by
// the test's key, built from one description of a release. Any answer can be
// replaced by raw bytes to inject a fault.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/loopback_server.h"
#include "tests/support/test_signer.h"

namespace testing_support {

struct Release {
  int32_t installed = 12;
  int32_t latest = 13;
  int32_t mode = 1;          // 1 PART, 2 FULL, 0 no mode line
  bool from_any = false;     // the statement says "from any"
  std::string version_text = "1.3";
  std::string changelog = "Version 1.3\r\n- new maps\r\n";
  std::vector<std::pair<std::string, std::string>> files;  // entry, bytes
};

// The manifest for a release: version line, mode line, entries, END.
std::string ManifestOf(const Release& release);
// The signed statement for a release as its files are given.
std::string StatementOf(const Release& release, const TestSigner& signer);

// Raw answers.
std::string Ok(const std::string& body);
std::string Answer(const std::string& status_line, const std::string& body = "");

class UpdateServer {
 public:
  // Answers one request itself when it returns true (a slow or broken answer).
  using CustomAnswer = std::function<bool(test_support::Exchange&)>;
  // overrides: request target -> raw answer, replacing what the release gives.
  UpdateServer(const Release& release, const TestSigner& signer,
               std::map<std::string, std::string> overrides = {}, CustomAnswer custom = nullptr);
  uint16_t Port() const { return server_->Port(); }
  // The request targets in the order they came.
  std::vector<std::string> Targets() const;
  const test_support::LoopbackServer& Server() const { return *server_; }

 private:
  std::unique_ptr<test_support::LoopbackServer> server_;
};

}  // namespace testing_support
