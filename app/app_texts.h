// The front ends' texts: the captions of a failed job's steps, the
// dialog's boxes and the usage lines, defined once, in UTF-8, widened by
// the console and the dialog. The dialog's control captions are in its
// resource script, and its file choosers' filters and titles in the
// dialog, which alone knows their form.
#pragma once

#include "jobs/job_texts.h"
#include "kestrin_version.h"

namespace messages {

// The dialog's boxes.
inline const char* const result_caption = "Result";
inline const char* const about_caption = "About Kestrin";
inline const char* const about_text =
  "Kestrin V" KESTRIN_VERSION_TEXT "\nRetouch a JPEG without recompressing what you did not touch.";

// The usage lines, the first of which is also the version line. Scripts
// may read the first lines: new lines go after them.
inline const char* const usage_lines[] = {
  "Kestrin V" KESTRIN_VERSION_TEXT "\n",
  " Usage\n",
  "  kestrin -decode original.jpg output.bmp\n",
  "  kestrin -merge [-exact|-tolerant] original.jpg retouched.bmp output.jpg [Debugmode]\n",
  "  kestrin -merge100 [-exact|-tolerant] original.jpg retouched.bmp output.jpg [Debugmode]\n",
  "   Debugmode:Invert|Light|Dark|R|G|B\n",
  "   -exact: replace every MCU with a changed pixel; -tolerant: only the clearly edited ones\n",
  "   (default: -exact for a retouch of Kestrin's decode, -tolerant for another decoder's or a JPEG save)\n",
  "   -optimize, next to -exact or -tolerant: one sequential scan, optimized tables, no restart markers\n",
  "   (default: the original's coding: progressive or not, arithmetic, restart markers, its tables)\n",
  "   Tints (Debugmode): None|Invert|Light|Dark|R|G|B (None, as when none is given, tints nothing)\n",
  "   A PNG is taken wherever a BMP is: a decode to a name ending in .png writes a PNG, a merge reads either\n",
  "   Options, anywhere after -decode, -merge or -merge100 (before, between or after the files):\n",
  "   --json: print one JSON object (status, step, texts, counts) instead of the text\n",
  "   --quiet: print nothing when the job succeeds (a failure is printed as always)\n",
  "   --max-replaced PERCENT: fail a merge that would replace more than PERCENT of the MCUs, writing nothing\n",
  "   --region X,Y,W,H: decode only the W x H pixels at X,Y (from the top left), widened to whole MCUs\n",
  "   --at X,Y: merge a retouched part (a region's decode) back at X,Y, the original everywhere else\n",
};

// A failed job's caption, by the step it ended in.
inline const char* const error_captions[step_code_count] = {
  "Error:Source JPEG Decode", "Error:Step.0 Check file name",     "Error:Step.1 Source JPEG Decode",
  "Error:Step.2 Compare",     "Error:Step.3 Encode modified BMP", "Error:Step.4 Collage",
};

}  // namespace messages
