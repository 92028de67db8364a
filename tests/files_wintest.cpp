// The Windows file layer under Wine: the error codes the program shows, the
// share-nobody staged file, replacing a file in one step, and hashing through
// the Windows reader.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "engine/installation.h"
#include "engine/verification.h"
#include "platform/files.h"
#include "platform/io_error.h"

namespace {

// Gives each test an empty folder of its own under the temp path, named with the process id, and
// removes it with all its content afterwards; folder_ keeps a trailing backslash so that file
// names can be appended directly.
class WindowsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The substr calls below drop this trailing backslash wherever the folder itself, not a name
    // inside it, is wanted.
    folder_ = std::string(temp) + "morvo files test " + std::to_string(GetCurrentProcessId()) + "\\";
    RemoveTree(folder_.substr(0, folder_.size() - 1));  // left by an aborted run
    ASSERT_EQ(platform::CreateDir(folder_.substr(0, folder_.size() - 1)), 0u);
  }
  void TearDown() override { RemoveTree(folder_.substr(0, folder_.size() - 1)); }
  // Deletes depth first: children go before their folder, and every failure is ignored so that a
  // partly removed tree never stops a test.
  static void RemoveTree(const std::string& path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        // Skipping these two entries keeps the recursion from walking into the folder itself or
        // its parent.
        if (name == "." || name == "..") continue;
        const std::string child = path + "\\" + name;
        // Resetting the attributes first lets read-only files and folders be deleted too.
        SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveTree(child);
        } else {
          DeleteFileA(child.c_str());
        }
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
  }
  void Write(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the next line runs.
    std::ofstream(folder_ + name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream file(folder_ + name, std::ios::binary);
    // The extra parentheses make this a constructor call rather than a function declaration.
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  std::string folder_;
};

TEST_F(WindowsFilesTest, FolderOperationsReportTheCodesTheProgramShows) {
  Write("Update", "a file, not a folder");
  // 183 is the Windows code for an existing name, so CreateDir passes the system code through and
  // the message shows it as a number.
  EXPECT_EQ(platform::CreateDir(folder_ + "Update"), platform::kErrorAlreadyExists);
  EXPECT_EQ(platform::InOutErrorMessage(platform::CreateDir(folder_ + "Update")), "E/A-Fehler 183");
  ASSERT_EQ(platform::CreateDir(folder_ + "staging"), 0u);
  Write("staging\\left.dat", "left behind");
  // RemoveDir refuses a folder that still holds a file and leaves it in place; the existence
  // checks also tell a folder from a file.
  EXPECT_EQ(platform::RemoveDir(folder_ + "staging"), platform::kErrorDirNotEmpty);
  EXPECT_TRUE(platform::DirectoryExists(folder_ + "staging"));
  EXPECT_FALSE(platform::FileExists(folder_ + "staging"));
  EXPECT_TRUE(platform::FileExists(folder_ + "staging\\left.dat"));
}

TEST_F(WindowsFilesTest, StagedFileIsSharedWithNobodyAndSizedAhead) {
  auto stream = platform::FileStream::Create(folder_ + "a--b.dat");
  // The size is set ahead of writing: after three bytes the stream still reports 1000 as its size,
  // with the position at 3.
  stream->SetSize(1000);
  stream->Write("abc", 3);
  EXPECT_EQ(stream->Size(), 1000);
  EXPECT_EQ(stream->Position(), 3);
  try {
    platform::FileStream::Create(folder_ + "a--b.dat");
    FAIL() << "a second stream on a file in use";
  } catch (const platform::FileCreateError& error) {
    EXPECT_EQ(error.Code(), platform::kErrorSharingViolation);
    // rfind at position 0 is a prefix check, so only the start of the message, including the full
    // path, is fixed.
    EXPECT_EQ(std::string(error.what()).rfind("Datei \"" + folder_ + "a--b.dat\" kann nicht erstellt werden. ", 0),
              0u);
  }
  // Shrinking to the written bytes before reset closes the handle is what leaves exactly "abc" in
  // the file.
  stream->SetSize(3);
  stream.reset();
  EXPECT_EQ(Read("a--b.dat"), "abc");
  EXPECT_THROW(platform::FileStream::Create(folder_ + "missing\\x.dat"), platform::FileCreateError);
}

TEST_F(WindowsFilesTest, InstallReplacesInOneStepOrLeavesTheTargetAlone) {
  Write("staged.dat", "new bytes");
  Write("target.dat", "old bytes");
  engine::InstallFile(folder_ + "staged.dat", folder_ + "target.dat");
  EXPECT_EQ(Read("target.dat"), "new bytes");
  // The staged file is still there afterwards, so InstallFile copies it rather than moving it.
  EXPECT_EQ(Read("staged.dat"), "new bytes");

  Write("locked.dat", "installed");
  // Share mode 0 holds the target exclusively, so the replacement must fail while this handle is
  // open.
  HANDLE held = CreateFileA((folder_ + "locked.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_THROW(engine::InstallFile(folder_ + "staged.dat", folder_ + "locked.dat"), platform::SystemError);
  CloseHandle(held);
  EXPECT_EQ(Read("locked.dat"), "installed");
  // A failed install leaves no temporary file behind next to the target.
  EXPECT_FALSE(platform::FileExists(engine::InstallTemporaryName(folder_ + "locked.dat")));
}

TEST_F(WindowsFilesTest, DigestReadsThroughTheWindowsReader) {
  Write("abc.dat", "abc");
  auto digest = engine::DigestFile(folder_ + "abc.dat");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->size, 3u);
  const uint8_t expected[4] = {0xba, 0x78, 0x16, 0xbf};  // SHA-256("abc") begins so
  for (int i = 0; i < 4; ++i) EXPECT_EQ(digest->sha256[i], expected[i]);
  // A missing file yields an empty result rather than an exception.
  EXPECT_FALSE(engine::DigestFile(folder_ + "missing.dat"));
}

}  // namespace
