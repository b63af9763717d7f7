// The reader thread, the row table it publishes, and the coefficient
// output the starting thread's scanlines go through. Errors on the reader
// thread return to its own recovery point (its own CodecCall); none of its
// frames owns an object with a destructor, and it holds no lock while the
// library runs.
#include "codec/source_reader.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "codec/codec_texts.h"

struct SourceReader {
  CodecCall call;  // the reader thread's: its recovery point, its first warning or its failure
  long warnings = 0;
  bool warned_before = false;  // the starting call met a warning before the reader started
  const ProgressChannel* channel = nullptr;
  void (*library_emit)(j_common_ptr, int) = nullptr;  // the error manager's own, restored at the end
  int (*library_decompress)(j_decompress_ptr, JSAMPIMAGE) = nullptr;
  jvirt_barray_ptr* arrays = nullptr;

  // For each iMCU row and component, the row's strip of blocks, in the
  // arrays' memory: written by the reader before it publishes the row.
  JBLOCKARRAY* strips = nullptr;

  std::thread::id starting_thread = std::this_thread::get_id();
  std::thread thread;
  std::atomic<bool> stop{false};  // set when the caller abandons the reading

  std::mutex lock;  // guards what follows
  std::condition_variable published;
  JDIMENSION rows_read = 0;
  bool ended = false;
  bool failed = false;
};

namespace {

SourceReader* reader_of(j_common_ptr cinfo) { return static_cast<SourceReader*>(cinfo->client_data); }

bool on_reader_thread(j_common_ptr cinfo) { return std::this_thread::get_id() != reader_of(cinfo)->starting_thread; }

// The library's own rule for an object's warnings (the first is shown, all
// are counted), kept apart for the reader thread so that the two threads
// never share a count.
void emit_by_thread(j_common_ptr cinfo, int level)
{
  SourceReader* reader = reader_of(cinfo);
  if (!on_reader_thread(cinfo)) {
    reader->library_emit(cinfo, level);
    return;
  }
  const int trace_level = cinfo->err->trace_level;
  if (level < 0) {
    if (reader->warnings == 0 || trace_level >= 3)
      (*cinfo->err->output_message)(cinfo);
    ++reader->warnings;
  } else if (trace_level >= level) {
    (*cinfo->err->output_message)(cinfo);
  }
}

void publish(SourceReader* reader, JDIMENSION rows_read, bool ended, bool failed)
{
  {
    std::lock_guard<std::mutex> hold(reader->lock);
    reader->rows_read = rows_read;
    reader->ended = ended;
    reader->failed = failed;
  }
  reader->published.notify_all();
}

// Rows [from, to) are decoded: their strips are looked up by the reader,
// the only thread that touches the arrays' bookkeeping.
void note_strips(SourceReader* reader, j_decompress_ptr cinfo, JDIMENSION from, JDIMENSION to)
{
  for (JDIMENSION row = from; row < to; ++row)
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
      const JDIMENSION height = static_cast<JDIMENSION>(cinfo->comp_info[ci].v_samp_factor);
      reader->strips[row * static_cast<JDIMENSION>(cinfo->num_components) + static_cast<JDIMENSION>(ci)] =
        (*cinfo->mem->access_virt_barray)(common(cinfo), reader->arrays[ci], row * height, height, FALSE);
    }
}

// The reader thread: the scan to its last row, each row published as soon
// as it is decoded. It stops there: the markers after the scan are read
// through the same marker reader that a frame header would rewrite the
// fields of the output side with, so they wait for the caller.
void read_source(SourceReader* reader, j_decompress_ptr cinfo)
{
  if (setjmp(reader->call.recovery_point)) {
    publish(reader, reader->rows_read, true, true);
    return;
  }
  JDIMENSION rows_read = 0;
  for (;;) {
    if (reader->stop.load())
      fail_codec_call(&reader->call, messages::job_cancelled);
    if (job_cancel_requested(reader->channel))
      fail_codec_call(&reader->call, messages::job_cancelled);
    const int read = jpeg_consume_input(cinfo);
    if (cinfo->input_iMCU_row > rows_read) {
      note_strips(reader, cinfo, rows_read, cinfo->input_iMCU_row);
      rows_read = cinfo->input_iMCU_row;
      publish(reader, rows_read, false, false);
    }
    if (read == JPEG_SCAN_COMPLETED || read == JPEG_REACHED_EOI || read == JPEG_SUSPENDED)
      break;
  }
  publish(reader, rows_read, true, false);
}

// Waits until row is published; false when the reader ended without it.
bool wait_for_row(SourceReader* reader, JDIMENSION row)
{
  std::unique_lock<std::mutex> hold(reader->lock);
  reader->published.wait(hold, [&] { return reader->rows_read > row || reader->ended; });
  return reader->rows_read > row;
}

// The coefficient controller's output for the starting thread, as the
// library's own is for a single-scan source in buffered-image mode (no
// block smoothing: that is for progressive sources), but taking each iMCU
// row from the published strips once the reader has decoded it.
int decompress_published_row(j_decompress_ptr cinfo, JSAMPIMAGE output_buf)
{
  SourceReader* reader = reader_of(common(cinfo));
  const JDIMENSION row = cinfo->output_iMCU_row;
  if (!wait_for_row(reader, row)) {
    // The reader failed: its reason is this call's.
    fail_codec_call(common(cinfo), reader->call.text);
  }
  const bool last_row = row == cinfo->total_iMCU_rows - 1;
  for (int ci = 0; ci < cinfo->num_components; ++ci) {
    jpeg_component_info* component = &cinfo->comp_info[ci];
    if (!component->component_needed)
      continue;
    const int height = component->v_samp_factor;
    const int rest = static_cast<int>(component->height_in_blocks % static_cast<JDIMENSION>(height));
    const int block_rows = last_row && rest != 0 ? rest : height;
    const JBLOCKARRAY strip =
      reader->strips[row * static_cast<JDIMENSION>(cinfo->num_components) + static_cast<JDIMENSION>(ci)];
    const inverse_DCT_method_ptr inverse_dct = cinfo->idct->inverse_DCT[ci];
    const JDIMENSION step = static_cast<JDIMENSION>(component->DCT_scaled_size);
    JSAMPARRAY output = output_buf[ci];
    for (int block_row = 0; block_row < block_rows; ++block_row) {
      JDIMENSION output_col = 0;
      for (JDIMENSION block = cinfo->master->first_MCU_col[ci]; block <= cinfo->master->last_MCU_col[ci]; ++block) {
        (*inverse_dct)(cinfo, component, strip[block_row][block], output, output_col);
        output_col += step;
      }
      output += step;
    }
  }
  return ++cinfo->output_iMCU_row < cinfo->total_iMCU_rows ? JPEG_ROW_COMPLETED : JPEG_SCAN_COMPLETED;
}

// The decompressor as it was before the reader: this thread's alone. The
// reader thread has ended, or never started.
void restore_decompressor(SourceReader* reader, j_decompress_ptr cinfo)
{
  reinterpret_cast<CodecErrorManager*>(cinfo->err)->reader_call = nullptr;
  cinfo->err->emit_message = reader->library_emit;
  cinfo->coef->decompress_data = reader->library_decompress;
  cinfo->client_data = nullptr;
}

void give_back(SourceReader* reader, j_decompress_ptr cinfo)
{
  reader->thread.join();
  restore_decompressor(reader, cinfo);
}

}  // namespace

SourceReader* start_source_reader(j_decompress_ptr cinfo, const ProgressChannel* channel)
{
  // From the decompressor's pool first: a failure there returns to the
  // caller's recovery point, with nothing of the reader's made yet.
  JBLOCKARRAY* strips = static_cast<JBLOCKARRAY*>((*cinfo->mem->alloc_small)(
    common(cinfo), JPOOL_IMAGE,
    sizeof(JBLOCKARRAY) * cinfo->total_iMCU_rows * static_cast<std::size_t>(cinfo->num_components)));
  SourceReader* reader = new (std::nothrow) SourceReader;
  if (!reader)
    return nullptr;
  begin_codec_call(&reader->call, nullptr);
  reader->warned_before = codec_call_of(common(cinfo))->text[0] != '\0';
  reader->channel = channel;
  reader->arrays = cinfo->coef->coef_arrays;
  reader->strips = strips;

  // Everything the reader thread reads is set before it starts.
  CodecErrorManager* manager = reinterpret_cast<CodecErrorManager*>(cinfo->err);
  manager->reader_call = &reader->call;
  manager->starting_thread = &reader->starting_thread;
  reader->library_emit = cinfo->err->emit_message;
  cinfo->err->emit_message = emit_by_thread;
  reader->library_decompress = cinfo->coef->decompress_data;
  cinfo->coef->decompress_data = decompress_published_row;
  cinfo->client_data = reader;
  try {
    reader->thread = std::thread(read_source, reader, cinfo);
  } catch (const std::system_error&) {
    restore_decompressor(reader, cinfo);
    delete reader;
    return nullptr;
  }
  return reader;
}

bool finish_source_reader(SourceReader* reader, j_decompress_ptr cinfo)
{
  give_back(reader, cinfo);
  CodecCall* call = codec_call_of(common(cinfo));
  const bool failed = reader->failed;
  if (failed) {
    copy_step_text(call->text, reader->call.text);
  } else if (reader->warnings > 0) {
    // The reader's first warning came after any the header gave, and before
    // any the scanlines met while it read.
    if (!reader->warned_before)
      copy_step_text(call->text, reader->call.text);
    cinfo->err->num_warnings += reader->warnings;
  }
  delete reader;
  return !failed;
}

void abandon_source_reader(SourceReader* reader, j_decompress_ptr cinfo)
{
  if (!reader)
    return;
  reader->stop.store(true);
  give_back(reader, cinfo);
  delete reader;
}
