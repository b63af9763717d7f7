// Runs the collage step once: kestrin_collage_bench SOURCE.jpg DROP.jpg MAP OUTPUT.jpg
// MAP holds the difference map's cells, one byte an MCU of the source.
#include <cstdio>
#include <cstdlib>

#include "codec/codec_call.h"
#include "codec/map_grid.h"
#include "collage/collage_step.h"

int main(int argc, char** argv)
{
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s source.jpg drop.jpg map output.jpg\n", argv[0]);
    return 2;
  }
  std::FILE* source = std::fopen(argv[1], "rb");
  std::FILE* drop = std::fopen(argv[2], "rb");
  std::FILE* cells = std::fopen(argv[3], "rb");
  std::FILE* output = std::fopen(argv[4], "wb");
  if (!source || !drop || !cells || !output) {
    std::fprintf(stderr, "cannot open the files\n");
    return 1;
  }
  // The library's own error handling ends the program, which is all a benchmark needs.
  jpeg_decompress_struct header;
  jpeg_error_mgr errors;
  header.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&header);
  jpeg_stdio_src(&header, source);
  jpeg_read_header(&header, TRUE);
  DifferenceMap map = {map_grid_of(&header), nullptr};
  jpeg_destroy_decompress(&header);
  std::rewind(source);
  map.cells = static_cast<unsigned char*>(std::malloc(cell_count(map.grid)));
  if (!map.cells || std::fread(map.cells, 1, cell_count(map.grid), cells) != cell_count(map.grid)) {
    std::fprintf(stderr, "the map does not cover the source\n");
    return 1;
  }
  char error_text[step_error_text_size];
  if (!collage_jpeg(source, output, drop, map, 0, ProgressChannel{}, error_text)) {
    std::fprintf(stderr, "%s\n", error_text);
    return 1;
  }
  free_difference_map(map);
  return std::fclose(output) == 0 ? 0 : 1;
}
