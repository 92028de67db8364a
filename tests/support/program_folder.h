// A player's program folder in a temporary sandbox: the stand-in version
// library with its version.txt, the stand-in game and helper, and a way to see
// which of them were started. The folder's name has a space in it, and it lies
// one level below the sandbox so tests can check nothing is written beside it.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

class ProgramFolder {
 public:
  struct Options {
    bool with_library = true;
    const char* library = "VersionInfo.dll";  // the stand-in to copy in as VersionInfo.dll
    bool null_text = false;
  };
  ProgramFolder(int version, const std::string& text) : ProgramFolder(version, text, Options{}) {}
  ProgramFolder(int version, const std::string& text, const Options& options);
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const std::string& Sandbox() const { return sandbox_; }
  // The program folder, ending in "/".
  const std::string& Path() const { return path_; }
  std::string ExePath() const { return path_ + "Updater.exe"; }

  // Lines of started.log ("<program>|<working folder>|<argument count>"),
  // waiting up to `wait` for at least `expected` of them.
  std::vector<std::string> Started(size_t expected = 0,
                                   std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) const;

  void WriteFile(const std::string& relative, const std::string& bytes) const;
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

  // Every file below the sandbox with its bytes, for before/after comparisons.
  std::map<std::string, std::string> Snapshot() const;

 private:
  std::string sandbox_;
  std::string path_;
};

// Where the native stand-ins are built.
std::string StandinPath(const std::string& name);

}  // namespace testing_support
