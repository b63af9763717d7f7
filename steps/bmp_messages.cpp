/*
 * Holds the text for each BMP reader message code. install_bmp_messages hands this table to a
 * libjpeg error manager, which then formats any code from the first to the last add-on code from
 * it.
 */
#include "steps/bmp_messages.h"

// Entry i is the text for code 1000 + i: JERR_BMP_NOT (1007) is at index 7. The null ends belong
// to the two marker codes, which have no text.
const char* const BmpMessageTable[BMP_LAST_MESSAGE - BMP_FIRST_MESSAGE + 1] = {
  nullptr,
  "Unsupported BMP colormap format",
  "Only 8-, 24-, and 32-bit BMP files are supported",
  "Invalid BMP file: bad header length",
  "Invalid BMP file: biPlanes not equal to 1",
  "BMP output must be grayscale or RGB",
  "Sorry, compressed BMPs not yet supported",
  "Not a BMP file - does not start with BM",
  "Numeric value out of range in BMP file",
  "%ux%u %d-bit BMP image",
  "%ux%u 8-bit colormapped BMP image",
  "%ux%u %d-bit OS2 BMP image",
  "%ux%u 8-bit colormapped OS2 BMP image",
  "Targa support was not compiled",
  "Color map file is invalid or of unsupported format",
  "Output file format cannot handle %d colormap entries",
  "ungetc failed",
  "Unrecognized input file format",
  "Unsupported output file format",
  nullptr,
};

void install_bmp_messages(jpeg_error_mgr* err)
{
  err->addon_message_table = BmpMessageTable;
  err->first_addon_message = BMP_FIRST_MESSAGE;
  err->last_addon_message = BMP_LAST_MESSAGE;
}
