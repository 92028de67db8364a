// The I/O error the run-time library raises for failed folder operations, with
// its German message by system error code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace platform {

std::string InOutErrorMessage(uint32_t code);

class InOutError : public SystemError {
 public:
  explicit InOutError(uint32_t code) : SystemError(code, InOutErrorMessage(code)) {}
};

}  // namespace platform
