#include "steps/retouched_encoder.h"

#include <algorithm>
#include <cstring>

#include "jobs/job_context.h"
#include "jobs/map_grid.h"
#include "jobs/messages.h"
#include "jobs/picture_memory.h"
#include "steps/bmp_layout.h"
#include "steps/bmp_row_source.h"

namespace {

// Codec objects live here rather than on the stack, so that a longjmp back
// into the step finds them as the library left them.
jpeg_compress_struct compressor;
jpeg_error_mgr compressor_errors;
jpeg_decompress_struct source;
jpeg_error_mgr source_errors;
CodecProgress progress;

// Any base table will do: its scaled values are replaced right away.
const unsigned int placeholder_table[DCTSIZE2] = {
  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

void clone_quant_tables(j_compress_ptr cinfo, j_decompress_ptr from, bool all_ones)
{
  for (int slot = 0; slot < NUM_QUANT_TBLS; ++slot) {
    const JQUANT_TBL* source_table = from->quant_tbl_ptrs[slot];
    if (!source_table)
      continue;
    // Makes sure the compressor owns a table in this slot; its values are
    // overwritten, so force_baseline cannot clip entries above 255.
    jpeg_add_quant_table(cinfo, slot, placeholder_table, 1, TRUE);
    JQUANT_TBL* table = cinfo->quant_tbl_ptrs[slot];
    if (all_ones) {
      for (int k = 0; k < DCTSIZE2; ++k)
        table->quantval[k] = 1;
      table->sent_table = FALSE;
    } else {
      // A damaged table may hold zero entries, which the library never makes
      // and its encoder would divide by. A coefficient under a zero entry
      // decodes to 0 whatever its value, so 1 keeps every block's meaning;
      // the splice reconciles the two tables entry by entry.
      for (int k = 0; k < DCTSIZE2; ++k)
        table->quantval[k] = source_table->quantval[k] ? source_table->quantval[k] : 1;
      table->sent_table = source_table->sent_table;
    }
  }
}

// Components, identifiers, sampling and selectors as the source's header
// gives them. Selectors come from the source's first scan; a component that
// scan leaves out has none, and gets DC and AC table 0, which the optimized
// Huffman coding always builds.
void clone_components(j_compress_ptr cinfo, j_decompress_ptr from)
{
  bool in_first_scan[MAX_COMPONENTS] = {};
  for (int i = 0; i < from->comps_in_scan; ++i)
    in_first_scan[from->cur_comp_info[i]->component_index] = true;

  cinfo->num_components = from->num_components;
  cinfo->jpeg_color_space = from->jpeg_color_space;
  // block_size: release 9 lets a file pick its DCT size; this library always
  // codes 8x8, as does every file it can read, so there is nothing to copy.

  for (int ci = 0; ci < from->num_components; ++ci) {
    const jpeg_component_info& in = from->comp_info[ci];
    jpeg_component_info& out = cinfo->comp_info[ci];
    out.component_id = in.component_id;
    out.h_samp_factor = in.h_samp_factor;
    out.v_samp_factor = in.v_samp_factor;
    out.quant_tbl_no = in.quant_tbl_no;
    if (in_first_scan[ci]) {
      out.dc_tbl_no = in.dc_tbl_no;
      // A progressive file's first scans carry no AC selector worth keeping.
      out.ac_tbl_no = from->progressive_mode ? 0 : in.ac_tbl_no;
    } else {
      out.dc_tbl_no = 0;
      out.ac_tbl_no = 0;
    }
  }
}

// Plain Huffman coding needs a table in every slot a component selects, and
// jpeg_set_defaults fills slots 0 and 1 only: a source may select 2 and 3.
// The drop's coding never reaches the output, which the collage codes
// afresh, so slot 0's standard tables (every symbol has a code) serve.
void fill_selected_huffman_slots(j_compress_ptr cinfo)
{
  auto fill = [cinfo](JHUFF_TBL** tables, int slot) {
    if (tables[slot])
      return;
    tables[slot] = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
    std::memcpy(tables[slot]->bits, tables[0]->bits, sizeof tables[0]->bits);
    std::memcpy(tables[slot]->huffval, tables[0]->huffval, sizeof tables[0]->huffval);
  };
  for (int ci = 0; ci < cinfo->num_components; ++ci) {
    fill(cinfo->dc_huff_tbl_ptrs, cinfo->comp_info[ci].dc_tbl_no);
    fill(cinfo->ac_huff_tbl_ptrs, cinfo->comp_info[ci].ac_tbl_no);
  }
}

// Reads the source's header only; the decompressor lives until its
// parameters are cloned, and goes before compression starts.
void read_source_header(std::FILE* source_jpeg)
{
  source.err = init_codec_error_manager(&source_errors);
  jpeg_create_decompress(&source);
  jpeg_stdio_src(&source, source_jpeg);
  jpeg_read_header(&source, TRUE);
  refuse_oversized_picture(&source);
}

void clone_source_parameters(j_compress_ptr cinfo)
{
  clone_quant_tables(cinfo, &source, job_request.quality100 != 0);
  clone_components(cinfo, &source);
  fill_selected_huffman_slots(cinfo);
  jpeg_destroy_decompress(&source);
}

// The rows of the picture, in pixels from the top, whose MCUs the map marks:
// [first, end). None marked gives an empty range.
struct MarkedRows {
  JDIMENSION first, end;
};

MarkedRows marked_rows(std::FILE* map_file)
{
  const MapGrid grid = map_grid_of(&source);
  MarkedRows marked = {0, 0};
  bool any = false;
  unsigned char map_row[4096];
  for (JDIMENSION row = 0; row < grid.rows; ++row) {
    bool changed = false;
    for (JDIMENSION done = 0; done < grid.columns;) {
      const std::size_t count = std::min<std::size_t>(sizeof map_row, grid.columns - done);
      // A map cut short is read as marked: the collage refuses it anyway.
      if (std::fread(map_row, 1, count, map_file) != count)
        return {0, source.image_height};
      changed = changed || std::any_of(map_row, map_row + count, [](unsigned char byte) { return byte != 0; });
      done += static_cast<JDIMENSION>(count);
    }
    if (changed) {
      marked.first = any ? marked.first : row * grid.cell_height;
      marked.end = std::min(source.image_height, (row + 1) * grid.cell_height);
      any = true;
    }
  }
  return marked;
}

// The whole iMCU rows the drop must hold to cover the marked rows (at least
// one, so that the collage treats the tables as for any merge), cut at the
// picture's bottom.
MarkedRows choose_drop_rows(std::FILE* map_file)
{
  const JDIMENSION imcu_height = static_cast<JDIMENSION>(
    (source.num_components == 1 ? 1 : source.max_v_samp_factor) * block_size(&source));
  MarkedRows marked = marked_rows(map_file);
  if (marked.end <= marked.first)
    marked = {0, 1};
  const JDIMENSION top = marked.first / imcu_height * imcu_height;
  const JDIMENSION bottom = (marked.end + imcu_height - 1) / imcu_height * imcu_height;
  return {top, std::min(bottom, source.image_height)};
}

}  // namespace

// Library and reader errors longjmp back into this frame: it holds no object
// with a destructor, and what it reads after the jump is volatile or static.
int encode_retouched_bmp(std::FILE* retouched_bmp, std::FILE* temp_jpeg, std::FILE* source_jpeg, std::FILE* map_file,
                         char** error_text, JDIMENSION* drop_top)
{
  *error_text = StepErrorText;
  StepErrorText[0] = '\0';
  *drop_top = 0;
  if (!retouched_bmp || !temp_jpeg || !source_jpeg || !map_file) {
    close_open_files({retouched_bmp, temp_jpeg, source_jpeg, map_file});
    set_step_error_text(messages::step_file_open_error);
    return 0;
  }

  std::memset(&compressor, 0, sizeof compressor);
  std::memset(&source, 0, sizeof source);
  std::memset(&progress, 0, sizeof progress);
  std::FILE* volatile bmp = retouched_bmp;
  std::FILE* volatile temp = temp_jpeg;
  std::FILE* volatile src = source_jpeg;
  std::FILE* volatile map = map_file;
  if (setjmp(RecoveryPoint)) {
    // Destroying an object that was never created, or already destroyed, does nothing.
    jpeg_destroy_compress(&compressor);
    jpeg_destroy_decompress(&source);
    close_open_files({bmp, temp, src, map});
    return 0;
  }

  compressor.err = init_codec_error_manager(&compressor_errors);
  jpeg_create_compress(&compressor);
  compressor.in_color_space = JCS_RGB;
  jpeg_set_defaults(&compressor);
  // The drop holds only the marked rows, with plain Huffman tables: the
  // collage codes the output afresh.
  compressor.optimize_coding = FALSE;
  attach_codec_progress(reinterpret_cast<j_common_ptr>(&compressor), &progress);

  read_source_header(src);
  BmpLayout layout;
  if (const char* refused = read_retouched_bmp(bmp, static_cast<std::int32_t>(source.image_width),
                                               static_cast<std::int32_t>(source.image_height), &layout)) {
    set_step_error_text(refused);
    jpeg_destroy_compress(&compressor);
    jpeg_destroy_decompress(&source);
    close_open_files({bmp, temp, src, map});
    return 0;
  }
  const MarkedRows rows = choose_drop_rows(map);
  BmpRowSource* reader =
    start_bmp_rows(&compressor, bmp, layout, rows.first, rows.end - rows.first, job_request.tint_mode);
  *drop_top = rows.first;

  jpeg_default_colorspace(&compressor);
  clone_source_parameters(&compressor);

  jpeg_stdio_dest(&compressor, temp);
  jpeg_start_compress(&compressor, TRUE);
  while (compressor.next_scanline < compressor.image_height) {
    read_bmp_row(&compressor, reader);
    jpeg_write_scanlines(&compressor, reader->rgb_row, 1);
  }
  jpeg_finish_compress(&compressor);
  jpeg_destroy_compress(&compressor);

  close_open_files({bmp, temp, src, map});
  return 1;
}
