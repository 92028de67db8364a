#include "tests/support/program_folder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testing_support {

std::string StandinPath(const std::string& name) { return std::string(MORVO_BINARY_DIR) + "/standins/" + name; }

ProgramFolder::ProgramFolder(int version, const std::string& text, const Options& options) {
  // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the name of the created
  // directory.
  std::string pattern = (fs::temp_directory_path() / "morvo-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  sandbox_ = pattern;
  path_ = sandbox_ + "/Morvo Game/";
  fs::create_directories(path_);
  if (options.with_library) {
    fs::copy_file(StandinPath(options.library), path_ + "VersionInfo.dll");
    // Written only with the library: the version line, the text line and, if asked, a "null" line.
    // For example, (12, "1.2") gives "12\n1.2\n".
    WriteFile("version.txt", std::to_string(version) + "\n" + text + (options.null_text ? "\nnull\n" : "\n"));
  }
  for (const char* program : {"Morvo.exe", "UpdateHelper.exe"}) {
    fs::copy_file(StandinPath(program), path_ + program);
    fs::permissions(path_ + program, fs::perms::owner_all, fs::perm_options::add);
  }
}

ProgramFolder::~ProgramFolder() {
  // The error_code overloads keep the destructor from throwing.
  std::error_code ignored;
  // Tests may leave read-only files behind.
  for (auto& item : fs::recursive_directory_iterator(sandbox_, ignored))
    fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(sandbox_, ignored);
}

std::vector<std::string> ProgramFolder::Started(size_t expected, std::chrono::milliseconds wait) const {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::vector<std::string> lines;
    // Reads the whole log again on each pass and counts only non-empty lines.
    std::istringstream log(Exists("started.log") ? ReadFile("started.log") : "");
    for (std::string line; std::getline(log, line);)
      if (!line.empty()) lines.push_back(line);
    // With expected 0 this returns at once; at the deadline it returns whatever lines there are.
    if (lines.size() >= expected || std::chrono::steady_clock::now() >= deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ProgramFolder::WriteFile(const std::string& relative, const std::string& bytes) const {
  fs::path file = path_ + relative;
  fs::create_directories(file.parent_path());
  // The temporary stream flushes and closes at the end of this statement.
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string ProgramFolder::ReadFile(const std::string& relative) const {
  std::ifstream file(path_ + relative, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool ProgramFolder::Exists(const std::string& relative) const { return fs::exists(path_ + relative); }

std::map<std::string, std::string> ProgramFolder::Snapshot() const {
  std::map<std::string, std::string> files;
  for (auto& item : fs::recursive_directory_iterator(sandbox_)) {
    // Names are relative to the sandbox and start with "/", e.g. "/Morvo Game/started.log".
    // Directories get a trailing "/" and an empty value, so empty folders show up in comparisons.
    std::string name = item.path().string().substr(sandbox_.size());
    if (item.is_directory()) {
      files[name + "/"] = "";
    } else {
      std::ifstream file(item.path(), std::ios::binary);
      files[name] = std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
  }
  return files;
}

}  // namespace testing_support
