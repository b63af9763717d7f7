#include "jobs/job_paths.h"

bool paths_fit(std::initializer_list<const PathString*> paths)
{
  for (const PathString* path : paths)
    if (path->size() > max_path_length())
      return false;
  return true;
}
