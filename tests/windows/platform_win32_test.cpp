// The Win32 platform layer: staged outputs, the same-file test by every
// spelling, file stamps, and removal that spares folders and devices.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/windows/windows_test_support.h"

TEST(PlatformWin32, StagedOutputReplacesItsDestinationOnlyWhenCommitted)
{
  ScratchFolder folder;
  write_file(folder.file(L"old.jpg"), Bytes{'o', 'l', 'd'});
  // Near the path limit the staging name must still be made.
  const std::wstring long_name(MAX_PATH - 10 - folder.path().size(), L'n');

  // Covers a destination that does not exist yet, one that does, and the long name; the three
  // names are also the only entries expected to remain at the end.
  for (const std::wstring& name : {std::wstring(L"new.jpg"), std::wstring(L"old.jpg"), long_name}) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    const std::wstring destination = folder.file(name);
    // read_file gives empty bytes for the missing new.jpg, so the check before the commit expects
    // it still to be absent or empty.
    const Bytes before = read_file(destination);
    StagedOutput staged;
    std::FILE* file = create_staged_output(destination, staged);
    ASSERT_NE(file, nullptr);
    // The staging file sits beside its destination, named after it with ".kstemp-" appended.
    EXPECT_NE(staged.staging.find(name + L".kstemp-"), std::wstring::npos);
    std::fputs("complete", file);
    std::fclose(file);
    EXPECT_EQ(read_file(destination), before) << "replaced before the commit";
    ASSERT_TRUE(commit_staged_output(staged));
    EXPECT_EQ(read_file(destination), (Bytes{'c', 'o', 'm', 'p', 'l', 'e', 't', 'e'}));
    EXPECT_FALSE(exists(staged.staging));
  }
  // Three names means every staging file was renamed away or removed, and nothing else was left
  // behind.
  EXPECT_EQ(folder_names(folder.path()).size(), 3u);
}

TEST(PlatformWin32, StagedOutputRefusesWhatCannotBeWrittenAndWritesDevicesDirectly)
{
  ScratchFolder folder;
  CreateDirectoryW(folder.file(L"sub").c_str(), nullptr);
  write_file(folder.file(L"locked.jpg"), Bytes{'k', 'e', 'e', 'p'});
  SetFileAttributesW(folder.file(L"locked.jpg").c_str(), FILE_ATTRIBUTE_READONLY);
  StagedOutput staged;
  // The four refusals are a folder, a file in a folder that does not exist, a read-only file and
  // an empty path; the same StagedOutput is reused for each.
  for (const std::wstring& destination :
       {folder.file(L"sub"), folder.file(L"missing\\out.jpg"), folder.file(L"locked.jpg"), std::wstring()}) {
    EXPECT_EQ(create_staged_output(destination, staged), nullptr);
  }
  // Refused destinations must leave no staging file behind, and the read-only file must keep its
  // bytes.
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::wstring>{L"locked.jpg", L"sub"}));
  EXPECT_EQ(read_file(folder.file(L"locked.jpg")), (Bytes{'k', 'e', 'e', 'p'}));

  // A device is opened directly with no staging name, and committing it still reports success with
  // nothing to rename.
  std::FILE* device = create_staged_output(L"NUL", staged);
  ASSERT_NE(device, nullptr);
  std::fclose(device);
  EXPECT_TRUE(staged.staging.empty());
  EXPECT_TRUE(commit_staged_output(staged));
}

TEST(PlatformWin32, SameFileFollowsEverySpelling)
{
  ScratchFolder folder;
  const std::wstring photo = folder.file(L"Photograph of a kestrel.jpg");
  write_file(photo, Bytes{1});
  write_file(folder.file(L"other.jpg"), Bytes{1});
  CreateDirectoryW(folder.file(L"sub").c_str(), nullptr);
  // A hard link is a second name for the same file, so comparing names alone would miss it.
  ASSERT_TRUE(CreateHardLinkW(folder.file(L"hard.jpg").c_str(), photo.c_str(), nullptr));
  wchar_t short_form[MAX_PATH];
  // Short names can be turned off on a volume; a length of 0, or one not below MAX_PATH, means no
  // usable short form, and that spelling is then left out.
  const DWORD short_length = GetShortPathNameW(photo.c_str(), short_form, MAX_PATH);

  std::vector<std::wstring> spellings = {folder.file(L"PHOTOGRAPH OF A KESTREL.JPG"),
                                         folder.file(L"sub\\..\\Photograph of a kestrel.jpg"),
                                         folder.file(L"hard.jpg")};
  if (short_length > 0 && short_length < MAX_PATH)
    spellings.emplace_back(short_form);
  for (const std::wstring& spelling : spellings)
    EXPECT_TRUE(same_file(photo, spelling)) << std::string(spelling.begin(), spelling.end());
  // A different file with the same bytes, a missing file and an empty path must all differ from
  // the photograph.
  for (const std::wstring& other : {folder.file(L"other.jpg"), folder.file(L"missing.jpg"), std::wstring()})
    EXPECT_FALSE(same_file(photo, other));
}

TEST(PlatformWin32, FileStampsChangeWithContentAndIdentity)
{
  ScratchFolder folder;
  write_file(folder.file(L"a"), Bytes{1, 2, 3});
  write_file(folder.file(L"b"), Bytes{1, 2, 3});
  FileStamp first, again, other;
  ASSERT_TRUE(stamp_of_path(folder.file(L"a"), first));
  std::FILE* file = _wfopen(folder.file(L"a").c_str(), L"rb");
  // A stamp taken through an open stream must equal the one taken by path.
  ASSERT_TRUE(stamp_of_file(file, again));
  std::fclose(file);
  EXPECT_EQ(first, again);
  ASSERT_TRUE(stamp_of_path(folder.file(L"b"), other));
  // Same bytes and size, different file: the stamp must depend on which file it is.
  EXPECT_FALSE(first == other);
  write_file(folder.file(L"a"), Bytes{1, 2, 3, 4});
  ASSERT_TRUE(stamp_of_path(folder.file(L"a"), again));
  EXPECT_FALSE(first == again);
  EXPECT_FALSE(stamp_of_path(folder.file(L"missing"), again));

  // Rewritten in place with its last write time set back: only the change time tells.
  ASSERT_TRUE(stamp_of_path(folder.file(L"b"), first));
  Sleep(50);  // a later tick of the file system's clock
  HANDLE handle = CreateFileW(folder.file(L"b").c_str(), GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME written_at;
  // Only the last write time is read, so it can be put back after writing.
  ASSERT_TRUE(GetFileTime(handle, nullptr, nullptr, &written_at));
  const unsigned char other_bytes[3] = {3, 2, 1};
  DWORD count = 0;
  EXPECT_TRUE(WriteFile(handle, other_bytes, 3, &count, nullptr));
  EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &written_at));
  CloseHandle(handle);
  ASSERT_TRUE(stamp_of_path(folder.file(L"b"), again));
  // Time and size match the first stamp, so only some other part of the stamp can catch the
  // rewrite.
  EXPECT_EQ(again.modified, first.modified);
  EXPECT_EQ(again.size, first.size);
  EXPECT_FALSE(first == again) << "rewritten in place, time set back";
}

// A long name (here 245 characters) leaves no room for the staging suffix
// within the 255-character name limit: the staging name is cut to fit. Only
// a short folder lets such a name stay within the path limit.
TEST(PlatformWin32, StagingNamesFitTheNameLimit)
{
  // The folder name is "C:\k" plus four characters, 8 in all, so the 254-character destination
  // stays under 259.
  const std::wstring folder = L"C:\\k" + unique_suffix().substr(0, 4);
  if (!CreateDirectoryW(folder.c_str(), nullptr))
    GTEST_SKIP() << "cannot make a folder at the root of C:";
  const std::wstring name(245, L'n'), destination = folder + L"\\" + name;
  write_file(destination, Bytes{'o', 'l', 'd'});
  StagedOutput staged;
  std::FILE* file = create_staged_output(destination, staged);
  // Only non-fatal checks follow the folder's creation, so the cleanup at the end still runs when
  // one fails.
  EXPECT_NE(file, nullptr);
  if (file) {
    std::fputs("new", file);
    std::fclose(file);
    const std::wstring staging_name = staged.staging.substr(staged.staging.find_last_of(L'\\') + 1);
    EXPECT_EQ(staging_name.size(), 255u);
    // 237 characters of the name plus the 8 of ".kstemp-" make 245, leaving 10 of the 255 for the
    // rest of the staging name; rfind at position 0 tests for a prefix.
    EXPECT_EQ(staging_name.rfind(name.substr(0, 237) + L".kstemp-", 0), 0u);
    EXPECT_TRUE(commit_staged_output(staged));
  }
  EXPECT_EQ(read_file(destination), (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(folder_names(folder), std::vector<std::wstring>{name});
  DeleteFileW(destination.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST(PlatformWin32, RemovesFilesButNotFoldersOrDevices)
{
  ScratchFolder folder;
  write_file(folder.file(L"file"), Bytes{1});
  CreateDirectoryW(folder.file(L"folder").c_str(), nullptr);
  remove_file(folder.file(L"file"));
  remove_file(folder.file(L"folder"));
  // A missing file and a device name are both given to remove_file.
  remove_file(L"NUL");
  remove_file(folder.file(L"missing"));
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::wstring>{L"folder"});
}

TEST(PlatformWin32, PathsAndTextsOfThePlatform)
{
  const std::wstring temp = temporary_folder();
  ASSERT_FALSE(temp.empty());
  // ScratchFolder appends its own name straight onto this path, so the trailing backslash is
  // needed.
  EXPECT_EQ(temp.back(), L'\\');
  EXPECT_EQ(max_path_length(), 259u);
  EXPECT_NE(unique_suffix(), unique_suffix());
  EXPECT_EQ(user_text("Premature end of JPEG file"), L"Premature end of JPEG file");
  // Two- and three-byte UTF-8 sequences must each become one wide character.
  EXPECT_EQ(user_text("Caf\xC3\xA9 \xE2\x80\x94 Gr\xC3\xBC\xC3\x9F"), L"Caf\u00E9 \u2014 Gr\u00FC\u00DF");
  EXPECT_GT(physical_memory_bytes(), 0u);
}
