// The add-on message table of the BMP reader, installed in the compressor's
// error manager so that the library formats the reader's messages like its
// own.
#pragma once

#include "jobs/jpeg_compat.h"

enum BmpMessageCode {
  BMP_FIRST_MESSAGE = 1000,  // no text
  JERR_BMP_COLORMAP = 1001,
  JERR_BMP_BADDEPTH = 1002,
  JERR_BMP_BADHEADER = 1003,
  JERR_BMP_BADPLANES = 1004,
  JERR_BMP_COLORSPACE = 1005,
  JERR_BMP_COMPRESSED = 1006,
  JERR_BMP_NOT = 1007,
  JERR_BMP_OUTOFRANGE = 1008,
  JTRC_BMP = 1009,
  JTRC_BMP_MAPPED = 1010,
  JTRC_BMP_OS2 = 1011,
  JTRC_BMP_OS2_MAPPED = 1012,
  JERR_TGA_NOTCOMP = 1013,
  JERR_BAD_CMAP_FILE = 1014,
  JERR_TOO_MANY_COLORS = 1015,
  JERR_UNGETC_FAILED = 1016,
  JERR_UNKNOWN_FORMAT = 1017,
  JERR_UNSUPPORTED_FORMAT = 1018,
  BMP_LAST_MESSAGE = 1019,   // no text
};

// Indexed by code - BMP_FIRST_MESSAGE; the first and last entries are null.
extern const char* const BmpMessageTable[BMP_LAST_MESSAGE - BMP_FIRST_MESSAGE + 1];

void install_bmp_messages(jpeg_error_mgr* err);
