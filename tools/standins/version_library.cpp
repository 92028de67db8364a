// Stand-in for the game's version library. It reports whatever version.txt beside
// the library says, so every test folder can claim its own installed version:
//   line 1: the number GetVersionInt returns (0 when missing or not a number)
//   line 2: the text GetVersionPChar returns (empty when missing)
//   line 3: "null" makes GetVersionPChar return a null pointer
// The file is read again at every call; the text stays valid until the next call
// or until the library is unloaded.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#include <dlfcn.h>
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The folder that holds this library, with its trailing separator; empty when
// the system cannot tell.
std::string OwnFolder() {
  std::string path;
#ifdef _WIN32
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&OwnFolder), &self)) {
    return {};
  }
  char buffer[MAX_PATH];
  DWORD length = GetModuleFileNameA(self, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  path.assign(buffer, length);
  const auto separator = path.find_last_of("\\/:");
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  path = info.dli_fname;
  const auto separator = path.find_last_of('/');
#endif
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The first three lines of version.txt, missing ones empty.
std::vector<std::string> VersionLines() {
  std::vector<std::string> lines(1);
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen((OwnFolder() + "version.txt").c_str(), "rb"));
  for (int c; file && lines.size() <= 3 && (c = std::fgetc(file.get())) != EOF;) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(static_cast<char>(c));
    }
  }
  lines.resize(3);
  // Tolerate files written with Windows line ends.
  for (auto& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return lines;
}

std::string version_text;  // what GetVersionPChar last handed out

}  // namespace

#ifndef STANDIN_WITHOUT_VERSION_INT
STANDIN_EXPORT int32_t GetVersionInt() {
  const std::string number = VersionLines()[0];
  int32_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  return error == std::errc() && end == number.data() + number.size() ? value : 0;
}
#endif

STANDIN_EXPORT const char* GetVersionPChar() {
  const auto lines = VersionLines();
  if (lines[2] == "null") return nullptr;
  version_text = lines[1];
  return version_text.c_str();
}
