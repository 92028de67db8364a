/*
 * Fetches a URL's body as text, turning any exception into one error box on the current
 * application and an empty result.
 */
#include "engine/fetch_text.h"

#include <exception>

#include "platform/ui.h"

namespace engine {

std::string FetchText(HttpClient* client, const std::string& url) {
  if (!client) return {};
  std::string message;
  try {
    return client->GetText(url);
  } catch (const std::exception& failure) {
    message = failure.what();
  }
  // One exact failure message gets a friendlier text.
  const std::string text =
      message == "Socket Error # 11004\r\n" ? "Error: No internet connection." : "Error: " + message;
  if (ui::Application* app = ui::Application::Current()) app->MessageDlg(ui::BoxKind::Error, text);
  return {};
}

}  // namespace engine
