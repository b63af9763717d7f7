#include "steps/tint.h"

namespace {

enum Channel { RED, GREEN, BLUE };

constexpr JSAMPLE tinted(int tint_mode, Channel channel, int value)
{
  switch (tint_mode) {
  case TINT_INVERT:
    return static_cast<JSAMPLE>(255 - value);
  case TINT_LIGHT:
    return static_cast<JSAMPLE>(192 + value / 4);
  case TINT_DARK:
    return static_cast<JSAMPLE>(value / 4);
  case TINT_RED:
    return static_cast<JSAMPLE>(channel == RED ? value : 0);
  case TINT_GREEN:
    return static_cast<JSAMPLE>(channel == GREEN ? value : 0);
  case TINT_BLUE:
    return static_cast<JSAMPLE>(channel == BLUE ? value : 0);
  default:
    return static_cast<JSAMPLE>(value);
  }
}

struct AllTintMaps {
  TintMaps mode[tint_mode_count];
};

constexpr AllTintMaps make_tint_maps()
{
  AllTintMaps all {};
  for (int mode = 0; mode < tint_mode_count; ++mode)
    for (int value = 0; value < 256; ++value) {
      all.mode[mode].red[value] = tinted(mode, RED, value);
      all.mode[mode].green[value] = tinted(mode, GREEN, value);
      all.mode[mode].blue[value] = tinted(mode, BLUE, value);
    }
  return all;
}

constexpr AllTintMaps all_tint_maps = make_tint_maps();

bool known_tint(int tint_mode) { return tint_mode >= 0 && tint_mode < tint_mode_count; }

}  // namespace

bool tint_leaves_pixels(int tint_mode) { return !known_tint(tint_mode) || tint_mode == TINT_NONE; }

const TintMaps& tint_maps(int tint_mode)
{
  return all_tint_maps.mode[known_tint(tint_mode) ? tint_mode : TINT_NONE];
}
