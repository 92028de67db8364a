// Stand-in for the programs the updater starts: the game, the helper and a full
// update's installer. It only notes that it ran, in started.log beside its own
// executable, as one line "<file name>|<working folder>|<number of arguments>",
// so a test can see which program was started, from where and how.
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

std::string OwnPath() {
  char buffer[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::string() : std::string(buffer, length);
}

std::string WorkingFolder() {
  char buffer[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
  return length == 0 || length >= MAX_PATH ? std::string() : std::string(buffer, length);
}

// Append-only access makes each write land at the end of the file even when
// two stand-ins run at once.
bool AppendLine(const std::string& log_path, const std::string& line) {
  OwnedHandle file(CreateFileA(log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  return WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
         written == line.size();
}

constexpr const char* kSeparators = "\\/:";

#else

class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~OwnedDescriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int Get() const { return descriptor_; }

 private:
  int descriptor_;
};

std::string OwnPath() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  return length <= 0 || length >= static_cast<ssize_t>(sizeof buffer) ? std::string()
                                                                        : std::string(buffer, length);
}

std::string WorkingFolder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// O_APPEND and a single write keep lines whole when two stand-ins run at once.
bool AppendLine(const std::string& log_path, const std::string& line) {
  OwnedDescriptor file(open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644));
  if (file.Get() < 0) return false;
  return write(file.Get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

constexpr const char* kSeparators = "/";

#endif

}  // namespace

int main(int argc, char** argv) {
  (void)argv;
  const std::string own_path = OwnPath();
  const auto separator = own_path.find_last_of(kSeparators);
  if (own_path.empty() || separator == std::string::npos) return 1;
  const std::string folder = own_path.substr(0, separator + 1);
  const std::string name = own_path.substr(separator + 1);
  const std::string line = name + "|" + WorkingFolder() + "|" + std::to_string(argc - 1) + "\n";
  return AppendLine(folder + "started.log", line) ? 0 : 1;
}
