// The parts of a connection that do not depend on the system's socket calls.
#include "platform/socket.h"

namespace platform {

TcpConnection::~TcpConnection() { Close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kNoHandle;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

bool TcpConnection::IsOpen() const { return handle_ != kNoHandle; }

}  // namespace platform
