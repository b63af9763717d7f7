// Every text Kestrin itself shows, defined once. Library texts come from
// the JPEG library's own table.
#pragma once

#include "platform/platform.h"

namespace messages {

// Job results (user texts).
inline const PathChar* const ok = KS_TEXT("OK");
inline const PathChar* const conversion_error = KS_TEXT("error");
inline const PathChar* const file_open_error = KS_TEXT("File open error");
inline const PathChar* const source_is_output = KS_TEXT("Source and Destination JPEG files must be diffrenet");
inline const PathChar* const bmp_is_source = KS_TEXT("The BMP file must not be the source JPEG file");
inline const PathChar* const output_is_bmp = KS_TEXT("The retouched BMP and Destination JPEG files must be different");
inline const PathChar* const path_too_long = KS_TEXT("A file path is too long");
inline const PathChar* const output_move_error = KS_TEXT("Cannot move the finished file into place");
inline const PathChar* const source_changed = KS_TEXT("The source JPEG changed during the merge");
inline const PathChar* const retouched_bmp_changed = KS_TEXT("The retouched BMP changed during the merge");
// Put before the first warning of the library, on a line after the result.
inline const PathChar* const warning_prefix = KS_TEXT("Warning: ");

// Step texts (narrow, handed back through a step's error text).
inline const char* const step_file_open_error = "File open error";

inline const char* const modified_bmp_header_error = "Fail to read modified BMP header error";
inline const char* const picture_size_differs = "Picture size is different";
inline const char* const memory_allocation_fail = "Memory allocation fail";
inline const char* const read_modified_bmp_error = "Read modified BMP error";
inline const char* const write_map_error = "Write diff-bin error";
// A retouched PNG the comparison cannot take pixel for pixel.
inline const char* const png_sixteen_bits = "The retouched PNG has 16 bits a sample: save it with 8";
inline const char* const png_transparent = "The retouched PNG has transparent pixels: every pixel must be opaque";
inline const char* const png_truncated = "The retouched PNG is truncated";
inline const char* const png_bad_crc = "The retouched PNG is damaged: a chunk's checksum is wrong";
inline const char* const png_damaged = "The retouched PNG is damaged and cannot be read";

// Width, height, megabytes needed, megabytes available.
inline constexpr char picture_too_large[] =
    "Picture too large: %ux%u pixels need %llu MB of memory, more than the %llu MB available";

inline const char* const job_cancelled = "The job was cancelled";

// The most scans a source may have (job_context.h).
inline constexpr char too_many_scans[] = "The JPEG file has more than %d scans, more than any real progressive file uses";

inline const char* const illegal_map = "Illegal differential map";

}  // namespace messages
