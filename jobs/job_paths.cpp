/*
 * Tells whether request paths fit the platform and name a PNG or a JPEG by their endings, and what
 * kind of file a stream holds by its first bytes. kind_of_file_at opens the path and hands the
 * stream to kind_of_stream. kind_phrase turns a kind into the text shown after a file's name.
 */
#include "jobs/job_paths.h"

#include <cstring>

#include "jobs/job_texts.h"

namespace {

bool ends_with_in_any_case(const PathString& path, const char* ending)
{
  const std::size_t length = std::strlen(ending);
  if (path.size() < length)
    return false;
  for (std::size_t i = 0; i < length; ++i) {
    const PathChar c = path[path.size() - length + i];
    // Only ASCII capitals are lowered and the ending is compared as given, so endings must be
    // lowercase: "PHOTO.JPEG" matches ".jpeg".
    const PathChar lower = c >= 'A' && c <= 'Z' ? static_cast<PathChar>(c - 'A' + 'a') : c;
    if (lower != static_cast<PathChar>(ending[i]))
      return false;
  }
  return true;
}

bool starts_with(const unsigned char* bytes, std::size_t count, const char* signature, std::size_t length)
{
  return count >= length && std::memcmp(bytes, signature, length) == 0;
}

}  // namespace

bool paths_fit(std::initializer_list<const PathString*> paths)
{
  for (const PathString* path : paths)
    if (path->size() > max_path_length())
      return false;
  return true;
}

bool names_png(const PathString& path) { return ends_with_in_any_case(path, ".png"); }

bool names_jpeg(const PathString& path)
{
  return ends_with_in_any_case(path, ".jpg") || ends_with_in_any_case(path, ".jpeg");
}

FileKind kind_of_stream(std::FILE* file)
{
  unsigned char start[12];
  // Fewer than 12 bytes may arrive, and each check needs only its own length: a 3-byte file can
  // match the JPEG signature but never the 8-byte PNG one.
  const std::size_t got = std::fread(start, 1, sizeof start, file);
  if (got == 0)
    return FileKind::empty;
  if (starts_with(start, got, "BM", 2))
    return FileKind::bmp;
  if (starts_with(start, got, "\x89PNG\r\n\x1a\n", 8))
    return FileKind::png;
  if (starts_with(start, got, "GIF8", 4))
    return FileKind::gif;
  if (starts_with(start, got, "II*\0", 4) || starts_with(start, got, "MM\0*", 4))
    return FileKind::tiff;
  if (starts_with(start, got, "\xFF\xD8\xFF", 3))
    return FileKind::jpeg;
  if (starts_with(start, got, "RIFF", 4) && got >= 12 && std::memcmp(start + 8, "WEBP", 4) == 0)
    return FileKind::webp;
  return FileKind::other;
}

FileKind kind_of_file_at(const PathString& path)
{
  std::FILE* file = open_file(path, "rb");
  if (!file)
    return FileKind::empty;
  // A path that cannot be opened and a file reported as size zero both count as empty, with
  // nothing read.
  const FileKind kind = file_size(file) > 0 ? kind_of_stream(file) : FileKind::empty;
  std::fclose(file);
  return kind;
}

std::string kind_phrase(FileKind kind)
{
  const int first_named = static_cast<int>(FileKind::bmp);
  // empty and other come before bmp and get the generic phrase. The rest index file_kind_names
  // from bmp: gif (4) minus bmp (2) gives 2, "GIF".
  if (static_cast<int>(kind) < first_named)
    return messages::file_is_unknown;
  char phrase[64];
  std::snprintf(phrase, sizeof phrase, messages::file_is_picture,
                messages::file_kind_names[static_cast<int>(kind) - first_named]);
  return phrase;
}
