// The retouched picture's rows for the compressor of the encode step: the
// rows asked for, top row first, as red, green, blue with the debug tint
// applied. The picture is read through the one reader (retouched_picture.h),
// opened beforehand, a row at a time as the compressor takes them (turned
// back by the reader when it is turned); its failures are raised through
// the compressor's error manager.
#pragma once

#include "codec/jpeg_compat.h"
#include "steps/retouched_picture.h"
#include "steps/tint.h"

// Lives in the compressor's image pool, with all its arrays.
struct RetouchedRows {
  RetouchedPicture* picture;  // owned by the caller
  TintMode tint_mode;
  JSAMPARRAY rgb_row;    // one row of red, green, blue for jpeg_write_scanlines
  JSAMPARRAY bgr_row;    // the row as the reader delivers it
  JDIMENSION first_row;  // the first row asked for, from the top
  bool started;          // the rows above first_row have been passed by
};

// Sets up the delivery of row_count rows from first_row down (counted from
// the top; both within the picture) and the compressor's input fields:
// image_height is row_count. Call before jpeg_start_compress.
RetouchedRows* start_retouched_rows(j_compress_ptr cinfo, RetouchedPicture* picture, JDIMENSION first_row,
                                    JDIMENSION row_count, TintMode tint_mode);

// Delivers the next row down into rgb_row.
void read_retouched_row_rgb(j_compress_ptr cinfo, RetouchedRows* rows);
