// The POSIX platform layer: exclusive creation, identity, removal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "tests/support/test_support.h"

TEST(Platform, NewFilesAreExclusiveAndPrivate)
{
  ScratchDir dir;
  write_bytes(dir.file("victim"), Bytes{'k', 'e', 'e', 'p'});
  ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);

  EXPECT_EQ(create_new_file(dir.file("victim")), nullptr);
  EXPECT_EQ(create_new_file(dir.file("link")), nullptr);
  EXPECT_EQ(create_new_file(dir.file("dangling")), nullptr);
  EXPECT_FALSE(file_exists(dir.file("nowhere")));
  EXPECT_EQ(read_bytes(dir.file("victim")), (Bytes{'k', 'e', 'e', 'p'}));

  std::FILE* file = create_new_file(dir.file("fresh"));
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  struct stat status {};
  ASSERT_EQ(::stat(dir.file("fresh").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(Platform, SameFileFollowsEverySpelling)
{
  ScratchDir dir;
  write_bytes(dir.file("a"), Bytes{1});
  write_bytes(dir.file("b"), Bytes{1});
  ::mkdir(dir.file("sub").c_str(), 0755);
  ASSERT_EQ(::symlink(dir.file("a").c_str(), dir.file("soft").c_str()), 0);
  ASSERT_EQ(::link(dir.file("a").c_str(), dir.file("hard").c_str()), 0);

  for (const char* other : {"a", "sub/../a", "./a", "soft", "hard"})
    EXPECT_TRUE(same_file(dir.file("a"), dir.file(other))) << other;
  for (const char* other : {"b", "missing", ""})
    EXPECT_FALSE(same_file(dir.file("a"), *other ? dir.file(other) : std::string())) << other;
}

TEST(Platform, RemovesFilesAndLinksButNotDevicesOrFolders)
{
  ScratchDir dir;
  write_bytes(dir.file("file"), Bytes{1});
  ASSERT_EQ(::symlink(dir.file("file").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ::mkdir(dir.file("folder").c_str(), 0755);

  remove_file(dir.file("link"));
  EXPECT_FALSE(file_exists(dir.file("link")));
  EXPECT_TRUE(file_exists(dir.file("file")));
  remove_file(dir.file("file"));
  EXPECT_FALSE(file_exists(dir.file("file")));
  remove_file(dir.file("fifo"));
  remove_file(dir.file("folder"));
  EXPECT_TRUE(file_exists(dir.file("fifo")));
  EXPECT_TRUE(file_exists(dir.file("folder")));
  remove_file(dir.file("missing"));
}

TEST(Platform, FoldersDoNotOpenAsFiles)
{
  ScratchDir dir;
  EXPECT_EQ(open_file(dir.path(), "rb"), nullptr);
  EXPECT_EQ(open_file(dir.path(), "wb"), nullptr);
}

TEST(Platform, TemporaryFolderFollowsTmpdir)
{
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved ? saved : "";
  ::setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(temporary_folder(), "/some/where/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temporary_folder(), "/tmp/");
  if (saved)
    ::setenv("TMPDIR", previous.c_str(), 1);
  EXPECT_NE(unique_suffix(), unique_suffix());
}
