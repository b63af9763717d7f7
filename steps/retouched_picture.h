// The one reader of the retouched picture, for the comparison and the
// encoder alike: a BMP (bmp_layout.h) or a PNG (png_rows.h), told apart by
// the file's first bytes, never by its name. Whatever the form, the rows
// come top row first, three bytes a pixel in the order blue, green, red,
// the decoded picture's own layout: a grey pixel g comes as g, g, g.
// Anything that is neither a PNG nor a BMP is refused as a BMP header, or,
// shorter than any header of either, as too short.
//
// An editor may show the picture turned by the source's Exif orientation
// and save it so. A picture turned (or one that may be) is held whole, as
// the file has it, and its rows come turned back to the decoded picture's
// orientation (codec/orientation.h); any other is read a row at a time.
//
// A patch, merged at a place, is read the same way at its own size, never
// turned; the comparison lays it on the source's pixels into a canvas,
// whose rows the encoder then reads through here as a whole picture's.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/picture_region.h"
#include "steps/bmp_layout.h"

struct PngRows;

// How the retouched picture may be turned: by an Exif orientation (1: not
// at all), and, when or_as_stored, maybe not. Then its size tells which,
// or, when both give the same size, the comparison does from both ways.
struct RetouchedTurn {
  int orientation;
  bool or_as_stored;
};

// A patch merged at a place: the retouched picture over the patch's
// rectangle widened to whole units (codec/picture_region.h), the patch
// laid on the source's decoded pixels. The comparison makes it as it
// compares; the encoder reads its rows from it. Owned by the job.
struct PatchCanvas {
  PictureRect rect;
  unsigned char* bgr;  // rect.width * rect.height pixels, top row first; from malloc
};
void free_patch_canvas(PatchCanvas& canvas);

// Plain data: zero it before opening; closing frees what reading took.
struct RetouchedPicture {
  std::FILE* file;     // borrowed: never closed here
  std::int32_t width;  // the rows delivered: the decoded picture's size
  std::int32_t height;
  int turned_by;            // the orientation the file's picture is turned by: 1 when it is as stored
  bool turn_undecided;      // it may be turned_by, or as stored: the rows come both ways
  std::int32_t file_width;  // the file's picture, turned or not
  std::int32_t file_height;
  BmpLayout bmp;               // a BMP's layout
  PngRows* png;                // a PNG's reader; null for a BMP, and once the whole picture is held
  unsigned char* chunk;        // a BMP's stored rows, read about a megabyte at a time
  std::int32_t chunk_rows;     // the most the chunk holds
  std::int32_t chunk_top;      // the file row at the top of what the chunk holds
  std::int32_t chunk_count;    // rows the chunk holds now
  std::int32_t next_file_row;  // counted from the top
  unsigned char* whole;        // a turned picture (or one that may be), read on the first row asked for
  const PatchCanvas* canvas;   // the rows come from a patch's canvas, zero outside it; borrowed
  std::int32_t next_row;       // counted from the top
};

// Reads the header from the start of a freshly opened file and checks it
// against the decoded picture's size, as turned. Returns null, or the
// refusal's text (a BMP's are those of read_bmp_layout; a PNG's, those
// of open_png_rows; a file too short for either, its own).
const char* open_retouched_picture(RetouchedPicture* picture, std::FILE* file, std::int32_t width, std::int32_t height,
                                   RetouchedTurn turn);

// A patch: the header read from the start of a freshly opened file, its
// size its own (width and height then tell it), never turned.
const char* open_retouched_patch(RetouchedPicture* picture, std::FILE* file);

// The rows of a picture width x height that is zero but for the canvas,
// which the caller keeps; the reading calls below take it as any other.
void open_retouched_canvas(RetouchedPicture* picture, const PatchCanvas* canvas, std::int32_t width,
                           std::int32_t height);

// The next row down into bgr (width * 3 bytes), turned back when the
// picture is turned; as the file has it while the turn is undecided.
// Returns null, or the failure's text.
const char* read_retouched_row(RetouchedPicture* picture, unsigned char* bgr);

// While the turn is undecided: the next row down both ways, as the file
// has it and turned back by turned_by.
const char* read_retouched_row_both_ways(RetouchedPicture* picture, unsigned char* as_is, unsigned char* turned_back);

// Passes by the next count rows, down from the next row.
const char* skip_retouched_rows(RetouchedPicture* picture, std::int32_t count, unsigned char* bgr);

// After the last row: finds a damaged end of a PNG as the rows would.
const char* finish_retouched_picture(RetouchedPicture* picture);

void close_retouched_picture(RetouchedPicture* picture);
