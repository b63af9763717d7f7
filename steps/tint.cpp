/*
 * Builds at compile time one 256-entry table per channel for each tint mode, so tinting a pixel
 * takes three lookups. A mode out of range leaves the pixels as they are.
 */
#include "steps/tint.h"

namespace {

enum Channel { channel_red, channel_green, channel_blue };

constexpr JSAMPLE tinted(int tint_mode, Channel channel, int value)
{
  switch (tint_mode) {
  case tint_invert:
    return static_cast<JSAMPLE>(255 - value);
  case tint_light:
    // Squeezes 0 to 255 into 192 to 255; for example, 100 becomes 192 + 25 = 217.
    return static_cast<JSAMPLE>(192 + value / 4);
  case tint_dark:
    // Squeezes 0 to 255 into 0 to 63; for example, 255 becomes 63.
    return static_cast<JSAMPLE>(value / 4);
  case tint_red:
    return static_cast<JSAMPLE>(channel == channel_red ? value : 0);
  case tint_green:
    return static_cast<JSAMPLE>(channel == channel_green ? value : 0);
  case tint_blue:
    return static_cast<JSAMPLE>(channel == channel_blue ? value : 0);
  default:
    return static_cast<JSAMPLE>(value);
  }
}

struct AllTintMaps {
  TintMaps mode[tint_mode_count];
};

constexpr AllTintMaps make_tint_maps()
{
  AllTintMaps all{};
  for (int mode = 0; mode < tint_mode_count; ++mode)
    for (int value = 0; value < 256; ++value) {
      all.mode[mode].red[value] = tinted(mode, channel_red, value);
      all.mode[mode].green[value] = tinted(mode, channel_green, value);
      all.mode[mode].blue[value] = tinted(mode, channel_blue, value);
    }
  return all;
}

constexpr AllTintMaps all_tint_maps = make_tint_maps();

bool known_tint(int tint_mode) { return tint_mode >= 0 && tint_mode < tint_mode_count; }

}  // namespace

bool tint_leaves_pixels(int tint_mode) { return !known_tint(tint_mode) || tint_mode == tint_none; }

// An unknown mode gets tint_none's tables, which copy each value through the default case.
const TintMaps& tint_maps(int tint_mode) { return all_tint_maps.mode[known_tint(tint_mode) ? tint_mode : tint_none]; }
