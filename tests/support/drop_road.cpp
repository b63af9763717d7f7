// The drop road: the drop encoded by the library's own compressor, and the
// collage of source and drop read as coefficients, the output parameters
// set, the source's segments copied as Kestrin's own reader finds them, and
// the marked blocks spliced in before the merged picture is written with
// optimized tables. Library errors return to run_collage and run_encode,
// whose frames own nothing with a destructor.
#include "tests/support/drop_road.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codec/codec_call.h"
#include "codec/codec_texts.h"
#include "codec/jpeg_layout.h"
#include "codec/orientation.h"
#include "codec/picture_memory.h"
#include "splice/changed_imcus.h"
#include "splice/output_parameters.h"
#include "splice/source_segments.h"
#include "steps/retouched_picture.h"
#include "steps/retouched_rows.h"

namespace {

// Everything one collage holds: borrowed handles, codec objects and their
// error handling, the plan, the map and the source's segments.
// It lives in collage_jpeg's frame, the caller of the frame library errors
// return to, so what it holds after the jump is what the last call left;
// nothing in it has a destructor (the segment layout, which has one, is a
// separate local there).
struct Collage {
  SourceSegments segments;  // the source's file and where its segments lie
  std::FILE* merged_jpeg;
  std::FILE* drop_jpeg;
  const DifferenceMap* map;
  jpeg_decompress_struct source;
  jpeg_compress_struct output;
  jpeg_decompress_struct drop;
  CodecCall call;
  CodecErrorManager source_errors;
  CodecErrorManager output_errors;
  CodecErrorManager drop_errors;
  DropPlan plan;
  ClampMarks clamps;  // which the road makes and never reads
};

// Frees the segment buffer; the codec objects are destroyed apart, in the
// order their memory requires.
void release_buffers(Collage* c) { release_source_segments(&c->segments); }

// Library errors longjmp back into this frame: it owns no object, and all
// it reads after the jump lives in the caller's frame.
int run_collage(Collage* c, JDIMENSION drop_top)
{
  if (setjmp(c->call.recovery_point)) {
    release_buffers(c);
    jpeg_destroy_compress(&c->output);
    jpeg_destroy_decompress(&c->source);
    jpeg_destroy_decompress(&c->drop);
    return 0;
  }

  c->source.err = init_codec_error_manager(&c->source_errors, &c->call);
  jpeg_create_decompress(&c->source);
  c->output.err = init_codec_error_manager(&c->output_errors, &c->call);
  jpeg_create_compress(&c->output);
  c->drop.err = init_codec_error_manager(&c->drop_errors, &c->call);
  jpeg_create_decompress(&c->drop);
  jpeg_stdio_src(&c->drop, c->drop_jpeg);

  attach_codec_progress(reinterpret_cast<j_common_ptr>(&c->output));

  read_source_segments(&c->segments, &c->call);
  jpeg_stdio_src(&c->source, c->segments.file);
  jpeg_read_header(&c->source, TRUE);
  refuse_oversized_picture(&c->source, picture_working_memory(&c->source));
  // The map was made from this source: a grid of another shape means the
  // source is not the one compared.
  const MapGrid grid = map_grid_of(&c->source);
  if (std::memcmp(&grid, &c->map->grid, sizeof grid) != 0 || (cell_count(grid) > 0 && !c->map->cells))
    fail_codec_call(&c->call, messages::illegal_map);

  jpeg_read_header(&c->drop, TRUE);
  refuse_oversized_picture(&c->drop, picture_working_memory(&c->drop));

  plan_drop_region(&c->source, &c->drop, drop_top, &c->plan);
  jvirt_barray_ptr* source_arrays = jpeg_read_coefficients(&c->source);
  c->plan.drop_arrays = jpeg_read_coefficients(&c->drop);

  jpeg_copy_critical_parameters(&c->source, &c->output);
  adjust_output_parameters(&c->source, &c->output, source_opens_with_exif(&c->segments, &c->call));
  c->clamps = clamp_marks_of(&c->source);
  if (c->plan.drop_cols != 0 && c->plan.drop_rows != 0)
    reconcile_drop_tables(&c->source, &c->output, source_arrays, &c->plan, c->clamps);

  // The library has read the source to its end: its segments are read again
  // from the file as they are copied.
  c->output.optimize_coding = TRUE;
  jpeg_stdio_dest(&c->output, c->merged_jpeg);
  jpeg_write_coefficients(&c->output, source_arrays);
  copy_source_markers(&c->segments, &c->call, &c->output);
  splice_changed_blocks(&c->source, &c->output, source_arrays, &c->plan, c->map->cells);
  clamp_to_codable_range(&c->source, &c->output, source_arrays, c->clamps);
  jpeg_finish_compress(&c->output);
  jpeg_destroy_compress(&c->output);

  // The drop arrays live in the source decompressor's memory: it goes last.
  jpeg_finish_decompress(&c->drop);
  jpeg_destroy_decompress(&c->drop);
  jpeg_finish_decompress(&c->source);
  jpeg_destroy_decompress(&c->source);
  release_buffers(c);
  return 1;
}

}  // namespace

int collage_jpeg(std::FILE* source_jpeg, std::FILE* merged_jpeg, std::FILE* drop_jpeg, const DifferenceMap& map,
                 JDIMENSION drop_top, const ProgressChannel& progress, char* text)
{
  Collage collage;
  std::memset(&collage, 0, sizeof collage);
  begin_codec_call(&collage.call, &progress);
  collage.segments.file = source_jpeg;
  collage.merged_jpeg = merged_jpeg;
  collage.drop_jpeg = drop_jpeg;
  collage.map = &map;

  JpegLayout source_layout;
  collage.segments.layout = &source_layout;
  const int done = run_collage(&collage, drop_top);
  copy_step_text(text, collage.call.text);
  return done;
}

namespace {

// The size in blocks of a component's coefficient array, as the library
// allocates it: padded to whole iMCUs of the component's own factors.
struct ArraySize {
  JDIMENSION blocks_per_row;
  JDIMENSION rows;
};

ArraySize array_size_of(const jpeg_component_info& component)
{
  const auto round_up = [](JDIMENSION value, int multiple) {
    return (value + static_cast<JDIMENSION>(multiple) - 1) / static_cast<JDIMENSION>(multiple) *
      static_cast<JDIMENSION>(multiple);
  };
  return {round_up(component.width_in_blocks, component.h_samp_factor),
          round_up(component.height_in_blocks, component.v_samp_factor)};
}

}  // namespace

void splice_changed_blocks(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                           const DropPlan* plan, const unsigned char* map_cells)
{
  if (plan->drop_cols == 0 || plan->drop_rows == 0)
    return;

  j_common_ptr common = reinterpret_cast<j_common_ptr>(source);
  const ChangedImcus map = changed_imcus_of(source, map_cells);
  for (int ci = 0; ci < compressor->num_components; ++ci) {
    JDIMENSION h = static_cast<JDIMENSION>(compressor->comp_info[ci].h_samp_factor);
    JDIMENSION v = static_cast<JDIMENSION>(compressor->comp_info[ci].v_samp_factor);
    JDIMENSION width = plan->drop_cols * h;
    JDIMENSION height = plan->drop_rows * v;
    JDIMENSION top = plan->offset_y_imcus * v;

    // A drop whose factors differ from the source's (in the same ratios)
    // has components of the same size in blocks, padded to its own iMCUs,
    // and may be read fewer rows at a time: the walk goes by the source's
    // iMCUs, reading the drop a block row at a time and taking only blocks
    // it has. A drop too short for the region still ends in the library's
    // error.
    const bool in_drop = ci < plan->drop_decoder->num_components;
    const ArraySize drop_size = in_drop ? array_size_of(plan->drop_decoder->comp_info[ci]) : ArraySize{0, 0};

    for (JDIMENSION y = 0; y < height; y += v) {
      JBLOCKARRAY destination = (*source->mem->access_virt_barray)(common, source_arrays[ci], top + y, v, TRUE);
      if (in_drop) {
        const JDIMENSION drop_rows = y < drop_size.rows ? std::min(v, drop_size.rows - y) : 1;
        for (JDIMENSION r = 0; r < drop_rows; ++r) {
          JBLOCKROW dropped = (*source->mem->access_virt_barray)(common, plan->drop_arrays[ci], y + r, 1, FALSE)[0];
          for (JDIMENSION x = 0; x < width && x < drop_size.blocks_per_row; x += h) {
            const JDIMENSION blocks = std::min(h, drop_size.blocks_per_row - x);
            if (imcu_changed(map, plan->offset_y_imcus + y / v, x / h))
              std::memcpy(destination[r][x], dropped[x], blocks * sizeof(JBLOCK));
          }
        }
      } else {
        // A component the drop lacks is cleared over the whole region.
        for (JDIMENSION r = 0; r < v; ++r)
          std::memset(destination[r][0], 0, width * sizeof(JBLOCK));
      }
    }
  }
}

void reconcile_drop_tables(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                           const DropPlan* plan, ClampMarks& clamps)
{
  j_decompress_ptr drop = plan->drop_decoder;
  for (int ci = 0; ci < compressor->num_components && ci < drop->num_components; ++ci) {
    int factor[DCTSIZE2];
    const jpeg_component_info& component = drop->comp_info[ci];
    if (!reconcile_component_table(source, compressor, source_arrays, ci, component.quant_table, factor, clamps))
      continue;
    const JDIMENSION group = static_cast<JDIMENSION>(component.v_samp_factor);
    for (JDIMENSION y = 0; y < component.height_in_blocks; y += group) {
      JBLOCKARRAY rows =
        (*drop->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(drop), plan->drop_arrays[ci], y, group, TRUE);
      for (JDIMENSION r = 0; r < group; ++r)
        for (JDIMENSION x = 0; x < component.width_in_blocks; ++x)
          rescale_block(rows[r][x], factor);
    }
  }
}

namespace {

// What one drop encode holds, in encode_drop's frame: library and reader
// errors longjmp back into run_encode's frame, which owns no object and
// reads after the jump only what lies here. Nothing here has a destructor.
struct DropEncode {
  CodecCall call;
  CodecErrorManager compressor_errors;
  CodecErrorManager source_errors;
  jpeg_compress_struct compressor;
  jpeg_decompress_struct source;  // the source's header, for its parameters
  RetouchedPicture picture;
  std::FILE* retouched;
  std::FILE* drop;
  std::FILE* src;
};

int run_encode(DropEncode* e, const EncodeOptions& options)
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
  // Plain Huffman tables: the collage codes the output afresh.
  compressor.optimize_coding = FALSE;
  attach_codec_progress(reinterpret_cast<j_common_ptr>(&compressor));

  e->source.err = init_codec_error_manager(&e->source_errors, &e->call);
  jpeg_create_decompress(&e->source);
  jpeg_stdio_src(&e->source, e->src);
  jpeg_read_header(&e->source, TRUE);
  refuse_oversized_picture(&e->source, picture_working_memory(&e->source));
  if (const char* refused =
        open_retouched_picture(&e->picture, e->retouched, static_cast<std::int32_t>(e->source.image_width),
                               static_cast<std::int32_t>(e->source.image_height), {unturned, false})) {
    copy_step_text(e->call.text, refused);
    jpeg_destroy_compress(&compressor);
    jpeg_destroy_decompress(&e->source);
    close_retouched_picture(&e->picture);
    return 0;
  }
  RetouchedRows* reader = start_retouched_rows(&compressor, &e->picture, 0, e->source.image_height, options.tint_mode);

  clone_source_parameters(&compressor, &e->source, options.quality100);
  jpeg_destroy_decompress(&e->source);

  jpeg_stdio_dest(&compressor, e->drop);
  jpeg_start_compress(&compressor, TRUE);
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

int encode_drop(std::FILE* retouched, std::FILE* drop_jpeg, std::FILE* source_jpeg, const EncodeOptions& options,
                char* text)
{
  const ProgressChannel no_progress{};
  DropEncode encode;
  std::memset(&encode, 0, sizeof encode);
  begin_codec_call(&encode.call, &no_progress);
  encode.retouched = retouched;
  encode.drop = drop_jpeg;
  encode.src = source_jpeg;
  const int done = run_encode(&encode, options);
  copy_step_text(text, encode.call.text);
  return done;
}
