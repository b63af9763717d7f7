// Checks on the request's paths that every job makes before opening files.
#pragma once

#include <initializer_list>

#include "platform/platform.h"

// True when every path fits what the platform can open.
bool paths_fit(std::initializer_list<const PathString*> paths);

// True when the path names a PNG: it ends in ".png", in any case.
bool names_png(const PathString& path);
