// The product's splice (splice/splice_step.h) on a fuzzer-made source,
// read and kept as a merge keeps it (decoded to a BMP, then compared with
// that BMP by steps/decode_and_compare.h), with a map whose cells the
// fuzzer chooses and a re-encode that fails at once, re-encodes the marked
// rows of the decoded picture (steps/retouched_encoder.h), or does so and
// then fails. Checked: the step's outcome, its re-encode's failure told
// apart, no handle left open, and a success's output a JPEG that decodes
// without a warning, as the README promises of a damaged source's merge.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/codec_call.h"
#include "codec/difference_map.h"
#include "codec/kept_source.h"
#include "codec/orientation.h"
#include "splice/splice_step.h"
#include "steps/decode_and_compare.h"
#include "steps/jpeg_to_picture.h"
#include "steps/retouched_encoder.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

enum ReencodeMode { reencode_fails_at_once, reencode_sends_rows, reencode_sends_rows_then_fails };

// The stub the splice calls as a merge's encode step. Its own text is apart
// from the splice's, as the merge job keeps it.
struct StubReencoder {
  ReencodeMode mode;
  std::FILE* retouched;
  std::FILE* source;
  const DifferenceMap* map;
  EncodeOptions options;
  bool called;
  int result;
  char text[step_error_text_size];
};

// Bits 0-1 of the options.
ReencodeMode reencode_mode(std::uint8_t options)
{
  switch (options & 3) {
  case 0:
    return reencode_fails_at_once;
  case 2:
    return reencode_sends_rows_then_fails;
  default:
    return reencode_sends_rows;
  }
}

int reencode(void* context, const QuantizedMcuSink& sink)
{
  auto* stub = static_cast<StubReencoder*>(context);
  stub->called = true;
  stub->result = 0;
  if (stub->mode == reencode_fails_at_once) {
    copy_step_text(stub->text, "the re-encode failed");
    return 0;
  }
  // Borrowed from their start, as the merge job lends them.
  std::rewind(stub->retouched);
  std::rewind(stub->source);
  const int encoded = encode_changed_rows(stub->retouched, stub->source, *stub->map, unturned, stub->options, sink,
                                          ProgressChannel{}, stub->text);
  if (!std::memchr(stub->text, '\0', step_error_text_size))
    fuzz_fail("the re-encode's text runs past its buffer");
  if (!encoded && !*stub->text)
    fuzz_fail("a re-encode failure without a reason");
  if (encoded && stub->mode == reencode_sends_rows_then_fails)
    copy_step_text(stub->text, "the re-encode failed after its rows");
  stub->result = stub->mode == reencode_sends_rows ? encoded : 0;
  return stub->result;
}

// Reading the output back: library errors return here, to a frame that
// owns nothing with a destructor.
struct OutputReading {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jump_back(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<OutputReading*>(cinfo->err)->jump, 1); }
void stay_quiet(j_common_ptr) {}

// Whether the library reads the whole file without an error or a warning.
bool decodes_cleanly(std::FILE* jpeg)
{
  jpeg_decompress_struct cinfo;
  OutputReading reading;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&reading.manager);
  reading.manager.error_exit = jump_back;
  reading.manager.output_message = stay_quiet;
  if (setjmp(reading.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, jpeg);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_read_coefficients(&cinfo);
  jpeg_finish_decompress(&cinfo);
  const bool clean = reading.manager.num_warnings == 0;
  jpeg_destroy_decompress(&cinfo);
  return clean;
}

// The fuzzer's cells, repeated over the grid; none marked when it gave none.
void choose_cells(DifferenceMap& map, const std::uint8_t* cells, std::size_t count)
{
  if (!map.cells)
    return;
  const std::size_t size = cell_count(map.grid);
  for (std::size_t i = 0; i < size; ++i)
    map.cells[i] = count ? cells[i % count] : 0;
}

// The source decoded to a BMP, then read and kept as a merge keeps it,
// compared with that BMP. False when the source does not decode.
bool keep_source(std::FILE* source, std::FILE* decoded, KeptSource& kept, DifferenceMap& map, bool& warned)
{
  char text[step_error_text_size];
  int mcu_width = 0, mcu_height = 0;
  if (!decode_jpeg_to_picture(source, decoded, ProgressChannel{}, text, &mcu_width, &mcu_height, decoded_bmp))
    return false;
  std::rewind(source);
  std::rewind(decoded);
  char compare_text[step_error_text_size];
  ComparisonFindings findings;
  const bool kept_source = decode_and_compare(source, decoded, &map, ComparisonRule::exact, ProgressChannel{}, text,
                                              compare_text, &kept, &findings) == both_steps_done;
  warned = text[0] != '\0';
  return kept_source;
}

// What the splice promises beyond any step's outcome: a failure of its
// re-encode is told as such, with no text of the splice's own (the reason
// is the re-encode's), and what it counts lies in the picture.
void check_splice_outcome(int ok, const char* text, bool reencode_failed, const StubReencoder& stub,
                          const SplicedImcus& spliced)
{
  if (!std::memchr(text, '\0', step_error_text_size))
    fuzz_fail("the step's text runs past its buffer");
  const bool stub_failed = stub.called && !stub.result;
  if (reencode_failed != stub_failed || (stub_failed && ok))
    fuzz_fail("the re-encode's failure is not told as such");
  if (reencode_failed && *text)
    fuzz_fail("a re-encode failure with a text of the splice's own");
  if (ok &&
      spliced.replaced + spliced.kept_clamped_damaged + spliced.kept_clamped_within_step > imcu_count(spliced.grid))
    fuzz_fail("more iMCUs counted than the picture has");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  limit_picture_memory();
  scratch_folder();
  return 0;
}

// Options: the re-encode's mode (bits 0-1), quality 100 (bit 2), the tint
// (bits 3-5), a map one column wider than the source's grid (bit 6), and
// the source's own coding kept (bit 7).
// The first file is the source, the second the map's cells.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  TwoFiles input;
  if (!split_input(data, size, input))
    return 0;
  const int descriptors = open_descriptor_count();
  std::FILE* source = open_scratch_bytes("source.jpg", input.first, input.first_size);
  std::FILE* decoded = std::fopen(scratch_path("decoded.bmp").c_str(), "wb+");
  KeptSource kept = {};
  DifferenceMap map = {};
  bool warned = false;
  if (!source || !decoded || !keep_source(source, decoded, kept, map, warned)) {
    free_difference_map(map);
    close_open_files({source, decoded});
    return 0;
  }
  choose_cells(map, input.second, input.second_size);
  if (input.options >> 6 & 1)
    ++map.grid.columns;

  const std::string merged_path = scratch_path("merged.jpg");
  std::FILE* merged = std::fopen(merged_path.c_str(), "wb");
  const EncodeOptions options = {static_cast<TintMode>(input.options >> 3 & 7), (input.options >> 2 & 1) != 0};
  StubReencoder stub = {reencode_mode(input.options), decoded, source, &map, options, false, 0, ""};
  char text[step_error_text_size];
  bool reencode_failed = false;
  SplicedImcus spliced = {};
  // As the merge job asks: the source's own coding only for a source that decoded without a warning.
  SpliceCoding coding = {(input.options >> 7 & 1) != 0 && !warned, false, false};
  std::rewind(source);
  const int ok = splice_reencoded_rows(source, merged, kept, map, {&stub, reencode}, ProgressChannel{}, text,
                                       &reencode_failed, &spliced, &coding);
  release_kept_source(&kept);
  free_difference_map(map);
  close_open_files({source, decoded, merged});
  check_step_outcome(ok, reencode_failed ? stub.text : text, descriptors);
  check_splice_outcome(ok, text, reencode_failed, stub, spliced);
  if (ok && !coding.output_is_source) {
    std::FILE* output = std::fopen(merged_path.c_str(), "rb");
    if (!output || !decodes_cleanly(output))
      fuzz_fail("the merged picture does not decode cleanly");
    std::fclose(output);
  }
  return 0;
}
