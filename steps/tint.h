// The debug tint: marks re-encoded pixels so that replaced MCUs show in the
// output. Each mode maps every channel on its own, so a mode is three
// 256-entry maps and a tinted pixel costs three lookups.
#pragma once

#include "codec/jpeg_compat.h"

struct TintMaps {
  JSAMPLE red[256];
  JSAMPLE green[256];
  JSAMPLE blue[256];
};

// True for "None" and for any value that is no tint mode: rows are copied.
bool tint_leaves_pixels(int tint_mode);

// The maps of a tint mode (identity maps for "None" or an unknown mode).
const TintMaps& tint_maps(int tint_mode);
