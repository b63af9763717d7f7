// Telling a picture of the main picture (a preview, a thumbnail) from any
// other picture a file carries, by its pixels, in whichever of the eight
// orientations it shows the main picture (a camera may store a preview
// turned, and a lossless rotation turns the picture but not its previews);
// and how the main picture fills the preview's frame: the whole frame, the
// frame less the black bands of a letterbox, or the frame filled by a crop.
// Plain arithmetic on decoded pixels; nothing here decodes or allocates.
#pragma once

#include <cstddef>
#include <cstdint>

struct PictureRect {
  std::uint32_t left, top, width, height;
};

struct RgbPixels {
  std::uint32_t width, height;
  const unsigned char* rgb;  // width x height pixels of red, green, blue
};

// A pixel's brightness, weighted as JPEG's luma: red, green and blue in
// thousandths.
constexpr unsigned luma_red = 299, luma_green = 587, luma_blue = 114;

// How far a shape may differ from the main picture's and still be its
// shape: 4 %, as a ratio of the two aspect ratios. Shapes that differ by
// less are drawn filling the frame (a 640x424 preview of a 6000x4000 picture);
// a 4:3 frame of a 3:2 picture differs by 12.5 %.
constexpr double shape_tolerance = 0.04;

// The frame less the dark rows and columns along its edges.
PictureRect without_black_bands(const RgbPixels& picture);

// How the main picture fills a frame of another shape: within black bands
// (the picture whole, its shape kept), or cropped to fill the frame.
enum Framing { framing_whole, framing_letterbox, framing_cropped };

struct PictureFraming {
  Framing framing;
  PictureRect place;  // in the frame: where the picture goes; black bands around it
  PictureRect part;   // of the main picture (as the frame shows it turned): what the place shows
};

// The main picture (main_width x main_height, turned as the frame shows it)
// in a frame_width x frame_height frame. Of its shape, it fills the frame.
// Of another shape, it keeps its own: the bands come from the two shapes,
// never from the old picture's pixels, which only tell the two framings
// apart: an old picture with dark bands where a letterbox has them (at
// least half as deep) is letterboxed, any other is cropped. `unbanded` is
// the old picture's frame less its measured bands (without_black_bands).
PictureFraming frame_main_picture(std::uint32_t frame_width, std::uint32_t frame_height, const PictureRect& unbanded,
                                  std::uint32_t main_width, std::uint32_t main_height);

// The grid on which a preview and the main picture are compared: at most
// likeness_cells cells a side, no more than the place has pixels. Coarse
// enough that a preview resampled or cropped a little differently still
// follows its picture cell by cell.
constexpr std::uint32_t likeness_cells = 16;
void likeness_grid(const PictureRect& place, std::uint32_t& columns, std::uint32_t& rows);

// The mean of each cell of a columns x rows grid over a part of a picture,
// as red, green, blue, into `cells`.
void average_cells(const RgbPixels& picture, const PictureRect& part, std::uint32_t columns, std::uint32_t rows,
                   unsigned char* cells);

// How alike two grids of the same size are: the correlation of their
// brightness (-1 to 1; 1 when both are flat, 0 when one is), and the mean
// difference of their samples (0 to 255).
struct Likeness {
  double correlation;
  double mean_difference;
};
Likeness compare_cells(const unsigned char* a, const unsigned char* b, std::size_t cell_count);

// A preview of the main picture: its brightness follows the main picture's
// (correlation at least 0.75) and its colours stay close (mean difference
// at most 24). Measured on the previews of real camera and editor files
// (Exif, Photoshop, FlashPix and multi-picture previews): correlations of
// 0.82 to 1.00 and mean differences of 1.6 to 16; unrelated photographs of
// the same shape at most 0.62 and at least 32; the other view of a stereo
// pair 0.58 to 0.76 and 32 to 35.
constexpr double least_correlation = 0.75;
constexpr double largest_mean_difference = 24.0;
bool is_picture_of_main_picture(const Likeness& likeness);

// The main picture shrunk, as its pixels' running sums: for every point, the
// sums of red, green and blue over the rectangle from the top-left corner
// to it, (width + 1) x (height + 1) points, so that the mean of any part
// costs four reads whatever its size, and judging a picture in eight
// orientations costs no more than its grid.
struct MainSample {
  std::uint32_t width, height;  // in pixels
  const std::uint32_t* sums;
};
std::size_t main_sample_sums(std::uint32_t width, std::uint32_t height);  // how many sums
void sum_main_sample(const RgbPixels& sample, std::uint32_t* sums);

// An old picture as decoded to be judged, maybe at a reduced scale: its
// pixels, and its frame's full size, in which framings are given.
struct OldPicture {
  RgbPixels pixels;
  std::uint32_t width, height;
};

// The old picture's frame less its measured dark bands, in its full size.
PictureRect unbanded_frame(const OldPicture& old_picture);

// An old picture against the main picture in one orientation (as the Exif
// tag numbers them): how the main picture, turned so, fills the old one's
// frame, and how alike the two are there. `unbanded` is unbanded_frame's;
// `sample` is the main picture shrunk (any size of its shape will do: the
// grid is coarse), main_width x main_height its full size as stored.
struct Resemblance {
  int orientation;
  PictureFraming framing;
  Likeness likeness;
  bool alike;  // is_picture_of_main_picture
};
Resemblance resemblance_in(const OldPicture& old_picture, const PictureRect& unbanded, const MainSample& sample,
                           std::uint32_t main_width, std::uint32_t main_height, int orientation);

// The orientation in which the old picture is most like the main picture:
// of those where it is alike, the one of highest correlation (then least
// mean difference, then unturned first); when none is alike, the best of all
// the same way, with alike false.
Resemblance best_resemblance(const OldPicture& old_picture, const MainSample& sample, std::uint32_t main_width,
                             std::uint32_t main_height);

// Whether a picture a container names a preview but that is like the main
// picture in no orientation may still be one: of about its shape (within a
// factor of two, either way round) and no larger than the main picture or
// a VGA frame. Anything else is kept as it is.
bool plausible_preview(std::uint32_t width, std::uint32_t height, std::uint32_t main_width, std::uint32_t main_height);
