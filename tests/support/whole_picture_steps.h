// The straightforward road's comparison and encode, each on whole pictures,
// for tests and fuzz targets: the oracle a merge's one pass is held to. The
// product runs neither as such: a merge compares the source's rows as its
// decoder delivers them, and encodes only the rows the map marks.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "codec/difference_map.h"
#include "steps/retouched_encoder.h"

// Texts of the source side, which only these helpers read from a BMP.
inline const char* const source_bmp_header_error = "Fail to read source BMP header error";
inline const char* const read_source_bmp_error = "Read source BMP error";

// Compares a source BMP (as the decode step writes it) with the retouched
// picture and writes the difference map's cells to map_file, driving the
// merge's comparison with the source's rows top row first. Owns the three
// handles and closes them on every path. Returns null, or the failure's text.
const char* compare_bmp_files(std::FILE* source_bmp, std::FILE* retouched, std::FILE* map_file, int mcu_width,
                              int mcu_height);

// The drop of the whole retouched picture (tests/support/drop_road.h),
// which the collage lays from row 0. Owns the handles and closes them;
// returns what encode_drop returns, with its text in the caller's buffer of
// step_error_text_size bytes.
int encode_whole_retouched_picture(std::FILE* retouched, std::FILE* drop_jpeg, std::FILE* source_jpeg,
                                   const EncodeOptions& options, char* text);

// A stream that closes when the expression that opened it ends: the steps
// borrow their handles, and a test hands them over as temporaries.
class OpenedFile {
public:
  OpenedFile(const std::string& path, const char* mode) : file_(std::fopen(path.c_str(), mode)) {}
  ~OpenedFile()
  {
    if (file_)
      std::fclose(file_);
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  operator std::FILE*() const { return file_; }

private:
  std::FILE* file_;
};

// A difference map read back from the cells of a map file (as
// compare_bmp_files writes them), on the grid of the source JPEG. A file
// short of the grid's cells gives a map of no cells.
struct LoadedMap {
  std::vector<unsigned char> cells;
  DifferenceMap map;
};
LoadedMap load_map_file(const std::string& source_jpeg, const std::string& map_path);

// The difference map's grid of a JPEG file; no cells when its header cannot be read.
MapGrid map_grid_of_file(const std::string& source_jpeg);
