// Helpers of the Windows tests: a scratch folder, files, and a JPEG made
// with the library.
#pragma once

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A fresh folder under the temporary folder, removed with its contents.
class ScratchFolder {
public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
  std::wstring path_;
};

Bytes read_file(const std::wstring& path);
void write_file(const std::wstring& path, const Bytes& bytes);
bool exists(const std::wstring& path);
std::vector<std::wstring> folder_names(const std::wstring& folder);

// A JPEG of a colour gradient, 4:2:0, made with the JPEG library.
void write_test_jpeg(const std::wstring& path, int width, int height);
