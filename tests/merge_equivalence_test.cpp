// The merge job takes the short road: one pass that decodes and compares,
// and a collage that re-encodes the changed iMCU rows only, laying their
// quantized blocks straight into the source's coefficients. Its output with
// -optimize must be byte for byte the one of the straightforward road (the
// drop road, tests/support/drop_road.h), each step on its own with whole
// pictures: the source decoded to a BMP, compared with the retouched one,
// the whole retouched picture encoded into a drop, the drop laid over the
// source from row 0, written as one sequential scan with optimized tables.
// Without -optimize the output keeps the source's coding, which the
// straightforward road does not: its coefficients and quantization tables
// must be the road's, and a merge that replaced nothing gives the source.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "extras/stored_extras.h"
#include "jobs/job.h"
#include "jobs/merge_job.h"
#include "steps/jpeg_to_picture.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/drop_road.h"
#include "tests/support/test_support.h"
#include "tests/support/whole_picture_steps.h"

namespace {

using opened = OpenedFile;

// The straightforward road, step by step; the output's bytes, or the failing step's text.
Bytes straightforward_merge(const ScratchDir& dir, const std::string& source, const std::string& bmp,
                            const EncodeOptions& options)
{
  char text[step_error_text_size];
  int mcu_width = 0, mcu_height = 0;
  const std::string decoded = dir.file("s-decoded.bmp"), map = dir.file("s-map.bin"), drop = dir.file("s-drop.jpg"),
                    merged = dir.file("s-merged.jpg"), output = dir.file("s-output.jpg");
  EXPECT_EQ(decode_jpeg_to_picture(opened(source, "rb"), opened(decoded, "wb"), ProgressChannel{}, text, &mcu_width,
                                   &mcu_height, decoded_bmp),
            1)
    << text;
  // These two helpers own the handles they are given.
  const auto owned = [](const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); };
  const char* failure =
    compare_bmp_files(owned(decoded, "rb"), owned(bmp, "rb"), owned(map, "wb"), mcu_width, mcu_height);
  EXPECT_EQ(failure, nullptr) << failure;
  EXPECT_EQ(encode_whole_retouched_picture(owned(bmp, "rb"), owned(drop, "wb"), owned(source, "rb"), options, text), 1)
    << text;
  const LoadedMap loaded = load_map_file(source, map);
  EXPECT_EQ(collage_jpeg(opened(source, "rb"), opened(merged, "wb"), opened(drop, "rb"), loaded.map, 0,
                         ProgressChannel{}, text),
            1)
    << text;
  KeptPictures kept;
  EXPECT_EQ(carry_stored_extras(opened(source, "rb"), opened(merged, "rb"), {marked_cell_count(loaded.map) > 0, false},
                                opened(output, "wb"), text, &kept),
            1)
    << text;
  return read_bytes(output);
}

struct Source {
  const char* name;
  const char* options;
  const char* scan_script = nullptr;  // cjpeg -scans, when the source has a scan script of its own
};

const Source sources[] = {
  {"ycc420", "-sample 2x2"},
  {"ycc422", "-sample 2x1"},
  {"ycc444", "-sample 1x1"},
  {"ycc12", "-sample 1x2"},
  {"gray", "-grayscale"},
  {"gray_declaring_2x2", "-grayscale -sample 2x2"},
  {"luma_subsampled", "-sample 1x1,2x2,1x1"},
  {"progressive", "-progressive -sample 2x2"},
  {"restart", "-restart 1 -sample 2x1"},
  {"one_scan_per_component", "-sample 2x2", "0;\n1;\n2;\n"},
};

using Change = std::function<bool(int x, int y, int width, int height)>;

struct Retouch {
  const char* name;
  Change changed;
};

const Retouch retouches[] = {
  {"first_row", [](int x, int, int, int) { return x == 30; }},
  {"last_rows_partial_mcu", [](int x, int y, int w, int h) { return y >= h - 2 && x >= w - 5; }},
  {"first_pixel", [](int x, int y, int, int) { return x == 0 && y == 0; }},
  {"middle_block", [](int x, int y, int, int) { return x >= 20 && x < 41 && y >= 17 && y < 35; }},
  {"every_row", [](int x, int, int, int) { return x == 40; }},
  {"nothing", [](int, int, int, int) { return false; }},
};

struct Mode {
  const char* name;
  TintMode tint;
  bool quality100;
};

const Mode modes[] = {{"merge", tint_none, false},
                      {"merge100", tint_none, true},
                      {"invert", tint_invert, false},
                      {"blue_merge100", tint_blue, true}};

}  // namespace

TEST(MergeEquivalence, TheShortRoadGivesTheStraightforwardOutputByteForByte)
{
  ScratchDir dir;
  const JobTemporaryFolder temp(dir.file("tmp"));
  const std::string source = dir.file("source.jpg"), bmp = dir.file("retouched.bmp"), output = dir.file("output.jpg"),
                    road_output = dir.file("road.jpg");

  // 77x61 ends in partial MCUs; 72x56 too, and there the MCUs of a 2x2
  // component hold dummy blocks past its last column and row.
  for (const char* size : {"77x61!", "72x56!"})
    for (const Source& s : sources) {
      std::string options = std::string("-quality 80 ") + s.options;
      if (s.scan_script) {
        write_bytes(dir.file("scans.txt"), Bytes(s.scan_script, s.scan_script + std::strlen(s.scan_script)));
        options += " -scans " + shell_quote(dir.file("scans.txt"));
      }
      make_jpeg(source, "wizard:", std::string("-resize ") + size, options);
      const bool gray = std::string(s.options).find("grayscale") != std::string::npos;
      const ParsedBmp decoded = parse_bmp24(djpeg_bmp(source, gray));
      ASSERT_TRUE(decoded.ok);
      for (const Retouch& r : retouches) {
        ParsedBmp retouched = decoded;
        for (int y = 0; y < decoded.height; ++y)
          for (int x = 0; x < decoded.width; ++x)
            if (r.changed(x, y, decoded.width, decoded.height))
              retouched.rgb[(static_cast<std::size_t>(y) * decoded.width + x) * 3 + 1] ^= 0x6B;
        write_bytes(bmp, bmp24_from_rgb(decoded.width, decoded.height, retouched.rgb));
        for (const Mode& m : modes) {
          SCOPED_TRACE(std::string(size) + " / " + s.name + " / " + r.name + " / " + m.name);
          JobRequest request;
          request.source_jpeg_path = source;
          request.picture_path = bmp;
          request.output_jpeg_path = output;
          request.tint_mode = m.tint;
          request.quality100 = m.quality100;
          request.optimize = true;
          const JobOutcome optimized = run_merge_job(request, ProgressChannel{});
          ASSERT_EQ(optimized.success, 1) << optimized.text;
          const Bytes straightforward = straightforward_merge(dir, source, bmp, {m.tint, m.quality100});
          ASSERT_EQ(read_bytes(output), straightforward);

          request.optimize = false;
          const JobOutcome kept = run_merge_job(request, ProgressChannel{});
          ASSERT_EQ(kept.success, 1) << kept.text;
          if (kept.text.find("Nothing was replaced: every MCU") != std::string::npos) {
            ASSERT_EQ(read_bytes(output), read_bytes(source));
            continue;
          }
          write_bytes(road_output, straightforward);
          const InspectedJpeg road = inspect_jpeg(road_output), coded = inspect_jpeg(output);
          ASSERT_TRUE(road.ok && coded.ok) << road.error << coded.error;
          ASSERT_EQ(road.components.size(), coded.components.size());
          for (std::size_t c = 0; c < road.components.size(); ++c) {
            ASSERT_EQ(coded.components[c].quant, road.components[c].quant);
            ASSERT_EQ(coded.components[c].coefficients, road.components[c].coefficients);
          }
        }
      }
    }
}
