#include "engine/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/entry_names.h"

namespace {

using engine::LineKind;
using Lines = std::vector<std::string>;

std::string Shown(const std::string& text) {
  std::string shown;
  for (const unsigned char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\0') {
      shown += "\\0";
    } else {
      shown += static_cast<char>(c);
    }
  }
  return "\"" + shown + "\"";
}

TEST(Manifest, SplitLines) {
  struct Case {
    std::string text;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"END", {"END"}},
      {"PART\r\na\r\nEND\r\n", {"PART", "a", "END"}},
      {"PART\ra\rEND\r", {"PART", "a", "END"}},
      {"PART\na\nEND\n", {"PART", "a", "END"}},
      {"PART\na\r\nEND", {"PART", "a", "END"}},
      // LF CR is two line ends around an empty line, also at the very end.
      {"a\n\rb", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},
      {"a\r\n\nb", {"a", "", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"\r\r", {"", ""}},
      {"\r\n\r\n", {"", ""}},
      {"\n\nEND", {"", "", "END"}},
      // NUL ends the text, even between CR and LF.
      {std::string("a\0b\nc", 5), {"a"}},
      {std::string("\0END", 4), {}},
      {std::string("a\r\0\nb", 5), {"a"}},
      {std::string("a\nb\0", 4), {"a", "b"}},
      // Nothing is trimmed.
      {" PART \t\r\nEND ", {" PART \t", "END "}},
      {"\xFC\xE4\n", {"\xFC\xE4"}},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(engine::SplitLines(each.text), each.expected) << Shown(each.text);
  }
}

TEST(Manifest, ClassifyLineAndVersionText) {
  struct Case {
    std::string line;
    LineKind kind;
    std::string version;  // checked for version lines only
  };
  const std::vector<Case> cases = {
      {"VersionString: 1.2.3", LineKind::VersionText, "1.2.3"},
      {"VersionString:1.2.3", LineKind::VersionText, ".2.3"},
      {"VersionString: 12345678901234", LineKind::VersionText, "1234567890"},
      {"VersionString:", LineKind::VersionText, ""},
      {"VersionString: ", LineKind::VersionText, ""},
      {"VersionString: 1", LineKind::VersionText, "1"},
      // The version test comes first, so this is not a mode line.
      {"VersionString:PART", LineKind::VersionText, "ART"},
      {"VersionString", LineKind::FileEntry, ""},
      {"versionstring: 1.0", LineKind::FileEntry, ""},
      {" VersionString: 1.0", LineKind::FileEntry, ""},
      {"PART", LineKind::Part, ""},
      {"FULL", LineKind::Full, ""},
      {"END", LineKind::End, ""},
      {"END ", LineKind::FileEntry, ""},
      {" END", LineKind::FileEntry, ""},
      {"ENDE", LineKind::FileEntry, ""},
      {"end", LineKind::FileEntry, ""},
      {"Part", LineKind::FileEntry, ""},
      {"FULL\t", LineKind::FileEntry, ""},
      {"", LineKind::FileEntry, ""},
      {"Updater_new.exe", LineKind::FileEntry, ""},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(engine::ClassifyLine(each.line), each.kind) << Shown(each.line);
    if (each.kind == LineKind::VersionText) {
      EXPECT_EQ(engine::VersionTextOf(each.line), each.version) << Shown(each.line);
    }
  }
}

TEST(Manifest, EntryRule) {
  struct Case {
    std::string entry;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"../Morvo.exe", false},
      {"..", false},
      {"..\\x.dat", false},
      {"data\\..\\x.dat", false},
      {"a/../b", false},
      {"x/..", false},
      {"x/..\\", false},
      // "!" installs as a space and trailing spaces vanish from Windows names.
      {"..!/x.dat", false},
      {".. /x", false},
      {"a/.. ! !", false},
      {"a\\..!", false},
      {"C:\\x.dat", false},
      {"data/x.dat:stream", false},
      {"versionstring: 1.0", false},
      {"/x.dat", false},
      {"\\x.dat", false},
      {"//server/share/x", false},
      {"data/x.dat", true},
      {"read!me.txt", true},
      {"a..b.dat", true},
      // Trailing dots vanish from Windows names as spaces do.
      {"...", false},
      {".. ./x", false},
      {"a/..!./b", false},
      // Device names write to the device, not into the folder.
      {"CON", false},
      {"a/nul.txt", false},
      {"Com1!", false},
      {"LPT9.dat", false},
      {"aux .log", false},
      {"COM\xB9", false},
      {"CONSOLE", true},
      {"COM10", true},
      {"LPT0", true},
      {"icon.bmp", true},
      {"..a", true},
      {"a/..x/b", true},
      {"a/.. x", true},
      {". ./x", true},
      {"./x.dat", true},
      {"a//b", true},
      {"data\\x.dat", true},
      {"Updater_new.exe", true},
      {"", true},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(engine::EntryAllowed(each.entry), each.allowed) << Shown(each.entry);
  }
}

TEST(Manifest, EntryNames) {
  struct Case {
    std::string entry;
    std::string staged;
    std::string target;
    bool has_first_folder;
    std::string first_folder;  // checked when has_first_folder
  };
  const std::vector<Case> cases = {
      {"docs/read!me.txt", "docs--read!me.txt", "docs\\read me.txt", true, "docs"},
      {"a!b/c.dat", "a!b--c.dat", "a b\\c.dat", true, "a b"},
      {"a/b/c.dat", "a--b--c.dat", "a\\b\\c.dat", true, "a"},
      {"setup/install.exe", "setup--install.exe", "setup\\install.exe", true, "setup"},
      {"!a!/!b!", "!a!--!b!", " a \\ b ", true, " a "},
      {"Morvo.exe", "Morvo.exe", "Morvo.exe", false, ""},
      {"read!me!.txt", "read!me!.txt", "read me .txt", false, ""},
      // A backslash is left alone: it is no folder level of its own here.
      {"data\\x.dat", "data\\x.dat", "data\\x.dat", false, ""},
      {"a--b", "a--b", "a--b", false, ""},
      {"", "", "", false, ""},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(engine::StagedName(each.entry), each.staged) << each.entry;
    EXPECT_EQ(engine::TargetName(each.entry), each.target) << each.entry;
    EXPECT_EQ(engine::HasFirstFolder(each.entry), each.has_first_folder) << each.entry;
    if (each.has_first_folder) {
      EXPECT_EQ(engine::FirstFolder(each.entry), each.first_folder) << each.entry;
    }
  }
}

}  // namespace
