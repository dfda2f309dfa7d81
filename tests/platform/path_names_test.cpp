// Path names as the system reads them: where a path's last part begins, which the
// wildcards and the index file names both go by.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace pd::platform {
namespace {

// Both systems' offsets stand side by side in each row, though a build checks only the column of
// the system it runs on.
struct OffsetCase {
  const char* name;
  const char* path;
  std::size_t posix;    // the offset on POSIX systems
  std::size_t windows;  // on Windows
};
// GoogleTest finds this by argument lookup and shows the case's name on a failure, not the bytes
// of the struct.
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class FileNameOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(FileNameOffset, IsBehindTheDirectoriesAndTheDrive) {
  const OffsetCase& c = GetParam();
#ifdef _WIN32
  EXPECT_EQ(fileNameOffset(c.path), c.windows);
#else
  EXPECT_EQ(fileNameOffset(c.path), c.posix);
#endif
}

// In "a\b/c\tree.ged" POSIX counts only the slash at 3, so the name begins at 4; Windows also
// counts the backslash at 5, giving 6. A path ending in a separator gives its own length, an empty
// last part. "1:" is no drive because a digit is no drive letter.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileNameOffset,
    ::testing::Values(OffsetCase{"bare_name", "tree.ged", 0, 0},
                      OffsetCase{"empty", "", 0, 0},
                      OffsetCase{"slashes", "a/b/tree.ged", 4, 4},
                      OffsetCase{"backslashes", "a\\b\\tree.ged", 0, 4},
                      OffsetCase{"mixed", "a\\b/c\\tree.ged", 4, 6},
                      OffsetCase{"drive_and_name", "C:tree.ged", 0, 2},
                      OffsetCase{"drive_and_root", "D:\\data\\*.ged", 0, 8},
                      OffsetCase{"drive_alone", "C:", 0, 2},
                      OffsetCase{"colon_not_a_drive", "1:tree.ged", 0, 0},
                      OffsetCase{"directory_only", "data/", 5, 5},
                      OffsetCase{"backslash_directory_only", "data\\", 0, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DirectorySeparators, TheSystemsOwnIsOneOfThem) {
  EXPECT_TRUE(isDirectorySeparator('/'));
  EXPECT_TRUE(isDirectorySeparator(directorySeparator()));
  // The colon ends a drive, yet is no separator.
  EXPECT_FALSE(isDirectorySeparator(':'));
#ifdef _WIN32
  EXPECT_TRUE(isDirectorySeparator('\\'));
#else
  EXPECT_FALSE(isDirectorySeparator('\\'));
#endif
}

}  // namespace
}  // namespace pd::platform
