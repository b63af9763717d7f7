// The eight ways a picture can be turned or mirrored, numbered as the Exif
// orientation tag numbers them (1 to 8): how the picture as stored is turned
// to be shown. 1 leaves it as it is; 2 to 4 keep its size (mirrored
// left-right, turned half a turn, mirrored top-bottom); 5 to 8 swap its
// width and height (5 mirrors it across its main diagonal, 6 turns it a
// quarter turn clockwise, 7 mirrors it across the other diagonal, 8 turns it
// a quarter turn anticlockwise). Coordinates only; nothing here touches pixels.
#pragma once

#include <cstdint>

constexpr int orientation_count = 8;
constexpr int unturned = 1;

// Whether the number is an orientation (1 to 8).
bool is_orientation(int orientation);

// Whether it swaps the picture's width and height (5 to 8).
bool swaps_sides(int orientation);

// The orientation that undoes it: a quarter turn one way is undone by a
// quarter turn the other way (6 and 8); every other one by itself.
int undoing_orientation(int orientation);

// The size of the picture shown, for a stored picture of width x height.
void shown_size(int orientation, std::uint32_t width, std::uint32_t height, std::uint32_t& shown_width,
                std::uint32_t& shown_height);

// The stored picture's pixel that the shown picture has at (x, y); the
// stored picture is width x height.
struct PixelPosition {
  std::uint32_t x, y;
};
PixelPosition stored_position(int orientation, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                              std::uint32_t y);
