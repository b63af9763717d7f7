// The debug tint: marks re-encoded pixels so that replaced MCUs show in the
// output. Each mode maps every channel on its own, so a mode is three
// 256-entry maps and a tinted pixel costs three lookups.
#pragma once

#include "codec/jpeg_compat.h"

enum TintMode { tint_none, tint_invert, tint_light, tint_dark, tint_red, tint_green, tint_blue };
constexpr int tint_mode_count = 7;
// The names the command line and the dialog give the modes, by TintMode.
inline const char* const tint_mode_names[tint_mode_count] = {"None", "Invert", "Light", "Dark", "R", "G", "B"};

struct TintMaps {
  JSAMPLE red[256];
  JSAMPLE green[256];
  JSAMPLE blue[256];
};

// True for "None" and for any value that is no tint mode: rows are copied.
bool tint_leaves_pixels(int tint_mode);

// The maps of a tint mode (identity maps for "None" or an unknown mode).
const TintMaps& tint_maps(int tint_mode);
