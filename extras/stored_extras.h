// The stored extras, the second half of the merge's step 4 ("Collage" in
// the step captions), after the splice (splice/, which it never uses); its
// one caller is the merge job (jobs/merge_job.cpp). The output JPEG is the
// merged picture with what the source stored around its own picture
// carried over. The bytes
// after the source's EOI follow the output's EOI; a multi-picture index is
// rewritten with the pictures' new offsets and sizes; and when the merge
// replaced any MCU, the stored pictures of the main picture (thumbnails and
// previews in any segment or after the picture, see stored_pictures.h) are
// made again from the merged picture, so that none shows what the retouch
// removed, and those left as they were are counted. Everything else is
// copied byte for byte, and a segment that cannot be read safely is copied
// as it is.
#pragma once

#include <cstdio>

#include "extras/kept_pictures.h"

// What the merge knows of its source and the retouch.
struct MergedPicture {
  bool mcus_replaced;   // the stored pictures are renewed only then
  bool source_damaged;  // the source decoded with a warning: likeness cannot be judged against it
};

// Borrows the handles and reads the source and the merged picture wherever
// it needs. The merged JPEG is the splice's, with the source's segments.
// When MCUs were replaced, `kept` counts by kind the stored pictures left as
// they were (none otherwise). Returns 1 on success, 0 on failure with the
// reason in text, the caller's buffer of step_error_text_size bytes (empty
// after a success).
int carry_stored_extras(std::FILE* source_jpeg, std::FILE* merged_jpeg, const MergedPicture& merged,
                        std::FILE* output_jpeg, char* text, KeptPictures* kept);
