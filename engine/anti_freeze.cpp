/*
 * Turns the client's wait hook on or off; the hook processes the current application's pending
 * messages.
 */
#include "engine/anti_freeze.h"

#include "platform/ui.h"

namespace engine {

void AntiFreeze::SetActive(bool active) {
  active_ = active;
  if (!active) {
    client_.SetWaitHook(nullptr);
    return;
  }
  client_.SetWaitHook([] {
    if (ui::Application* app = ui::Application::Current()) app->ProcessMessages();
  });
}

}  // namespace engine
