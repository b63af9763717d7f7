// Decoding, drawing and encoding stored pictures with the JPEG library:
// the scale the decoder can shrink by, area averaging and bilinear
// stretching into a canvas, an in-memory destination that grows, tables
// copied and scaled from the old picture. Each codec call keeps its own
// error handling on its caller's stack; what a picture is and where it goes
// is stored_pictures.cpp's.
#include "extras/preview_pictures.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/codec_call.h"
#include "codec/orientation.h"
#include "codec/picture_memory.h"
#include "codec/progress.h"

namespace {

// --- Rendering --------------------------------------------------------------

// Draws the decoded rows of a part into one canvas: area averages into a
// grid of the place's size (as stored, before turning), or of the decoded
// part's size along a side where that is smaller; the grid is then
// stretched into the place, turned.
struct Shrinker {
  JDIMENSION part_left, part_top;  // the part in decoded pixels
  JDIMENSION part_width, part_height;
  JDIMENSION width, height;    // of the grid
  unsigned char* grid;         // width x height pixels
  std::uint32_t* sums;         // one grid row, 3 per pixel
  JDIMENSION* column_of;       // the grid column each decoded column of the part goes to
  std::uint32_t* columns_per;  // decoded columns per grid column
  JDIMENSION row;              // the grid row being summed
  std::uint32_t rows_summed;
};

// The place's sides before it is turned: the grid's full size.
void place_as_stored(const PreviewCanvas& canvas, JDIMENSION& width, JDIMENSION& height)
{
  std::uint32_t w = 0, h = 0;
  shown_size(undoing_orientation(canvas.orientation), canvas.place.width, canvas.place.height, w, h);
  width = w;
  height = h;
}

// A span [at, at + length) of a picture side of `full` pixels, in a decoded
// side of `decoded` pixels: at least one pixel, within the side.
void decoded_span(JDIMENSION at, JDIMENSION length, JDIMENSION full, JDIMENSION decoded, JDIMENSION& first,
                  JDIMENSION& count)
{
  first = static_cast<JDIMENSION>(std::uint64_t{at} * decoded / full);
  JDIMENSION end = static_cast<JDIMENSION>((std::uint64_t{at + length} * decoded + full - 1) / full);
  end = end > decoded ? decoded : end;
  first = first >= end ? end - 1 : first;
  count = end - first;
}

// The smallest scale M/8 at which every part, decoded, covers its place, so
// that each pixel of a place averages at least one decoded one; full size
// when some place is larger than its part.
int smallest_scale(j_decompress_ptr cinfo, const PreviewCanvas* canvases, std::size_t count)
{
  for (int m = 1; m < 8; ++m) {
    const JDIMENSION width = static_cast<JDIMENSION>((std::uint64_t{cinfo->image_width} * m + 7) / 8);
    const JDIMENSION height = static_cast<JDIMENSION>((std::uint64_t{cinfo->image_height} * m + 7) / 8);
    bool covers = true;
    for (std::size_t i = 0; i < count && covers; ++i) {
      const PreviewCanvas& canvas = canvases[i];
      JDIMENSION place_width = 0, place_height = 0, first = 0, part_width = 0, part_height = 0;
      place_as_stored(canvas, place_width, place_height);
      decoded_span(canvas.part.left, canvas.part.width, cinfo->image_width, width, first, part_width);
      decoded_span(canvas.part.top, canvas.part.height, cinfo->image_height, height, first, part_height);
      covers = part_width >= place_width && part_height >= place_height;
    }
    if (covers)
      return m;
  }
  return 8;
}

void start_shrinking(j_decompress_ptr cinfo, const PreviewCanvas& canvas, Shrinker& shrinker)
{
  decoded_span(canvas.part.left, canvas.part.width, cinfo->image_width, cinfo->output_width, shrinker.part_left,
               shrinker.part_width);
  decoded_span(canvas.part.top, canvas.part.height, cinfo->image_height, cinfo->output_height, shrinker.part_top,
               shrinker.part_height);
  JDIMENSION place_width = 0, place_height = 0;
  place_as_stored(canvas, place_width, place_height);
  shrinker.width = place_width < shrinker.part_width ? place_width : shrinker.part_width;
  shrinker.height = place_height < shrinker.part_height ? place_height : shrinker.part_height;
  auto alloc = [cinfo](std::size_t bytes) { return (*cinfo->mem->alloc_large)(common(cinfo), JPOOL_IMAGE, bytes); };
  shrinker.grid = static_cast<unsigned char*>(alloc(std::size_t{shrinker.width} * shrinker.height * 3));
  shrinker.sums = static_cast<std::uint32_t*>(alloc(sizeof(std::uint32_t) * 3 * shrinker.width));
  shrinker.columns_per = static_cast<std::uint32_t*>(alloc(sizeof(std::uint32_t) * shrinker.width));
  shrinker.column_of = static_cast<JDIMENSION*>(alloc(sizeof(JDIMENSION) * shrinker.part_width));
  std::memset(shrinker.sums, 0, sizeof(std::uint32_t) * 3 * shrinker.width);
  std::memset(shrinker.columns_per, 0, sizeof(std::uint32_t) * shrinker.width);
  for (JDIMENSION x = 0; x < shrinker.part_width; ++x) {
    shrinker.column_of[x] = static_cast<JDIMENSION>(std::uint64_t{x} * shrinker.width / shrinker.part_width);
    shrinker.columns_per[shrinker.column_of[x]]++;
  }
  shrinker.row = 0;
  shrinker.rows_summed = 0;
}

// Adds decoded row y, when it is in the part; writes the grid row out when
// its last decoded row is in.
void shrink_row(const JSAMPLE* row, JDIMENSION y, Shrinker& shrinker)
{
  if (y < shrinker.part_top || y >= shrinker.part_top + shrinker.part_height)
    return;
  const JSAMPLE* in = row + std::size_t{shrinker.part_left} * 3;
  for (JDIMENSION x = 0; x < shrinker.part_width; ++x, in += 3) {
    std::uint32_t* sum = shrinker.sums + 3 * shrinker.column_of[x];
    sum[0] += in[0];
    sum[1] += in[1];
    sum[2] += in[2];
  }
  shrinker.rows_summed++;
  const JDIMENSION part_row = y - shrinker.part_top;
  const JDIMENSION next_row =
    static_cast<JDIMENSION>(std::uint64_t{part_row + 1} * shrinker.height / shrinker.part_height);
  if (next_row == shrinker.row && part_row + 1 < shrinker.part_height)
    return;
  unsigned char* out = shrinker.grid + std::size_t{shrinker.row} * shrinker.width * 3;
  for (JDIMENSION i = 0; i < shrinker.width; ++i) {
    const std::uint32_t count = shrinker.columns_per[i] * shrinker.rows_summed;
    for (int c = 0; c < 3; ++c)
      out[3 * i + c] = static_cast<unsigned char>(count ? (shrinker.sums[3 * i + c] + count / 2) / count : 0);
  }
  std::memset(shrinker.sums, 0, sizeof(std::uint32_t) * 3 * shrinker.width);
  shrinker.rows_summed = 0;
  shrinker.row = next_row;
}

// Where pixel i of `to` samples a line of `from` pixels, centre on centre:
// the two pixels and the second's weight in 1/256.
struct Tap {
  JDIMENSION first, second;
  unsigned weight;
};
Tap tap(JDIMENSION i, JDIMENSION to, JDIMENSION from)
{
  const long long position = ((2LL * i + 1) * from * 256) / (2LL * to) - 128;  // in 1/256 of a pixel
  if (position <= 0)
    return {0, 0, 0};
  const JDIMENSION first = static_cast<JDIMENSION>(position / 256);
  if (first + 1 >= from)
    return {from - 1, from - 1, 0};
  return {first, first + 1, static_cast<unsigned>(position % 256)};
}

// The grid into the canvas's place, turned, bilinear (a copy where the
// sizes agree). Each pixel of the place samples the grid where the turn
// takes it back to.
void stretch_into_place(const Shrinker& shrinker, const PreviewCanvas& canvas)
{
  const PictureRect& place = canvas.place;
  JDIMENSION place_width = 0, place_height = 0;  // as stored
  place_as_stored(canvas, place_width, place_height);
  const std::size_t grid_row = std::size_t{shrinker.width} * 3;
  for (JDIMENSION y = 0; y < place.height; ++y) {
    unsigned char* out = canvas.rgb + (std::size_t{place.top + y} * canvas.width + place.left) * 3;
    for (JDIMENSION x = 0; x < place.width; ++x) {
      const PixelPosition at = stored_position(canvas.orientation, place_width, place_height, x, y);
      const Tap down = tap(at.y, place_height, shrinker.height);
      const Tap across = tap(at.x, place_width, shrinker.width);
      const unsigned char* upper = shrinker.grid + down.first * grid_row;
      const unsigned char* lower = shrinker.grid + down.second * grid_row;
      for (int c = 0; c < 3; ++c) {
        const unsigned top =
          upper[3 * across.first + c] * (256 - across.weight) + upper[3 * across.second + c] * across.weight;
        const unsigned bottom =
          lower[3 * across.first + c] * (256 - across.weight) + lower[3 * across.second + c] * across.weight;
        out[3 * x + c] = static_cast<unsigned char>((top * (256 - down.weight) + bottom * down.weight + 32768) >> 16);
      }
    }
  }
}

// --- Encoding ---------------------------------------------------------------

// A destination that grows a buffer from malloc, kept where the recovery
// path can free it whatever the library did.
struct GrowingBuffer {
  jpeg_destination_mgr manager;
  JOCTET* data;
  std::size_t capacity;
};

void start_buffer(j_compress_ptr cinfo)
{
  auto* buffer = reinterpret_cast<GrowingBuffer*>(cinfo->dest);
  buffer->capacity = 65536;
  buffer->data = static_cast<JOCTET*>(std::malloc(buffer->capacity));
  if (!buffer->data)
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  buffer->manager.next_output_byte = buffer->data;
  buffer->manager.free_in_buffer = buffer->capacity;
}

boolean grow_buffer(j_compress_ptr cinfo)
{
  auto* buffer = reinterpret_cast<GrowingBuffer*>(cinfo->dest);
  auto* grown = static_cast<JOCTET*>(std::realloc(buffer->data, buffer->capacity * 2));
  if (!grown)
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  buffer->data = grown;
  buffer->manager.next_output_byte = grown + buffer->capacity;
  buffer->manager.free_in_buffer = buffer->capacity;
  buffer->capacity *= 2;
  return TRUE;
}

void end_buffer(j_compress_ptr) {}

void copy_tables_scaled(j_compress_ptr cinfo, j_decompress_ptr old, int table_percent)
{
  static const unsigned int any_table[DCTSIZE2] = {};
  for (int slot = 0; slot < NUM_QUANT_TBLS; ++slot) {
    const JQUANT_TBL* old_table = old->quant_tbl_ptrs[slot];
    if (!old_table)
      continue;
    jpeg_add_quant_table(cinfo, slot, any_table, 100, TRUE);  // a table in the slot; its values follow
    for (int k = 0; k < DCTSIZE2; ++k) {
      const long value = (static_cast<long>(old_table->quantval[k]) * table_percent + 50) / 100;
      cinfo->quant_tbl_ptrs[slot]->quantval[k] = static_cast<UINT16>(value < 1 ? 1 : value > 255 ? 255 : value);
    }
  }
}

// Red, green, blue rows to grey for a one-component preview.
void grey_row(const unsigned char* rgb, JSAMPLE* grey, JDIMENSION width)
{
  for (JDIMENSION x = 0; x < width; ++x, rgb += 3)
    grey[x] = static_cast<JSAMPLE>((rgb[0] * luma_red + rgb[1] * luma_green + rgb[2] * luma_blue + 500) / 1000);
}

// A stored picture with a fault is kept as it is: decoding it stops at the
// first warning rather than filling in a picture that is not there.
void stop_at_warning(j_common_ptr cinfo, int level)
{
  if (level < 0) {
    cinfo->err->num_warnings++;
    std::longjmp(codec_call_of(cinfo)->recovery_point, 1);
  }
}

// What each codec call holds, in the frame of the public function that
// calls it: library errors longjmp back into the codec call's frame, which
// owns no object and reads after the jump only what lies here. Nothing
// here has a destructor.
// The work a stored picture's decoding may take, watched as the library
// reads its scans.
struct WorkWatch {
  jpeg_progress_mgr progress;  // first: the library's progress pointer is this struct
  unsigned long long pixels;   // of the picture
  unsigned long long allowed;
  bool over;  // the decoding stopped for the work it would take
};

struct PictureDecode {
  CodecCall call;
  jpeg_decompress_struct cinfo;
  CodecErrorManager errors;
  WorkWatch watch;
  unsigned char* pixels;
};

struct PreviewRender {
  CodecCall call;
  jpeg_decompress_struct cinfo;
  CodecErrorManager errors;
};

struct PreviewEncode {
  CodecCall call;
  jpeg_decompress_struct old;
  jpeg_compress_struct cinfo;
  CodecErrorManager old_errors;
  CodecErrorManager errors;
  GrowingBuffer buffer;
};

// Called by the library as it reads: a picture that needs more scans than
// any real one, or more work than allowed, stops there.
void watch_work(j_common_ptr cinfo)
{
  auto* watch = reinterpret_cast<WorkWatch*>(cinfo->progress);
  const auto scans = static_cast<unsigned long long>(reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number);
  if (scans > static_cast<unsigned long long>(most_scans))
    fail_codec_call(cinfo, "");
  if (scans * watch->pixels > watch->allowed) {
    watch->over = true;
    fail_codec_call(cinfo, "");
  }
}

// The smallest scale M/8 that keeps `least` pixels on each side, or full size.
unsigned smallest_scale_keeping(j_decompress_ptr cinfo, JDIMENSION least)
{
  if (least == 0)
    return 8;
  for (unsigned m = 1; m < 8; ++m) {
    const std::uint64_t width = (std::uint64_t{cinfo->image_width} * m + 7) / 8;
    const std::uint64_t height = (std::uint64_t{cinfo->image_height} * m + 7) / 8;
    const bool width_kept = width >= least || width >= cinfo->image_width;
    const bool height_kept = height >= least || height >= cinfo->image_height;
    if (width_kept && height_kept)
      return m;
  }
  return 8;
}

PictureCoding decode_picture(PictureDecode* d, const unsigned char* jpeg, std::size_t size, StoredPictureDecode& out,
                             unsigned char** rgb)
{
  jpeg_decompress_struct& cinfo = d->cinfo;
  jpeg_error_mgr& errors = d->errors.library;
  unsigned char*& pixels = d->pixels;
  if (setjmp(d->call.recovery_point)) {
    jpeg_destroy_decompress(&cinfo);
    std::free(pixels);
    if (d->watch.over)
      return coding_over_budget;
    return errors.msg_code == JERR_OUT_OF_MEMORY ? coding_out_of_memory : coding_failed;
  }
  cinfo.err = init_codec_error_manager(&d->errors, &d->call);
  errors.emit_message = stop_at_warning;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  out.width = cinfo.image_width;
  out.height = cinfo.image_height;
  d->watch.pixels = std::uint64_t{cinfo.image_width} * cinfo.image_height;
  d->watch.allowed = out.work_allowed;
  if (d->watch.pixels > largest_preview_pixels) {
    jpeg_destroy_decompress(&cinfo);
    return coding_too_large;
  }
  d->watch.progress.progress_monitor = watch_work;
  cinfo.progress = &d->watch.progress;
  watch_work(common(&cinfo));  // the first scan, whose header is read
  cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = smallest_scale_keeping(&cinfo, out.least_side);
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  const std::size_t row_bytes = std::size_t{cinfo.output_width} * 3;
  pixels = static_cast<unsigned char*>(std::malloc(row_bytes * cinfo.output_height));
  if (!pixels)
    ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 2);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + row_bytes * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  out.decoded_width = cinfo.output_width;
  out.decoded_height = cinfo.output_height;
  out.work_done = static_cast<unsigned long long>(cinfo.input_scan_number) * d->watch.pixels;
  jpeg_destroy_decompress(&cinfo);
  *rgb = pixels;
  return coding_done;
}

int render_into(PreviewRender* r, std::FILE* jpeg, PreviewCanvas* canvases, std::size_t count)
{
  jpeg_decompress_struct& cinfo = r->cinfo;
  if (setjmp(r->call.recovery_point)) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  cinfo.err = init_codec_error_manager(&r->errors, &r->call);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, jpeg);
  jpeg_read_header(&cinfo, TRUE);
  refuse_oversized_picture(&cinfo, picture_working_memory(&cinfo));
  for (std::size_t i = 0; i < count; ++i)
    std::memset(canvases[i].rgb, 0, std::size_t{canvases[i].width} * canvases[i].height * 3);
  cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = static_cast<unsigned>(smallest_scale(&cinfo, canvases, count));
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  Shrinker* shrinkers = static_cast<Shrinker*>(
    (*cinfo.mem->alloc_large)(common(&cinfo), JPOOL_IMAGE, sizeof(Shrinker) * (count ? count : 1)));
  for (std::size_t i = 0; i < count; ++i)
    start_shrinking(&cinfo, canvases[i], shrinkers[i]);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(common(&cinfo), JPOOL_IMAGE, cinfo.output_width * 3, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION y = cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, row, 1);
    for (std::size_t i = 0; i < count; ++i)
      shrink_row(row[0], y, shrinkers[i]);
  }
  for (std::size_t i = 0; i < count; ++i)
    stretch_into_place(shrinkers[i], canvases[i]);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 1;
}

PictureCoding encode_like(PreviewEncode* e, const unsigned char* old_jpeg, std::size_t old_size,
                          const PreviewCanvas& canvas, int table_percent, bool with_segments, unsigned char** jpeg,
                          std::size_t* jpeg_size)
{
  jpeg_decompress_struct& old = e->old;
  jpeg_compress_struct& cinfo = e->cinfo;
  jpeg_error_mgr& old_errors = e->old_errors.library;
  jpeg_error_mgr& errors = e->errors.library;
  GrowingBuffer& buffer = e->buffer;
  if (setjmp(e->call.recovery_point)) {
    jpeg_destroy_compress(&cinfo);
    jpeg_destroy_decompress(&old);
    std::free(buffer.data);
    buffer.data = nullptr;
    return errors.msg_code == JERR_OUT_OF_MEMORY || old_errors.msg_code == JERR_OUT_OF_MEMORY ? coding_out_of_memory
                                                                                              : coding_failed;
  }
  old.err = init_codec_error_manager(&e->old_errors, &e->call);
  jpeg_create_decompress(&old);
  jpeg_mem_src(&old, old_jpeg, static_cast<unsigned long>(old_size));
  jpeg_save_markers(&old, JPEG_COM, 0xFFFF);
  for (int n = 0; n < 16; ++n)
    jpeg_save_markers(&old, JPEG_APP0 + n, 0xFFFF);
  jpeg_read_header(&old, TRUE);

  cinfo.err = init_codec_error_manager(&e->errors, &e->call);
  jpeg_create_compress(&cinfo);
  buffer.manager.init_destination = start_buffer;
  buffer.manager.empty_output_buffer = grow_buffer;
  buffer.manager.term_destination = end_buffer;
  cinfo.dest = &buffer.manager;
  const bool grey = old.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.image_width = canvas.width;
  cinfo.image_height = canvas.height;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, grey ? JCS_GRAYSCALE : old.jpeg_color_space == JCS_RGB ? JCS_RGB : JCS_YCbCr);
  copy_tables_scaled(&cinfo, &old, table_percent);
  for (int ci = 0; ci < cinfo.num_components && ci < old.num_components; ++ci) {
    cinfo.comp_info[ci].component_id = old.comp_info[ci].component_id;
    cinfo.comp_info[ci].h_samp_factor = old.comp_info[ci].h_samp_factor;
    cinfo.comp_info[ci].v_samp_factor = old.comp_info[ci].v_samp_factor;
    cinfo.comp_info[ci].quant_tbl_no = old.comp_info[ci].quant_tbl_no;
  }
  cinfo.optimize_coding = TRUE;
  // The old preview's own segments say what it is (its JFIF, Exif or MPF
  // attributes): they are written instead of the library's.
  cinfo.write_JFIF_header = FALSE;
  cinfo.write_Adobe_marker = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  for (jpeg_saved_marker_ptr marker = old.marker_list; with_segments && marker; marker = marker->next)
    jpeg_write_marker(&cinfo, marker->marker, marker->data, marker->data_length);
  jpeg_destroy_decompress(&old);

  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(common(&cinfo), JPOOL_IMAGE, canvas.width * 3, 1);
  while (cinfo.next_scanline < cinfo.image_height) {
    const unsigned char* rgb = canvas.rgb + std::size_t{cinfo.next_scanline} * canvas.width * 3;
    if (grey)
      grey_row(rgb, row[0], canvas.width);
    else
      std::memcpy(row[0], rgb, std::size_t{canvas.width} * 3);
    jpeg_write_scanlines(&cinfo, row, 1);
  }
  jpeg_finish_compress(&cinfo);
  *jpeg_size = buffer.capacity - buffer.manager.free_in_buffer;
  jpeg_destroy_compress(&cinfo);
  *jpeg = buffer.data;
  buffer.data = nullptr;
  return coding_done;
}

}  // namespace

PictureCoding decode_stored_picture(const unsigned char* jpeg, std::size_t size, StoredPictureDecode& decode,
                                    unsigned char** rgb)
{
  PictureDecode call;
  std::memset(&call, 0, sizeof call);
  begin_codec_call(&call.call, nullptr);
  decode.work_done = 0;
  return decode_picture(&call, jpeg, size, decode, rgb);
}

int render_previews(std::FILE* jpeg, PreviewCanvas* canvases, std::size_t count, char* failure_text)
{
  PreviewRender render;
  std::memset(&render, 0, sizeof render);
  begin_codec_call(&render.call, nullptr);
  const int done = render_into(&render, jpeg, canvases, count);
  if (!done)
    copy_step_text(failure_text, render.call.text);
  return done;
}

PictureCoding encode_preview_like(const unsigned char* old_jpeg, std::size_t old_size, const PreviewCanvas& canvas,
                                  int table_percent, bool with_segments, unsigned char** jpeg, std::size_t* jpeg_size)
{
  PreviewEncode encode;
  std::memset(&encode, 0, sizeof encode);
  begin_codec_call(&encode.call, nullptr);
  return encode_like(&encode, old_jpeg, old_size, canvas, table_percent, with_segments, jpeg, jpeg_size);
}
