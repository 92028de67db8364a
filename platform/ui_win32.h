// The Windows backend of the window library: real windows, common controls v6,
// the system's message boxes and message loop.
#pragma once

#include <memory>

#include "platform/ui.h"

namespace ui {

std::unique_ptr<Backend> MakeWin32Backend();

}  // namespace ui
