// The stand-ins that the scenario tests put in a program folder: the version
// library must report what version.txt beside it says, and the program stand-in
// must leave exactly one whole line per start in started.log beside itself.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kStandins = fs::path(MORVO_BINARY_DIR) / "standins";

// A fresh folder under the system's temp folder, removed with its contents.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "standins-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Writes in binary mode so contents such as "\r\n" reach the file byte for byte; an existing file
// is truncated first, which lets ReadsTheFileAgainAtEachCall replace version.txt with shorter or
// longer contents.
void WriteFile(const fs::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// Reads the whole file in binary mode; a file that cannot be opened inserts no characters, so the
// result is an empty string.
std::string ReadFile(const fs::path& path) {
  std::ostringstream contents;
  contents << std::ifstream(path, std::ios::binary).rdbuf();
  return contents.str();
}

class LoadedLibrary {
 public:
  // RTLD_NOW resolves every symbol at load time, so a library with unresolved references fails
  // here and shows up in Loaded(), not at its first call; RTLD_LOCAL keeps its symbols out of the
  // lookup for libraries loaded later.
  explicit LoadedLibrary(const fs::path& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  // Closes only a handle that dlopen actually returned; dlclose drops this reference before the
  // scratch folder holding the file is removed.
  ~LoadedLibrary() {
    if (handle_) dlclose(handle_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  bool Loaded() const { return handle_ != nullptr; }
  // dlsym returns nullptr for a name the library does not export, which is what
  // VariantLacksGetVersionInt checks for.
  void* Find(const char* name) const { return dlsym(handle_, name); }

 private:
  void* handle_;
};

using GetVersionInt = int32_t (*)();
using GetVersionPChar = const char* (*)();

struct VersionCase {
  const char* name;
  const char* version_file;  // nullptr: no version.txt at all
  int32_t number;
  const char* text;  // nullptr: a null pointer is expected
};

TEST(VersionLibraryStandin, ReportsWhatVersionFileBesideItSays) {
  // The first line of version.txt gives the number and the second the text; only a third line of
  // exactly "null" (not "NULL") makes the text pointer null. A malformed number gives 0 while the
  // text is still read, and a missing or empty file gives 0 with an empty string, not a null
  // pointer.
  const std::vector<VersionCase> cases = {
      {"plain", "12\nVersion 1.2\n", 12, "Version 1.2"},
      {"no final line end", "13\n1.3 beta", 13, "1.3 beta"},
      {"windows line ends", "14\r\n1.4\r\n", 14, "1.4"},
      {"negative number", "-7\nold\n", -7, "old"},
      {"smallest int32", "-2147483648\nmin\n", INT32_MIN, "min"},
      {"null text", "15\nignored\nnull\n", 15, nullptr},
      {"third line other than null", "16\n1.6\nNULL\n", 16, "1.6"},
      {"not a number", "12a\n1.2\n", 0, "1.2"},
      {"number only", "17", 17, ""},
      {"empty file", "", 0, ""},
      {"no version file", nullptr, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new folder and its own library copy, so no version.txt from an earlier case
    // is left beside it.
    ScratchFolder folder;
    fs::copy_file(kStandins / "VersionInfo.dll", folder.Path() / "VersionInfo.dll");
    if (c.version_file) WriteFile(folder.Path() / "version.txt", c.version_file);

    // Declared after the folder, so it is destroyed first and the library is closed before its
    // folder is removed.
    LoadedLibrary library(folder.Path() / "VersionInfo.dll");
    ASSERT_TRUE(library.Loaded()) << dlerror();
    auto number = reinterpret_cast<GetVersionInt>(library.Find("GetVersionInt"));
    auto text = reinterpret_cast<GetVersionPChar>(library.Find("GetVersionPChar"));
    // Both exports are checked before either is called, so a missing export fails the case instead
    // of calling through a null pointer.
    ASSERT_TRUE(number && text);
    EXPECT_EQ(number(), c.number);
    const char* shown = text();
    if (c.text == nullptr) {
      EXPECT_EQ(shown, nullptr);
    } else {
      // Asserting non-null first makes a null result fail as such before the string comparison.
      ASSERT_NE(shown, nullptr);
      EXPECT_STREQ(shown, c.text);
    }
  }
}

TEST(VersionLibraryStandin, ReadsTheFileAgainAtEachCall) {
  ScratchFolder folder;
  fs::copy_file(kStandins / "VersionInfo.dll", folder.Path() / "VersionInfo.dll");
  WriteFile(folder.Path() / "version.txt", "1\none\n");
  LoadedLibrary library(folder.Path() / "VersionInfo.dll");
  ASSERT_TRUE(library.Loaded()) << dlerror();
  auto number = reinterpret_cast<GetVersionInt>(library.Find("GetVersionInt"));
  ASSERT_EQ(number(), 1);
  // The library stays loaded while the file changes; expecting 2 shows the number is read again at
  // each call, not cached at load or at the first call.
  WriteFile(folder.Path() / "version.txt", "2\ntwo\n");
  EXPECT_EQ(number(), 2);
}

TEST(VersionLibraryStandin, VariantLacksGetVersionInt) {
  ScratchFolder folder;
  // The variant is copied under the usual name VersionInfo.dll, so only the missing export
  // differs, and GetVersionPChar still reads version.txt.
  fs::copy_file(kStandins / "VersionInfoNoInt.dll", folder.Path() / "VersionInfo.dll");
  WriteFile(folder.Path() / "version.txt", "3\nthree\n");
  LoadedLibrary library(folder.Path() / "VersionInfo.dll");
  ASSERT_TRUE(library.Loaded()) << dlerror();
  EXPECT_EQ(library.Find("GetVersionInt"), nullptr);
  auto text = reinterpret_cast<GetVersionPChar>(library.Find("GetVersionPChar"));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text(), "three");
}

// Starts the program in working_folder with the given arguments; returns its pid.
pid_t Start(const fs::path& program, const fs::path& working_folder, const std::vector<std::string>& arguments) {
  // In the child, argv points into strings the child owns; the arguments are copied because execv
  // takes non-const char pointers. chdir runs before execv so the program starts in
  // working_folder, and if either call fails, _exit(127) ends the child without running the
  // parent's exit handlers.
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    std::string path = program.string();
    argv.push_back(path.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (chdir(working_folder.c_str()) == 0) execv(path.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

int WaitExit(pid_t child) {
  int status = 0;
  // A failed wait or a child that did not exit normally, for example one killed by a signal, gives
  // -1, which never matches an expected 0.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ProgramStandin, NotesNameWorkingFolderAndArgumentCountBesideItself) {
  ScratchFolder program_folder;
  ScratchFolder elsewhere;
  for (const char* name : {"Morvo.exe", "UpdateHelper.exe"}) {
    fs::copy_file(kStandins / name, program_folder.Path() / name);
  }
  // Morvo.exe runs from another folder, yet its line must appear in program_folder's log and none
  // in elsewhere: the log goes beside the program, not into its working folder.
  EXPECT_EQ(WaitExit(Start(program_folder.Path() / "Morvo.exe", elsewhere.Path(), {})), 0);
  EXPECT_EQ(WaitExit(Start(program_folder.Path() / "UpdateHelper.exe", program_folder.Path(), {"a b", "c"})), 0);

  // Each line is name|working folder|argument count, so "a b" counts as one argument; the lines
  // keep start order because each run is waited for before the next one starts.
  EXPECT_EQ(ReadFile(program_folder.Path() / "started.log"),
            "Morvo.exe|" + elsewhere.Path().string() + "|0\n" +
            "UpdateHelper.exe|" + program_folder.Path().string() + "|2\n");
  EXPECT_FALSE(fs::exists(elsewhere.Path() / "started.log"));
}

TEST(ProgramStandin, StartsAtOnceLeaveOneWholeLineEach) {
  ScratchFolder program_folder;
  fs::copy_file(kStandins / "Installer.exe", program_folder.Path() / "Installer.exe");
  constexpr int kStarts = 8;
  std::vector<pid_t> children;
  // All eight starts run at once, so their writes to one log can overlap; getline must still find
  // exactly eight whole, identical lines.
  for (int i = 0; i < kStarts; ++i) children.push_back(Start(program_folder.Path() / "Installer.exe", "/", {}));
  for (pid_t child : children) EXPECT_EQ(WaitExit(child), 0);

  std::istringstream log(ReadFile(program_folder.Path() / "started.log"));
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) EXPECT_EQ(line, "Installer.exe|/|0");
  EXPECT_EQ(lines, kStarts);
}

}  // namespace
