// The file system calls with names in any script, and modification times kept to the
// system's precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace pd::platform {
namespace {

using test::TempDir;

std::vector<std::string> plainFilesIn(const std::string& dir) {
  std::vector<DirEntry> entries;
  EXPECT_EQ(listDirectory(dir.c_str(), &entries), 0);
  std::vector<std::string> names;
  for (const auto& e : entries) {
    if (e.isRegular) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A name is UTF-8 inside the program: it opens, is listed, renamed and removed as the
// same bytes, whatever script its letters are of (on Windows the system's own names
// are UTF-16, never the ANSI code page).
TEST(FileNames, LettersOfAnyScriptOpenListRenameAndRemove) {
  TempDir dir;
  const std::string name = "G\xC3\xA9n\xC3\xA9" "alogie \xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD \xE6\x97\x8F.ged";
  const std::string renamed = "\xD0\xA0\xD0\xBE\xD0\xB4.ged";
  const std::string path = dir.path() + "/" + name;
  {
    auto f = File::open(path.c_str(), "wb");
    ASSERT_TRUE(f) << errno;
    ASSERT_TRUE(f->putText("0 HEAD\n"));
    ASSERT_EQ(f->close(), 0);
  }
  EXPECT_EQ(plainFilesIn(dir.path()), std::vector<std::string>{name});
  FileStatus st;
  ASSERT_EQ(statPath(path.c_str(), &st), 0);
  EXPECT_EQ(st.size, 7);
  EXPECT_TRUE(st.isRegular);

  ASSERT_EQ(renameFile(path.c_str(), (dir.path() + "/" + renamed).c_str()), 0);
  EXPECT_EQ(plainFilesIn(dir.path()), std::vector<std::string>{renamed});
  auto reread = File::open((dir.path() + "/" + renamed).c_str(), "r");
  ASSERT_TRUE(reread);
  char line[16];
  ASSERT_NE(reread->getLine(line, sizeof line), nullptr);
  EXPECT_STREQ(line, "0 HEAD\n");
  reread.reset();
  EXPECT_EQ(removeFile((dir.path() + "/" + renamed).c_str()), 0);
  EXPECT_TRUE(plainFilesIn(dir.path()).empty());
}

// The index is reused by the GEDCOM file's modification time: a time set to a
// multiple of 100 ns (Windows' step) reads back exactly, seconds and nanoseconds.
TEST(FileTimes, ModificationTimeReadsBackToOneHundredNanoseconds) {
  TempDir dir;
  const std::string path = dir.file("tree.ged");
  test::writeFile(path, "0 HEAD\n");
  for (const auto& [seconds, nanoseconds] : {std::pair<std::int64_t, long>{1000000000, 0},
                                             {1700000000, 123456700},
                                             {1700000000, 999999900}}) {
    test::setMtime(path, seconds, nanoseconds);
    FileStatus st;
    ASSERT_EQ(statPath(path.c_str(), &st), 0);
    EXPECT_EQ(st.mtimeSeconds, seconds);
    EXPECT_EQ(st.mtimeNanoseconds, nanoseconds);
  }
}

}  // namespace
}  // namespace pd::platform
