// Drop planning on real headers: the region in iMCUs, and the drop's
// arrays placed in the source decompressor's memory without reading scan
// data early.
#include <cstring>

#include <gtest/gtest.h>

#include "jobs/job.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/drop_plan.h"
#include "tests/support/test_support.h"

namespace {

// Filled by plan_files, which zeroes it first: every flag stays false and error stays empty unless
// the run gets that far, and ok turns true only after both decompressors finish without a longjmp.
struct PlanOutcome {
  bool ok;
  DropPlan plan;
  // True when planning left the drop's client_data, request_virt_barray and start_input_pass as
  // they were before the call.
  bool hooks_restored;
  // True when the drop's next_input_byte, bytes_in_buffer and input_iMCU_row are unchanged by
  // planning, so no bytes past the header were consumed.
  bool no_scan_data_read;
  bool drop_arrays_match;  // the arrays read later hold the drop
  char error[step_error_text_size];
};

// Plans as the collage step does, then reads both images. C-style: library
// errors longjmp into this frame.
void plan_files(std::FILE* source_file, std::FILE* drop_file, JDIMENSION drop_top, const InspectedJpeg* drop_oracle,
                PlanOutcome* outcome)
{
  // Static, not automatic: objects changed after setjmp and used after the longjmp would otherwise
  // have indeterminate values.
  static jpeg_decompress_struct source;
  static jpeg_decompress_struct drop;
  static CodecCall call;
  static CodecErrorManager source_errors;
  static CodecErrorManager drop_errors;
  // Zeroing clears state left by an earlier case and keeps mem null before creation, so the error
  // path can call destroy on a struct not yet created.
  std::memset(&source, 0, sizeof source);
  std::memset(&drop, 0, sizeof drop);
  std::memset(outcome, 0, sizeof *outcome);
  begin_codec_call(&call, nullptr);
  if (setjmp(call.recovery_point)) {
    copy_step_text(outcome->error, call.text);
    jpeg_destroy_decompress(&drop);
    jpeg_destroy_decompress(&source);
    return;
  }
  // The error manager must be installed before jpeg_create_decompress, since creation can already
  // raise an error.
  source.err = init_codec_error_manager(&source_errors, &call);
  jpeg_create_decompress(&source);
  drop.err = init_codec_error_manager(&drop_errors, &call);
  jpeg_create_decompress(&drop);
  jpeg_stdio_src(&source, source_file);
  jpeg_stdio_src(&drop, drop_file);
  jpeg_read_header(&source, TRUE);
  jpeg_read_header(&drop, TRUE);

  // Snapshots of what the planner might touch, compared after it returns.
  DropPlan* plan = &outcome->plan;
  void* client_data = drop.client_data;
  auto request = drop.mem->request_virt_barray;
  auto start_pass = drop.inputctl->start_input_pass;
  const JOCTET* next_byte = drop.src->next_input_byte;
  std::size_t bytes_left = drop.src->bytes_in_buffer;

  plan_drop_region(&source, &drop, drop_top, plan);

  outcome->hooks_restored = drop.client_data == client_data && drop.mem->request_virt_barray == request &&
    drop.inputctl->start_input_pass == start_pass;
  outcome->no_scan_data_read =
    drop.src->next_input_byte == next_byte && drop.src->bytes_in_buffer == bytes_left && drop.input_iMCU_row == 0;

  // The source's own arrays are not checked; reading them still runs the source's input pass
  // before the drop is read.
  jvirt_barray_ptr* source_arrays = jpeg_read_coefficients(&source);
  (void)source_arrays;
  plan->drop_arrays = jpeg_read_coefficients(&drop);

  outcome->drop_arrays_match = plan->drop_arrays != nullptr;
  for (int ci = 0; ci < drop.num_components && outcome->drop_arrays_match; ++ci) {
    const InspectedComponent& expected = drop_oracle->components[static_cast<std::size_t>(ci)];
    for (JDIMENSION row = 0; row < drop.comp_info[ci].height_in_blocks; ++row) {
      // The drop's arrays are reached through the source's memory manager, where the plan is
      // expected to have placed them; one block row at a time, read only.
      JBLOCKARRAY blocks = (*source.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&source),
                                                             plan->drop_arrays[ci], row, 1, FALSE);
      // One row of width_in_blocks blocks must equal the oracle's same row byte for byte.
      if (std::memcmp(blocks[0], expected.block(static_cast<int>(row), 0),
                      drop.comp_info[ci].width_in_blocks * sizeof(JBLOCK)) != 0)
        outcome->drop_arrays_match = false;
    }
  }

  // The drop is finished and destroyed while the source, whose memory holds the drop's arrays,
  // still exists.
  jpeg_finish_decompress(&drop);
  jpeg_destroy_decompress(&drop);
  jpeg_finish_decompress(&source);
  jpeg_destroy_decompress(&source);
  outcome->ok = true;
}

struct PlanCase {
  const char* name;
  const char* source_size;
  const char* drop_size;
  const char* cjpeg_options;
  unsigned drop_top;
  unsigned imcu_width, imcu_height;
  unsigned offset_y_imcus, drop_cols, drop_rows;
};

// Counts are the size over the iMCU, rounded up at the source's edges and down elsewhere: 1000x750
// at 16x16 gives 63x47 (62.5 and 46.875), while a 990 wide drop gives 61. Gray uses 8x8 iMCUs even
// when declaring 2x2, so 100x75 gives 13x10. drop_top 496 is iMCU row 31; 250 rows hold 15 whole
// iMCUs, while 496+254 reaches 750, so 15.875 becomes 16.
const PlanCase plan_cases[] = {
  {"ycc420", "1000x750", "1000x750", "-sample 2x2", 0, 16, 16, 0, 63, 47},
  {"gray", "640x480", "640x480", "-grayscale", 0, 8, 8, 0, 80, 60},
  {"gray_declaring_2x2", "100x75", "100x75", "-grayscale -sample 2x2", 0, 8, 8, 0, 13, 10},
  {"ycc422", "100x75", "100x75", "-sample 2x1", 0, 16, 8, 0, 7, 10},
  {"drop_narrower", "1000x750", "990x750", "-sample 2x2", 0, 16, 16, 0, 61, 47},
  {"drop_wider_and_shorter", "1000x750", "1010x700", "-sample 2x2", 0, 16, 16, 0, 63, 47},
  // Only the rows that changed: a band inside the picture counts whole
  // iMCUs; one reaching the bottom edge takes its partial iMCU too.
  {"band_inside", "1000x750", "1000x250", "-sample 2x2", 496, 16, 16, 31, 63, 15},
  {"band_to_bottom", "1000x750", "1000x254", "-sample 2x2", 496, 16, 16, 31, 63, 16},
};

class DropPlanning : public ::testing::TestWithParam<PlanCase> {};

TEST_P(DropPlanning, RegionInImcusAndDropArraysInSourceMemory)
{
  const PlanCase& c = GetParam();
  ScratchDir scratch;
  std::string source_path = scratch.file("source.jpg");
  std::string drop_path = scratch.file("drop.jpg");
  // Different pictures for source and drop, so drop blocks are told apart from source ones; both
  // use the same cjpeg options.
  make_jpeg(source_path, "logo:", std::string("-resize ") + c.source_size + "!", c.cjpeg_options);
  make_jpeg(drop_path, "wizard:", std::string("-resize ") + c.drop_size + "!", c.cjpeg_options);
  // The oracle decodes the drop's coefficients on its own, giving the reference for
  // drop_arrays_match.
  InspectedJpeg drop_oracle = inspect_jpeg(drop_path);
  ASSERT_TRUE(drop_oracle.ok) << drop_oracle.error;

  std::FILE* source_file = std::fopen(source_path.c_str(), "rb");
  std::FILE* drop_file = std::fopen(drop_path.c_str(), "rb");
  ASSERT_TRUE(source_file && drop_file);
  PlanOutcome outcome;
  // The handles are opened here and closed after the call, whatever its outcome.
  plan_files(source_file, drop_file, c.drop_top, &drop_oracle, &outcome);
  std::fclose(source_file);
  std::fclose(drop_file);

  ASSERT_TRUE(outcome.ok) << outcome.error;
  const DropPlan& plan = outcome.plan;
  EXPECT_EQ(plan.imcu_width, c.imcu_width);
  EXPECT_EQ(plan.imcu_height, c.imcu_height);
  EXPECT_EQ(plan.offset_y_imcus, c.offset_y_imcus);
  EXPECT_EQ(plan.drop_cols, c.drop_cols);
  EXPECT_EQ(plan.drop_rows, c.drop_rows);
  EXPECT_TRUE(outcome.hooks_restored);
  EXPECT_TRUE(outcome.no_scan_data_read);
  EXPECT_TRUE(outcome.drop_arrays_match);
}

// The case's name becomes the test's suffix, so names must stay unique and use only letters,
// digits and underscores.
std::string plan_case_name(const ::testing::TestParamInfo<PlanCase>& param_info) { return param_info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, DropPlanning, ::testing::ValuesIn(plan_cases), plan_case_name);

}  // namespace
