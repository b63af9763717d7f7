// Step: write the merged picture from the source's DCT coefficients, taking
// the blocks of every MCU the difference map marks from the drop, the
// re-encoded rows. The stored extras are carried over afterwards
// (collage/stored_extras.h).
#pragma once

#include <cstdio>

#include "codec/jpeg_compat.h"
#include "codec/map_grid.h"
#include "codec/progress.h"

// The drop lies at row drop_top of the source (0 for a drop of the whole
// picture; the encode step gives only the rows that changed).
//
// Borrows the handles: the source and the drop are read from their start,
// the merged picture written from where its handle stands. Returns 1 on
// success, 0 on failure. text, the caller's buffer of step_error_text_size
// bytes, receives the reason of a failure, or after a success the library's
// first warning (empty when none).
int collage_jpeg(std::FILE* source_jpeg, std::FILE* merged_jpeg, std::FILE* drop_jpeg, const DifferenceMap& map,
                 JDIMENSION drop_top, const ProgressChannel& progress, char* text);
