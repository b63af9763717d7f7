// The encode step: the source's header read for its tables, components and
// Huffman slots, the marked rows found in the difference map and widened to
// whole iMCU rows, and the retouched picture's rows (turned back when the
// comparison found it turned) fed to the compressor with those parameters,
// its quantized blocks going to the sink. The library's errors return to
// run_encode, whose frame owns nothing with a destructor.
#include "steps/retouched_encoder.h"

#include <algorithm>
#include <cstring>

#include "codec/codec_call.h"
#include "codec/codec_texts.h"
#include "codec/difference_map.h"
#include "codec/picture_memory.h"
#include "codec/progress.h"
#include "codec/quantized_mcu_sink.h"
#include "steps/retouched_picture.h"
#include "steps/retouched_rows.h"

namespace {

// What one encode holds, in encode_changed_rows's frame: library and reader
// errors longjmp back into run_encode's frame, which owns no object and
// reads after the jump only what lies here. Nothing here has a destructor.
struct RetouchedEncode {
  CodecCall call;
  CodecErrorManager compressor_errors;
  CodecErrorManager source_errors;
  jpeg_compress_struct compressor;
  jpeg_decompress_struct source;  // the source's header, for its parameters
  RetouchedPicture picture;
  std::FILE* retouched;
  const PatchCanvas* canvas;  // a patch's, whose rows are read instead; else null
  std::FILE* src;
  const DifferenceMap* map;
  int retouched_orientation;
  const QuantizedMcuSink* sink;
};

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

// The library checks that every slot a component selects holds a Huffman
// table, and jpeg_set_defaults fills slots 0 and 1 only: a source may select
// 2 and 3. The re-encode's coding never reaches the output, which the
// splice codes afresh, so slot 0's standard tables (every symbol has a
// code) serve.
void fill_selected_huffman_slots(j_compress_ptr cinfo)
{
  auto fill = [cinfo](JHUFF_TBL** tables, int slot) {
    if (tables[slot])
      return;
    tables[slot] = jpeg_alloc_huff_table(common(cinfo));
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
void read_source_header(RetouchedEncode* e)
{
  e->source.err = init_codec_error_manager(&e->source_errors, &e->call);
  jpeg_create_decompress(&e->source);
  jpeg_stdio_src(&e->source, e->src);
  jpeg_read_header(&e->source, TRUE);
  refuse_oversized_picture(&e->source, picture_working_memory(&e->source));
}

// The rows of the picture, in pixels from the top, whose MCUs the map marks:
// [first, end). None marked gives an empty range.
struct MarkedRows {
  JDIMENSION first, end;
};

MarkedRows marked_rows(j_decompress_ptr source, const DifferenceMap* map)
{
  const MapGrid grid = map->grid;
  MarkedRows marked = {0, 0};
  bool any = false;
  for (JDIMENSION row = 0; row < grid.rows; ++row) {
    const unsigned char* cells = map->cells + std::size_t(row) * grid.columns;
    const bool changed = std::any_of(cells, cells + grid.columns, [](unsigned char cell) { return cell != 0; });
    if (changed) {
      marked.first = any ? marked.first : row * grid.cell_height;
      marked.end = std::min(source->image_height, (row + 1) * grid.cell_height);
      any = true;
    }
  }
  return marked;
}

// The whole iMCU rows the re-encode must hold to cover the marked rows (at
// least one, so that the splice treats the tables as for any merge), cut
// at the picture's bottom.
MarkedRows choose_reencoded_rows(j_decompress_ptr source, const DifferenceMap* map)
{
  const JDIMENSION imcu_height = imcu_grid_of(source).height;
  MarkedRows marked = marked_rows(source, map);
  if (marked.end <= marked.first)
    marked = {0, 1};
  const JDIMENSION top = marked.first / imcu_height * imcu_height;
  const JDIMENSION bottom = (marked.end + imcu_height - 1) / imcu_height * imcu_height;
  return {top, std::min(bottom, source->image_height)};
}

int run_encode(RetouchedEncode* e, const EncodeOptions& options)
{
  jpeg_compress_struct& compressor = e->compressor;
  if (setjmp(e->call.recovery_point)) {
    // Destroying an object that was never created, or already destroyed, does nothing.
    jpeg_destroy_compress(&compressor);
    jpeg_destroy_decompress(&e->source);
    close_retouched_picture(&e->picture);
    return 0;
  }

  compressor.err = init_codec_error_manager(&e->compressor_errors, &e->call);
  jpeg_create_compress(&compressor);
  compressor.in_color_space = JCS_RGB;
  jpeg_set_defaults(&compressor);
  // No Huffman coding happens: the splice codes the output afresh.
  compressor.optimize_coding = FALSE;
  attach_codec_progress(common(&compressor));

  read_source_header(e);
  const std::int32_t width = static_cast<std::int32_t>(e->source.image_width);
  const std::int32_t height = static_cast<std::int32_t>(e->source.image_height);
  if (e->canvas)
    open_retouched_canvas(&e->picture, e->canvas, width, height);
  else if (const char* refused =
             open_retouched_picture(&e->picture, e->retouched, width, height, {e->retouched_orientation, false})) {
    copy_step_text(e->call.text, refused);
    jpeg_destroy_compress(&compressor);
    jpeg_destroy_decompress(&e->source);
    close_retouched_picture(&e->picture);
    return 0;
  }
  if (!map_fits_source(*e->map, &e->source))
    fail_codec_call(&e->call, messages::illegal_map);
  const MarkedRows rows = choose_reencoded_rows(&e->source, e->map);
  RetouchedRows* reader =
    start_retouched_rows(&compressor, &e->picture, rows.first, rows.end - rows.first, options.tint_mode);

  clone_source_parameters(&compressor, &e->source, options.quality100);
  jpeg_destroy_decompress(&e->source);

  discard_compressed_data(&compressor);
  jpeg_start_compress(&compressor, TRUE);
  send_quantized_mcus_to(&compressor, e->sink, rows.first);
  while (compressor.next_scanline < compressor.image_height) {
    read_retouched_row_rgb(&compressor, reader);
    jpeg_write_scanlines(&compressor, reader->rgb_row, 1);
  }
  jpeg_finish_compress(&compressor);
  jpeg_destroy_compress(&compressor);
  close_retouched_picture(&e->picture);
  return 1;
}

}  // namespace

void clone_source_parameters(j_compress_ptr compressor, j_decompress_ptr source, bool quality100)
{
  jpeg_default_colorspace(compressor);
  clone_quant_tables(compressor, source, quality100);
  clone_components(compressor, source);
  fill_selected_huffman_slots(compressor);
}

int encode_changed_rows(std::FILE* retouched, std::FILE* source_jpeg, const DifferenceMap& map,
                        int retouched_orientation, const EncodeOptions& options, const QuantizedMcuSink& sink,
                        const ProgressChannel& progress, char* text, const PatchCanvas* canvas)
{
  RetouchedEncode encode;
  std::memset(&encode, 0, sizeof encode);
  begin_codec_call(&encode.call, &progress);
  encode.retouched = retouched;
  encode.src = source_jpeg;
  encode.map = &map;
  encode.retouched_orientation = retouched_orientation;
  encode.sink = &sink;
  encode.canvas = canvas;
  const int done = run_encode(&encode, options);
  copy_step_text(text, encode.call.text);
  return done;
}
