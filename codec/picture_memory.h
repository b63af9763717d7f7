// What a source's header must show for Kestrin to take the picture: colours
// the library turns into RGB, and memory, for a merge or for a streamed
// decode, within what the machine can give, so that a header claiming a huge
// picture is refused before any of it is reserved.
#pragma once

#include "codec/jpeg_compat.h"

// The most a merge holds at once for the picture whose header cinfo has
// read: the coefficients of the source and of the re-encoded rows while they
// are spliced (those rows are at most the whole picture), or the retouched
// rows while they are re-encoded.
unsigned long long picture_working_memory(j_decompress_ptr cinfo);

// The most the decode step holds: it writes each row as it comes, so only
// a source of several scans, whose coefficients the library keeps whole,
// needs memory that grows with the picture; else a few rows.
unsigned long long streamed_decode_memory(j_decompress_ptr cinfo);

// JPEGMEM when it is set (the library reads it into max_memory_to_use),
// else the machine's physical memory.
unsigned long long memory_available(j_common_ptr cinfo);

// Ends the codec call cinfo belongs to through its recovery point, with a message
// naming the picture's size and the memory it needs, when that memory is
// more than there is. Call after jpeg_read_header: the merge's steps with
// picture_working_memory, the decode step with streamed_decode_memory.
void refuse_oversized_picture(j_decompress_ptr cinfo, unsigned long long needed);

// Ends the codec call with Kestrin's own words for a CMYK (or YCCK) source,
// which the library cannot turn into RGB. Call after jpeg_read_header.
void refuse_cmyk_source(j_decompress_ptr cinfo);
