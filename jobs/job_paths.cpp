#include "jobs/job_paths.h"

bool paths_fit(std::initializer_list<const PathString*> paths)
{
  for (const PathString* path : paths)
    if (path->size() > max_path_length())
      return false;
  return true;
}

bool names_png(const PathString& path)
{
  const PathChar* const extension = KS_TEXT(".png");
  constexpr std::size_t length = 4;
  if (path.size() < length)
    return false;
  for (std::size_t i = 0; i < length; ++i) {
    const PathChar c = path[path.size() - length + i];
    const PathChar lower = c >= 'A' && c <= 'Z' ? static_cast<PathChar>(c - 'A' + 'a') : c;
    if (lower != extension[i])
      return false;
  }
  return true;
}
