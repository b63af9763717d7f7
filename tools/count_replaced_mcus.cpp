// Compares two JPEGs of the same geometry MCU by MCU at coefficient level
// (dequantized values, so a quality-100 merge compares fairly) and reports
// how many MCUs differ:
//   kestrin_count_replaced original.jpg merged.jpg
// A tool for the demo and the benchmarks, beside the program: it reads the
// files with the JPEG library alone, none of Kestrin's code.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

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

// Counts the MCUs that differ; false, with the reason in a text, on a
// library error.
bool count_differing_mcus(ReadJpeg* a, ReadJpeg* b, int rows, int columns, int* differing)
{
  if (setjmp(a->jump))
    return false;
  if (setjmp(b->jump))
    return false;
  *differing = 0;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column)
      *differing += mcu_differs(a, b, row, column);
  return true;
}

int compare(ReadJpeg* original, ReadJpeg* merged, const char* original_path, const char* merged_path)
{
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
  int replaced = 0;
  if (!count_differing_mcus(original, merged, rows, columns, &replaced)) {
    std::fprintf(stderr, "cannot read: %s%s\n", original->text, merged->text);
    return 1;
  }
  std::printf("Replaced %d of %d MCUs; the other %d keep the original's exact coefficients.\n", replaced,
              rows * columns, rows * columns - replaced);
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrin_count_replaced original.jpg merged.jpg\n");
    return 2;
  }
  ReadJpeg original, merged;
  create_read_jpeg(&original);
  create_read_jpeg(&merged);
  const int status = compare(&original, &merged, argv[1], argv[2]);
  destroy_read_jpeg(&original);
  destroy_read_jpeg(&merged);
  return status;
}
