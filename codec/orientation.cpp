#include "codec/orientation.h"

namespace {

// Each orientation, read as what happens to a position of the shown
// picture on its way back to the stored one: mirrored across, mirrored down
// (both in the shown picture's own coordinates), then its two coordinates
// swapped.
struct Steps {
  bool mirror_across, mirror_down, swap;
};
constexpr Steps steps_of[orientation_count + 1] = {
  {false, false, false},  // not an orientation
  {false, false, false}, {true, false, false}, {true, true, false}, {false, true, false},
  {false, false, true},  {true, false, true},  {true, true, true},  {false, true, true},
};

}  // namespace

bool is_orientation(int orientation) { return orientation >= 1 && orientation <= orientation_count; }

bool swaps_sides(int orientation) { return is_orientation(orientation) && steps_of[orientation].swap; }

int undoing_orientation(int orientation)
{
  if (orientation == 6)
    return 8;
  if (orientation == 8)
    return 6;
  return orientation;
}

void shown_size(int orientation, std::uint32_t width, std::uint32_t height, std::uint32_t& shown_width,
                std::uint32_t& shown_height)
{
  const bool swap = swaps_sides(orientation);
  shown_width = swap ? height : width;
  shown_height = swap ? width : height;
}

PixelPosition stored_position(int orientation, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                              std::uint32_t y)
{
  const Steps steps = is_orientation(orientation) ? steps_of[orientation] : steps_of[unturned];
  std::uint32_t shown_width = 0, shown_height = 0;
  shown_size(orientation, width, height, shown_width, shown_height);
  const std::uint32_t across = steps.mirror_across ? shown_width - 1 - x : x;
  const std::uint32_t down = steps.mirror_down ? shown_height - 1 - y : y;
  return steps.swap ? PixelPosition{down, across} : PixelPosition{across, down};
}
