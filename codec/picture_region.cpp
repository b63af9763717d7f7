#include "codec/picture_region.h"

#include <numeric>

#include "codec/difference_map.h"

bool rect_within(const PictureRect& rect, std::uint32_t width, std::uint32_t height)
{
  return rect.width > 0 && rect.height > 0 && std::uint64_t{rect.x} + rect.width <= width &&
    std::uint64_t{rect.y} + rect.height <= height;
}

namespace {

// The first multiple of unit at or above value, cut at limit; in 64 bits,
// since a rectangle may end at the largest picture's edge.
std::uint32_t end_of_unit(std::uint32_t value, std::uint32_t unit, std::uint32_t limit)
{
  const std::uint64_t end = (std::uint64_t{value} + unit - 1) / unit * unit;
  return end < limit ? static_cast<std::uint32_t>(end) : limit;
}

}  // namespace

RegionUnit region_unit_of(j_decompress_ptr source)
{
  const MapGrid cells = map_grid_of(source);
  const ImcuGrid imcus = imcu_grid_of(source);
  return {std::lcm(cells.cell_width, imcus.width), std::lcm(cells.cell_height, imcus.height)};
}

PictureRect widen_to_units(const PictureRect& rect, RegionUnit unit, std::uint32_t width, std::uint32_t height)
{
  PictureRect widened;
  widened.x = rect.x / unit.width * unit.width;
  widened.y = rect.y / unit.height * unit.height;
  widened.width = end_of_unit(rect.x + rect.width, unit.width, width) - widened.x;
  widened.height = end_of_unit(rect.y + rect.height, unit.height, height) - widened.y;
  return widened;
}
