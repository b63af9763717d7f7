// The codec's own texts, and those every step below the jobs may hand back
// (steps, splice and extras alike), defined once, in UTF-8. Each layer keeps
// its texts in a table of its own: the steps' refusals of the retouched
// picture in steps/step_texts.h, the jobs' results and step labels in
// jobs/job_texts.h, the front ends' captions, boxes and usage lines in
// app/app_texts.h. A front end widens them where the platform wants wide
// text (the Windows console and dialog); nothing below the front ends does.
// Library texts come from the JPEG library's own table.
#pragma once

namespace messages {

inline const char* const file_open_error = "File open error";
// Handed back through a step's text buffer.
inline const char* const memory_allocation_fail = "Memory allocation fail";
inline const char* const job_cancelled = "The job was cancelled";
inline const char* const illegal_map = "Illegal differential map";
// Width, height, megabytes needed, megabytes available.
inline constexpr char picture_too_large[] =
  "Picture too large: %ux%u pixels need %llu MB of memory, more than the %llu MB available";
inline const char* const cmyk_source =
  "The source JPEG is a CMYK picture, made for print: Kestrin takes grey, YCbCr and RGB JPEGs only";
// The most scans a source may have (codec/progress.h).
inline constexpr char too_many_scans[] =
  "The JPEG file has more than %d scans, more than any real progressive file uses";

}  // namespace messages
