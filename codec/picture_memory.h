// The memory a picture needs on its way through a merge, against what the
// machine can give, so that a header claiming a huge picture is refused
// before any of it is reserved.
#pragma once

#include "codec/jpeg_compat.h"

// The most a merge holds at once for the picture whose header cinfo has
// read: the coefficients of the source and of the re-encoded rows while they
// are spliced (those rows are at most the whole picture), or the retouched
// rows while they are re-encoded. The decode step, which writes each row as
// it comes, needs less; it refuses what a merge could not do.
unsigned long long picture_working_memory(j_decompress_ptr cinfo);

// JPEGMEM when it is set (the library reads it into max_memory_to_use),
// else the machine's physical memory.
unsigned long long memory_available(j_common_ptr cinfo);

// Ends the codec call cinfo belongs to through its recovery point, with a message
// naming the picture's size and the memory it needs, when that memory is
// more than there is. Call after jpeg_read_header.
void refuse_oversized_picture(j_decompress_ptr cinfo);
