/*
 * Support for the Windows tests: a scratch folder, whole-file reads and writes, a sorted folder
 * listing and a generated JPEG. ScratchFolder tries up to 16 unique names under the temporary
 * folder, and its destructor removes the folder depth first, clearing attributes so read-only
 * files left by the tests can go. Tests read and write files through the folder's paths, then
 * compare folder_names listings with expected lists.
 */
#include "tests/windows/windows_test_support.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "codec/jpeg_compat.h"
#include "platform/platform.h"

namespace {

void remove_tree(const std::wstring& folder)
{
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..")
        continue;
      const std::wstring path = folder + L"\\" + name;
      // Read-only entries cannot be deleted, so every attribute is cleared first.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        remove_tree(path);
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  // RemoveDirectoryW succeeds only on an empty folder, hence the contents go first.
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

ScratchFolder::ScratchFolder()
{
  const std::wstring base = temporary_folder();
  // Stops at the first folder created, since path_ is then no longer empty.
  for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
    const std::wstring candidate = base + L"kestrin-test-" + unique_suffix();
    if (CreateDirectoryW(candidate.c_str(), nullptr))
      path_ = candidate;
  }
  if (path_.empty())
    ADD_FAILURE() << "cannot make a scratch folder";
}

ScratchFolder::~ScratchFolder() { remove_tree(path_); }

Bytes read_file(const std::wstring& path)
{
  Bytes bytes;
  // An unopenable or missing file gives empty bytes, the same as an empty file.
  if (std::FILE* file = _wfopen(path.c_str(), L"rb")) {
    int c;
    while ((c = std::fgetc(file)) != EOF)
      bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(file);
  }
  return bytes;
}

void write_file(const std::wstring& path, const Bytes& bytes)
{
  std::FILE* file = _wfopen(path.c_str(), L"wb");
  // On failure this returns only from write_file, not from the calling test.
  ASSERT_NE(file, nullptr);
  if (!bytes.empty())
    std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// True for folders as well as files.
bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> folder_names(const std::wstring& folder)
{
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..")
        names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  // FindFirstFileW gives no fixed order, so lists are sorted before comparing.
  std::sort(names.begin(), names.end());
  return names;
}

void write_test_jpeg(const std::wstring& path, int width, int height)
{
  std::FILE* file = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Must come after in_color_space is set, as the defaults depend on it.
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < width; ++x) {
      // Red rises across the row: at width 100, x = 50 gives 50*255/100 = 127.
      row[x * 3] = static_cast<JSAMPLE>(x * 255 / width);
      row[x * 3 + 1] = static_cast<JSAMPLE>(cinfo.next_scanline * 255 / cinfo.image_height);
      // Blue is the low byte of x XOR row, a fine pattern on top of the gradients.
      row[x * 3 + 2] = static_cast<JSAMPLE>((x ^ cinfo.next_scanline) & 0xFF);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}
