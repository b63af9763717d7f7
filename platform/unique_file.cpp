#include "platform/platform.h"

std::FILE* create_unique_file(const PathString& prefix, const PathString& suffix, bool private_to_user,
                              PathString& path)
{
  for (int attempt = 0; attempt < 16; ++attempt) {
    path = prefix + unique_suffix() + suffix;
    if (std::FILE* file = create_new_file(path, private_to_user))
      return file;
    if (!file_exists(path))
      break;  // not a name clash: the folder cannot take a new file
  }
  path.clear();
  return nullptr;
}
