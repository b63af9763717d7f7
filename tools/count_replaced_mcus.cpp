// Compares two JPEGs of the same geometry MCU by MCU at coefficient level
// (dequantized values, so a quality-100 merge compares fairly) and reports
// how many MCUs differ:
//   kestrin_count_replaced original.jpg merged.jpg [unedited.bmp edited.bmp]
// Given the retouched picture before and after its edit (24-bit BMPs of the
// JPEG's size), it also scores the merge against the edit: which MCUs the
// edit changed, by how many levels at most, and which of them the merge
// missed or replaced without an edit. A tool for the demo and the
// benchmarks, beside the program: it reads the files with the JPEG library
// and its own BMP reader, none of Kestrin's code; it reads no other BMP.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace {

// One JPEG read into its coefficient arrays. Library errors come back to
// the last setjmp on jump, with the library's text in text. Plain data: the
// frames the errors jump to own nothing with a destructor.
struct ReadJpeg {
  jpeg_decompress_struct cinfo;  // first, so that the error handler finds the rest
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  std::FILE* file;
  jvirt_barray_ptr* arrays;
};

void jump_back(j_common_ptr cinfo)
{
  ReadJpeg* jpeg = reinterpret_cast<ReadJpeg*>(cinfo);
  (*cinfo->err->format_message)(cinfo, jpeg->text);
  std::longjmp(jpeg->jump, 1);
}

void stay_quiet(j_common_ptr) {}

void create_read_jpeg(ReadJpeg* jpeg)
{
  std::memset(jpeg, 0, sizeof *jpeg);
  jpeg->cinfo.err = jpeg_std_error(&jpeg->errors);
  jpeg->errors.error_exit = jump_back;
  jpeg->errors.output_message = stay_quiet;
  jpeg_create_decompress(&jpeg->cinfo);
}

void destroy_read_jpeg(ReadJpeg* jpeg)
{
  jpeg_destroy_decompress(&jpeg->cinfo);
  if (jpeg->file)
    std::fclose(jpeg->file);
}

// False, with the reason in text, when the file cannot be read.
bool read_coefficients(ReadJpeg* jpeg, const char* path)
{
  jpeg->file = std::fopen(path, "rb");
  if (!jpeg->file) {
    std::strcpy(jpeg->text, "cannot open");
    return false;
  }
  if (setjmp(jpeg->jump))
    return false;
  jpeg_stdio_src(&jpeg->cinfo, jpeg->file);
  jpeg_read_header(&jpeg->cinfo, TRUE);
  jpeg->arrays = jpeg_read_coefficients(&jpeg->cinfo);
  return true;
}

// Blocks are compared by their sampling factors, except in a picture of one
// component, whose MCU is one block whatever its factors say.
bool same_geometry(const jpeg_decompress_struct& a, const jpeg_decompress_struct& b)
{
  if (a.num_components != b.num_components || a.image_width != b.image_width || a.image_height != b.image_height)
    return false;
  for (int ci = 0; ci < a.num_components && a.num_components > 1; ++ci)
    if (a.comp_info[ci].h_samp_factor != b.comp_info[ci].h_samp_factor ||
        a.comp_info[ci].v_samp_factor != b.comp_info[ci].v_samp_factor)
      return false;
  return true;
}

int sampling(const jpeg_decompress_struct& jpeg, int ci, bool horizontal)
{
  if (jpeg.num_components == 1)
    return 1;
  return horizontal ? jpeg.comp_info[ci].h_samp_factor : jpeg.comp_info[ci].v_samp_factor;
}

// The quantizer of coefficient k (natural order); 0 for a component no scan coded.
int quantizer(const jpeg_component_info& component, int k)
{
  return component.quant_table ? component.quant_table->quantval[k] : 0;
}

JBLOCKROW block_row(ReadJpeg* jpeg, int ci, int row)
{
  return (*jpeg->cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&jpeg->cinfo), jpeg->arrays[ci],
                                                static_cast<JDIMENSION>(row), 1, FALSE)[0];
}

bool block_differs(ReadJpeg* a, ReadJpeg* b, int ci, int row, int column)
{
  const JCOEF* first = block_row(a, ci, row)[column];
  const JCOEF* second = block_row(b, ci, row)[column];
  const jpeg_component_info& a_component = a->cinfo.comp_info[ci];
  const jpeg_component_info& b_component = b->cinfo.comp_info[ci];
  for (int k = 0; k < DCTSIZE2; ++k)
    if (first[k] * quantizer(a_component, k) != second[k] * quantizer(b_component, k))
      return true;
  return false;
}

bool mcu_differs(ReadJpeg* a, ReadJpeg* b, int row, int column)
{
  for (int ci = 0; ci < a->cinfo.num_components; ++ci) {
    const jpeg_component_info& component = a->cinfo.comp_info[ci];
    const int h = sampling(a->cinfo, ci, true), v = sampling(a->cinfo, ci, false);
    for (int by = row * v; by < (row + 1) * v && by < static_cast<int>(component.height_in_blocks); ++by)
      for (int bx = column * h; bx < (column + 1) * h && bx < static_cast<int>(component.width_in_blocks); ++bx)
        if (block_differs(a, b, ci, by, bx))
          return true;
  }
  return false;
}

// Marks the MCUs that differ in differing (rows * columns, row by row); false,
// with the reason in a text, on a library error.
bool mark_differing_mcus(ReadJpeg* a, ReadJpeg* b, int rows, int columns, unsigned char* differing)
{
  if (setjmp(a->jump))
    return false;
  if (setjmp(b->jump))
    return false;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column)
      differing[row * columns + column] = mcu_differs(a, b, row, column);
  return true;
}

// A 24-bit uncompressed BMP, its rows top down, each pixel blue, green, red.
struct Bmp {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

// A field of SIZE bytes at AT, as a signed number when it is four bytes long.
int little_endian(const std::vector<unsigned char>& bytes, size_t at, int size)
{
  unsigned value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | bytes[at + i];
  return static_cast<int>(value);
}

// False when the file is no 24-bit uncompressed BMP.
bool read_bmp(const char* path, Bmp* bmp)
{
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  std::vector<unsigned char> bytes(file ? static_cast<size_t>(file.tellg()) : 0);
  file.seekg(0);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || little_endian(bytes, 28, 2) != 24 ||
      little_endian(bytes, 30, 4) != 0)
    return false;
  const size_t offset = static_cast<size_t>(little_endian(bytes, 10, 4));
  const int stored_height = little_endian(bytes, 22, 4);
  bmp->width = little_endian(bytes, 18, 4);
  bmp->height = std::abs(stored_height);
  if (bmp->width <= 0 || bmp->height == 0)
    return false;
  const size_t row_size = (static_cast<size_t>(bmp->width) * 3 + 3) / 4 * 4;
  if (bytes.size() < offset + row_size * bmp->height)
    return false;
  bmp->pixels.resize(static_cast<size_t>(bmp->width) * 3 * bmp->height);
  for (int y = 0; y < bmp->height; ++y) {
    const int stored_row = stored_height > 0 ? bmp->height - 1 - y : y;
    std::memcpy(&bmp->pixels[static_cast<size_t>(y) * bmp->width * 3], &bytes[offset + row_size * stored_row],
                static_cast<size_t>(bmp->width) * 3);
  }
  return true;
}

// The MCUs of one size, row by row, each as many pixels a side as the source's largest sampling says.
struct McuGrid {
  int rows;
  int columns;
  int width;
  int height;
};

// The edit's largest change of a sample (levels) in each MCU.
std::vector<int> edit_levels(const Bmp& unedited, const Bmp& edited, const McuGrid& grid)
{
  std::vector<int> levels(static_cast<size_t>(grid.rows) * grid.columns, 0);
  for (int y = 0; y < unedited.height; ++y)
    for (int x = 0; x < unedited.width * 3; ++x) {
      const size_t at = static_cast<size_t>(y) * unedited.width * 3 + x;
      int& level = levels[static_cast<size_t>(y / grid.height) * grid.columns + x / 3 / grid.width];
      level = std::max(level, std::abs(unedited.pixels[at] - edited.pixels[at]));
    }
  return levels;
}

// Edits of this many levels or more are counted apart: the smaller one is
// about what a JPEG save at q85 leaves as noise, the larger one nobody misses.
constexpr int noticeable_edit = 8;
constexpr int plain_edit = 24;

int score_against_edit(const unsigned char* replaced, const McuGrid& grid, const char* unedited_path,
                       const char* edited_path)
{
  Bmp unedited, edited;
  if (!read_bmp(unedited_path, &unedited) || !read_bmp(edited_path, &edited)) {
    std::fprintf(stderr, "cannot read the BMPs (24 bits, uncompressed)\n");
    return 1;
  }
  if (unedited.width != edited.width || unedited.height != edited.height ||
      (unedited.width + grid.width - 1) / grid.width != grid.columns ||
      (unedited.height + grid.height - 1) / grid.height != grid.rows) {
    std::fprintf(stderr, "the BMPs are not of the JPEG's size\n");
    return 1;
  }
  const std::vector<int> levels = edit_levels(unedited, edited, grid);
  int edited_mcus = 0, noticeable = 0, plain = 0, untouched_replaced = 0, missed = 0, missed_noticeable = 0,
      missed_plain = 0;
  for (size_t mcu = 0; mcu < levels.size(); ++mcu) {
    const int level = levels[mcu];
    edited_mcus += level > 0;
    noticeable += level >= noticeable_edit;
    plain += level >= plain_edit;
    untouched_replaced += level == 0 && replaced[mcu];
    missed += level > 0 && !replaced[mcu];
    missed_noticeable += level >= noticeable_edit && !replaced[mcu];
    missed_plain += level >= plain_edit && !replaced[mcu];
  }
  std::printf("Scored: mcus=%zu edited=%d edited8=%d edited24=%d untouched_replaced=%d missed=%d missed8=%d "
              "missed24=%d\n",
              levels.size(), edited_mcus, noticeable, plain, untouched_replaced, missed, missed_noticeable,
              missed_plain);
  return 0;
}

// Unedited and edited BMP paths are null when the merge is not scored against an edit.
int compare(ReadJpeg* original, ReadJpeg* merged, const char* const* paths)
{
  const char *original_path = paths[0], *merged_path = paths[1];
  const bool original_read = read_coefficients(original, original_path);
  const bool merged_read = read_coefficients(merged, merged_path);
  if (!original_read || !merged_read) {
    std::fprintf(stderr, "cannot read: %s%s\n", original_read ? "" : original->text, merged_read ? "" : merged->text);
    return 1;
  }
  if (!same_geometry(original->cinfo, merged->cinfo)) {
    std::fprintf(stderr, "the two pictures differ in geometry\n");
    return 1;
  }
  int max_h = 1, max_v = 1;
  for (int ci = 0; ci < original->cinfo.num_components; ++ci) {
    max_h = std::max(max_h, sampling(original->cinfo, ci, true));
    max_v = std::max(max_v, sampling(original->cinfo, ci, false));
  }
  const int columns = (static_cast<int>(original->cinfo.image_width) + max_h * 8 - 1) / (max_h * 8);
  const int rows = (static_cast<int>(original->cinfo.image_height) + max_v * 8 - 1) / (max_v * 8);
  std::vector<unsigned char> differing(static_cast<size_t>(rows) * columns);
  if (!mark_differing_mcus(original, merged, rows, columns, differing.data())) {
    std::fprintf(stderr, "cannot read: %s%s\n", original->text, merged->text);
    return 1;
  }
  const int replaced = static_cast<int>(std::count(differing.begin(), differing.end(), 1));
  std::printf("Replaced %d of %d MCUs; the other %d keep the original's exact coefficients.\n", replaced,
              rows * columns, rows * columns - replaced);
  if (!paths[2])
    return 0;
  return score_against_edit(differing.data(), McuGrid{rows, columns, max_h * 8, max_v * 8}, paths[2], paths[3]);
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: kestrin_count_replaced original.jpg merged.jpg [unedited.bmp edited.bmp]\n");
    return 2;
  }
  const char* const paths[] = {argv[1], argv[2], argc == 5 ? argv[3] : nullptr, argc == 5 ? argv[4] : nullptr};
  ReadJpeg original, merged;
  create_read_jpeg(&original);
  create_read_jpeg(&merged);
  const int status = compare(&original, &merged, paths);
  destroy_read_jpeg(&original);
  destroy_read_jpeg(&merged);
  return status;
}
