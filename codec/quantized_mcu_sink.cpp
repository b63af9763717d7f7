// The entropy encoder and destination that stand in for the library's when
// a compressor's quantized blocks go to a QuantizedMcuSink.
#include "codec/quantized_mcu_sink.h"

namespace {

// The library calls these through cinfo->entropy: the public part comes first.
struct SinkEncoder {
  jpeg_entropy_encoder library;
  const QuantizedMcuSink* sink;
  JDIMENSION mcus_sent;
};

void start_pass_nothing(j_compress_ptr, boolean) {}
void finish_pass_nothing(j_compress_ptr) {}

boolean send_mcu(j_compress_ptr cinfo, JBLOCKROW* blocks)
{
  auto* encoder = reinterpret_cast<SinkEncoder*>(cinfo->entropy);
  // The scan is the compressor's only one: its MCUs come row by row.
  const JDIMENSION row = encoder->mcus_sent / cinfo->MCUs_per_row;
  const JDIMENSION column = encoder->mcus_sent % cinfo->MCUs_per_row;
  (*encoder->sink->take_mcu)(encoder->sink->context, cinfo, row, column, blocks);
  ++encoder->mcus_sent;
  return TRUE;
}

// The destination: one small buffer, emptied by forgetting it.
struct DiscardDestination {
  jpeg_destination_mgr library;
  JOCTET buffer[4096];
};

void reset_buffer(j_compress_ptr cinfo)
{
  auto* destination = reinterpret_cast<DiscardDestination*>(cinfo->dest);
  destination->library.next_output_byte = destination->buffer;
  destination->library.free_in_buffer = sizeof destination->buffer;
}

boolean forget_buffer(j_compress_ptr cinfo)
{
  reset_buffer(cinfo);
  return TRUE;
}

void term_nothing(j_compress_ptr) {}

}  // namespace

void discard_compressed_data(j_compress_ptr cinfo)
{
  auto* destination = static_cast<DiscardDestination*>(
    (*cinfo->mem->alloc_small)(common(cinfo), JPOOL_PERMANENT, sizeof(DiscardDestination)));
  destination->library.init_destination = reset_buffer;
  destination->library.empty_output_buffer = forget_buffer;
  destination->library.term_destination = term_nothing;
  cinfo->dest = &destination->library;
}

void send_quantized_mcus_to(j_compress_ptr cinfo, const QuantizedMcuSink* sink, JDIMENSION top_row)
{
  auto* encoder =
    static_cast<SinkEncoder*>((*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, sizeof(SinkEncoder)));
  encoder->library.start_pass = start_pass_nothing;
  encoder->library.encode_mcu = send_mcu;
  encoder->library.finish_pass = finish_pass_nothing;
  encoder->sink = sink;
  encoder->mcus_sent = 0;
  cinfo->entropy = &encoder->library;
  (*sink->begin)(sink->context, cinfo, top_row);
}
