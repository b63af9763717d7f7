// The POSIX platform layer: exclusive creation, identity, removal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "tests/support/test_support.h"

// The victim file keeps known content so the refusals below can be shown to leave it untouched.
// One symlink points at that file and one points at a name that does not exist, so exclusive
// creation is tried through both kinds of link.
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

  // A name that is free succeeds, and its permission bits (st_mode & 0777) are exactly 0600: read
  // and write for the owner only.
  std::FILE* file = create_new_file(dir.file("fresh"));
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  struct stat status {};
  ASSERT_EQ(::stat(dir.file("fresh").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// same_file goes by identity, not spelling: a detour through a subfolder and "..", a "./" prefix,
// a symlink and a hard link all name the file "a".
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
  // A different file with equal content, a missing path and an empty path all compare unequal. The
  // empty case passes an empty string itself, not the folder path that dir.file("") would give.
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

  // Removing the link must leave its target, so remove_file unlinks the link itself rather than
  // what it points to.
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
  // open_file on a folder gives null in both the reading and the writing mode.
  EXPECT_EQ(open_file(dir.path(), "rb"), nullptr);
  EXPECT_EQ(open_file(dir.path(), "wb"), nullptr);
}

TEST(Platform, TemporaryFolderFollowsTmpdir)
{
  // The previous value is copied because setenv may invalidate the pointer getenv returned; it is
  // put back at the end.
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved ? saved : "";
  ::setenv("TMPDIR", "/some/where", 1);
  // temporary_folder reads TMPDIR on each call and ends the folder with a slash; without TMPDIR it
  // gives "/tmp/".
  EXPECT_EQ(temporary_folder(), "/some/where/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temporary_folder(), "/tmp/");
  if (saved)
    ::setenv("TMPDIR", previous.c_str(), 1);
  EXPECT_NE(unique_suffix(), unique_suffix());
}

TEST(Platform, StagedOutputReplacesItsDestinationOnlyWhenCommitted)
{
  ScratchDir dir;
  write_bytes(dir.file("old.jpg"), Bytes{'o', 'l', 'd'});
  ::chmod(dir.file("old.jpg").c_str(), 0640);
  // The link holds a relative name, so it resolves inside the scratch folder.
  ASSERT_EQ(::symlink("old.jpg", dir.file("link.jpg").c_str()), 0);

  struct Case {
    const char* destination;
    const char* target;  // where the content lands
  };
  for (const Case& c : {Case{"new.jpg", "new.jpg"}, Case{"old.jpg", "old.jpg"}, Case{"link.jpg", "old.jpg"}}) {
    SCOPED_TRACE(c.destination);
    const Bytes before = read_bytes(dir.file(c.target));
    StagedOutput staged;
    std::FILE* file = create_staged_output(dir.file(c.destination), staged);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(staged.target, dir.file(c.target));
    // rfind with position 0 is a prefix test: the staging path is the target's path followed by
    // ".kstemp-" and more.
    EXPECT_EQ(staged.staging.rfind(dir.file(c.target) + ".kstemp-", 0), 0u) << staged.staging;
    std::fputs("complete", file);
    std::fclose(file);
    // Until the commit, the target keeps what it held before.
    EXPECT_EQ(read_bytes(dir.file(c.target)), before) << "replaced before the commit";
    // The commit puts the staged content at the target and leaves no staging file behind.
    ASSERT_TRUE(commit_staged_output(staged));
    EXPECT_EQ(read_bytes(dir.file(c.target)), (Bytes{'c', 'o', 'm', 'p', 'l', 'e', 't', 'e'}));
    EXPECT_FALSE(file_exists(staged.staging));
  }
  struct stat status {};
  ASSERT_EQ(::stat(dir.file("old.jpg").c_str(), &status), 0);
  // old.jpg keeps the 0640 set before staging, through two replacements.
  EXPECT_EQ(status.st_mode & 0777, 0640u) << "the replaced file's access";
  ASSERT_EQ(::lstat(dir.file("link.jpg").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

TEST(Platform, StagedOutputRefusesWhatCannotBeWrittenAndWritesDevicesDirectly)
{
  ScratchDir dir;
  ::mkdir(dir.file("folder").c_str(), 0755);
  StagedOutput staged;
  for (const std::string& destination : {dir.file("folder"), dir.file("missing/out.jpg"), std::string()}) {
    SCOPED_TRACE(destination);
    EXPECT_EQ(create_staged_output(destination, staged), nullptr);
  }
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"folder"});

  // A device is opened directly: staging stays empty, and the commit still reports success.
  std::FILE* device = create_staged_output("/dev/null", staged);
  ASSERT_NE(device, nullptr);
  std::fclose(device);
  EXPECT_TRUE(staged.staging.empty());
  EXPECT_TRUE(commit_staged_output(staged));
}

TEST(Platform, FileStampsChangeWithContentIdentityAndTime)
{
  ScratchDir dir;
  write_bytes(dir.file("a"), Bytes{1, 2, 3});
  write_bytes(dir.file("b"), Bytes{1, 2, 3});
  FileStamp first, again, other;
  ASSERT_TRUE(stamp_of_path(dir.file("a"), first));
  std::FILE* file = std::fopen(dir.file("a").c_str(), "rb");
  ASSERT_TRUE(stamp_of_file(file, again));
  std::fclose(file);
  EXPECT_EQ(first, again);
  ASSERT_TRUE(stamp_of_path(dir.file("b"), other));
  EXPECT_FALSE(first == other) << "another file";

  // modified is in nanoseconds. For example, modified = 12,345,678,901 gives 12 whole seconds, and
  // both times are set to 17 s.
  struct timespec later[2] = {{first.modified / 1000000000 + 5, 0}, {first.modified / 1000000000 + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("a").c_str(), later, 0), 0);
  ASSERT_TRUE(stamp_of_path(dir.file("a"), again));
  EXPECT_FALSE(first == again) << "a new modification time";
  // A missing path gives false.
  EXPECT_FALSE(stamp_of_path(dir.file("missing"), again));

  // Same file, size and modification time: only the change time tells.
  ASSERT_TRUE(stamp_of_path(dir.file("b"), first));
  rewrite_in_place_keeping_times(dir.file("b"), Bytes{3, 2, 1});
  ASSERT_TRUE(stamp_of_path(dir.file("b"), again));
  // Equal modification times show that the stamps differ in another field.
  EXPECT_EQ(again.modified, first.modified);
  EXPECT_FALSE(first == again) << "rewritten in place, time set back";
}

// The staging file goes beside its destination under the destination's
// name, cut at a whole character where the folder's name limit would not
// take the name and the staging suffix together.
TEST(Platform, StagingNamesFitTheFoldersNameLimit)
{
  ScratchDir dir;
  // _PC_NAME_MAX is the longest name, in bytes, the folder takes; the cases need more than 40.
  const long limit = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 40);
  const std::string suffix = ".kstemp-";
  // The staging name adds the 8-byte suffix and 10 more bytes. With a limit of 255, added is 18,
  // leaving 237 bytes of the name.
  const std::size_t added = suffix.size() + 10;
  std::string accented;
  // Whole two-byte characters up to the limit: with 255, that is 127 of them, or 254 bytes.
  while (accented.size() + 2 <= static_cast<std::size_t>(limit))
    accented += "\xc3\xa9";  // é, two bytes
  struct Case {
    const char* name;
    std::string file_name;
    std::size_t kept;  // bytes of the name the staging name keeps
  };
  // With a limit of 255, the first two cases keep 237 bytes. The accented name keeps 236, since
  // 237 would split a character.
  const Case cases[] = {
    {"a name that leaves room", std::string(static_cast<std::size_t>(limit) - added, 'r'),
     static_cast<std::size_t>(limit) - added},
    {"a name of the whole limit", std::string(static_cast<std::size_t>(limit), 'w'),
     static_cast<std::size_t>(limit) - added},
    {"two-byte characters", accented, (static_cast<std::size_t>(limit) - added) / 2 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir.file(c.file_name), Bytes{'o', 'l', 'd'});
    StagedOutput staged;
    std::FILE* file = create_staged_output(dir.file(c.file_name), staged);
    ASSERT_NE(file, nullptr);
    std::fputs("new", file);
    std::fclose(file);
    // Drops the folder path and its slash.
    const std::string staging_name = staged.staging.substr(dir.path().size() + 1);
    EXPECT_LE(staging_name.size(), static_cast<std::size_t>(limit));
    EXPECT_EQ(staging_name.substr(0, c.kept + suffix.size()), c.file_name.substr(0, c.kept) + suffix);
    // The name is the kept bytes, the suffix and exactly 10 more bytes, which also keeps it within
    // the limit.
    EXPECT_EQ(staging_name.size(), c.kept + added);
    ASSERT_TRUE(commit_staged_output(staged));
    EXPECT_EQ(read_bytes(dir.file(c.file_name)), (Bytes{'n', 'e', 'w'}));
    ::unlink(dir.file(c.file_name).c_str());
  }
  // An empty folder after each destination is unlinked shows no staging file outlived its commit.
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{});
}
