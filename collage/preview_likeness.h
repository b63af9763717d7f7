// Telling a picture of the main picture (a preview, a thumbnail) from any
// other picture a file carries, by its pixels, and where the picture sits in
// the preview's frame: the whole frame, or within the black bands a camera
// left where the shapes differ. Plain arithmetic on decoded pixels; nothing
// here decodes or allocates.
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

// How far a shape may differ from the main picture's and still be its
// shape: 4 %, as a ratio of the two aspect ratios. Shapes that differ by
// less are drawn filling the frame (a 640x424 preview of a 6000x4000 picture);
// a 4:3 frame of a 3:2 picture differs by 12.5 %.
constexpr double shape_tolerance = 0.04;

// The frame less the black rows and columns along its edges.
PictureRect without_black_bands(const RgbPixels& picture);

// Where the main picture (source_width x source_height) lies in a preview's
// frame: the whole frame when their shapes agree; else within the preview's
// black bands when those make the shapes agree. False when neither does: the
// picture is not of the main picture's shape. A `declared` preview (one its
// container names as such) always gets a place: its bands, or the frame.
bool place_in_frame(const RgbPixels& preview, std::uint32_t source_width, std::uint32_t source_height,
                    bool declared, PictureRect& place);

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
