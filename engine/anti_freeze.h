// Keeps the window served while the HTTP client waits for the network: each
// wait is cut into slices of at most 20 ms, and after every slice, whether data
// came or not, the application's pending messages are processed.
#pragma once

#include "engine/http_client.h"

namespace engine {

class AntiFreeze {
 public:
  explicit AntiFreeze(HttpClient& client) : client_(client) {}
  ~AntiFreeze() { SetActive(false); }
  AntiFreeze(const AntiFreeze&) = delete;
  AntiFreeze& operator=(const AntiFreeze&) = delete;

  bool Active() const { return active_; }
  void SetActive(bool active);

 private:
  HttpClient& client_;
  bool active_ = false;
};

}  // namespace engine
