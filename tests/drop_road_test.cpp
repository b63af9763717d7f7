// The drop road's collage (tests/support/drop_road.h), the merge's oracle,
// against coefficient-level oracles: every block of the output is the
// source's or the drop's (compared after dequantizing with each file's own
// tables), jpegtran -drop for a fully marked map, the marker layout, the map
// size check and the failures.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "jobs/job.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/drop_road.h"
#include "tests/support/test_support.h"
#include "tests/support/whole_picture_steps.h"

namespace {

std::size_t open_descriptor_count() { return list_folder("/proc/self/fd").size(); }

struct CollageResult {
  int result = -1;
  std::string text;
};

// Runs the step on the files with a map of the source's grid holding the
// given cells; fewer bytes than the grid has cells make a map of a grid one
// row short (or of no cells), as a map of another picture would be. The step
// borrows the handles: they are all still open on return, whatever the
// outcome.
CollageResult run_collage(const std::string& source, const std::string& drop, Bytes map_bytes,
                          const std::string& output)
{
  DifferenceMap map = {map_grid_of_file(source), nullptr};
  if (map_bytes.size() < cell_count(map.grid))
    map.grid.rows = map.grid.columns ? JDIMENSION(map_bytes.size() / map.grid.columns) : 0;
  if (map.grid.rows > 0 && map.grid.columns > 0)
    map.cells = map_bytes.data();
  std::size_t before = open_descriptor_count();
  std::FILE* source_file = std::fopen(source.c_str(), "rb");
  std::FILE* output_file = std::fopen(output.c_str(), "wb");
  std::FILE* drop_file = std::fopen(drop.c_str(), "rb");
  EXPECT_TRUE(source_file && output_file && drop_file);
  char text[step_error_text_size];
  CollageResult result;
  result.result = collage_jpeg(source_file, output_file, drop_file, map, 0, ProgressChannel{}, text);
  result.text = text;
  EXPECT_EQ(open_descriptor_count(), before + 3) << "the step closed a handle it borrowed";
  EXPECT_EQ(std::fclose(source_file), 0);
  EXPECT_EQ(std::fclose(drop_file), 0);
  std::fclose(output_file);  // fails on a full disk, as the step did
  return result;
}

// The map's grid (cell = first component's factors x 8 pixels) and the
// splice's iMCU, from the source's header facts.
struct Geometry {
  int width = 0, height = 0;
  int cell_width = 0, cell_height = 0, map_columns = 0, map_rows = 0;
  int imcu_width = 0, imcu_height = 0;
  bool single = false;
  std::size_t map_size() const { return static_cast<std::size_t>(map_columns) * map_rows; }
};

Geometry geometry_of(const InspectedJpeg& jpeg)
{
  Geometry g;
  g.width = jpeg.width;
  g.height = jpeg.height;
  g.cell_width = jpeg.components[0].h_samp * 8;
  g.cell_height = jpeg.components[0].v_samp * 8;
  g.map_columns = (g.width + g.cell_width - 1) / g.cell_width;
  g.map_rows = (g.height + g.cell_height - 1) / g.cell_height;
  g.single = jpeg.components.size() == 1;
  int max_h = 1, max_v = 1;
  for (const InspectedComponent& c : jpeg.components) {
    max_h = std::max(max_h, c.h_samp);
    max_v = std::max(max_v, c.v_samp);
  }
  g.imcu_width = g.single ? 8 : max_h * 8;
  g.imcu_height = g.single ? 8 : max_v * 8;
  return g;
}

// A block is replaced when its iMCU's pixels overlap a marked map cell.
bool block_marked(const Geometry& g, const Bytes& map, const InspectedJpeg& source, int ci, int row, int column)
{
  int h = g.single ? 1 : source.components[static_cast<std::size_t>(ci)].h_samp;
  int v = g.single ? 1 : source.components[static_cast<std::size_t>(ci)].v_samp;
  int x0 = column / h * g.imcu_width, y0 = row / v * g.imcu_height;
  int x1 = std::min(x0 + g.imcu_width, g.width), y1 = std::min(y0 + g.imcu_height, g.height);
  for (int cy = 0; cy < g.map_rows; ++cy)
    for (int cx = 0; cx < g.map_columns; ++cx)
      if (map[static_cast<std::size_t>(cy) * g.map_columns + cx] != 0 && cx * g.cell_width < x1 &&
          (cx + 1) * g.cell_width > x0 && cy * g.cell_height < y1 && (cy + 1) * g.cell_height > y0)
        return true;
  return false;
}

using BlockPredicate = std::function<bool(int ci, int row, int column)>;

// Every output block must dequantize exactly like the block it came from:
// the drop's where replaced() holds, the source's elsewhere.
void expect_blocks(const InspectedJpeg& output, const InspectedJpeg& source, const InspectedJpeg& drop,
                   const BlockPredicate& replaced)
{
  ASSERT_TRUE(output.ok) << output.error;
  ASSERT_EQ(output.components.size(), source.components.size());
  for (std::size_t ci = 0; ci < output.components.size(); ++ci) {
    const InspectedComponent& out = output.components[ci];
    ASSERT_EQ(out.width_in_blocks, source.components[ci].width_in_blocks);
    ASSERT_EQ(out.height_in_blocks, source.components[ci].height_in_blocks);
    int wrong = 0;
    std::string first;
    for (int row = 0; row < out.height_in_blocks; ++row) {
      for (int column = 0; column < out.width_in_blocks; ++column) {
        bool from_drop = replaced(static_cast<int>(ci), row, column);
        const InspectedComponent& origin = from_drop ? drop.components[ci] : source.components[ci];
        const std::int16_t* expected = origin.block(row, column);
        const std::int16_t* actual = out.block(row, column);
        for (int k = 0; k < 64; ++k) {
          if (actual[k] * out.quant[static_cast<std::size_t>(k)] !=
              expected[k] * origin.quant[static_cast<std::size_t>(k)]) {
            if (wrong++ == 0)
              first = "component " + std::to_string(ci) + " block row " + std::to_string(row) + " column " +
                std::to_string(column) + (from_drop ? " (expected the drop's)" : " (expected the source's)");
            break;
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "first wrong block: " << first;
  }
}

void expect_same_coefficients(const InspectedJpeg& a, const InspectedJpeg& b)
{
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  ASSERT_EQ(a.components.size(), b.components.size());
  for (std::size_t ci = 0; ci < a.components.size(); ++ci)
    EXPECT_TRUE(a.components[ci].coefficients == b.components[ci].coefficients) << "component " << ci;
}

Bytes random_map(std::size_t size, unsigned seed)
{
  std::mt19937 random(seed);
  Bytes map(size);
  for (unsigned char& byte : map)
    byte = random() % 2 ? static_cast<unsigned char>(1 + random() % 255) : 0;
  return map;
}

class DropRoadTest : public ::testing::Test {
protected:
  ScratchDir scratch;
  std::string source = scratch.file("source.jpg");
  std::string drop = scratch.file("drop.jpg");
  std::string output = scratch.file("output.jpg");
  std::string map = scratch.file("map.bin");

  // Source from one picture, drop from another, same size and options.
  void make_pair(const std::string& size, const std::string& options)
  {
    make_jpeg(source, "logo:", "-resize " + size + "!", options);
    make_jpeg(drop, "wizard:", "-resize " + size + "!", options);
  }

  CollageResult collage(const Bytes& map_bytes) { return run_collage(source, drop, map_bytes, output); }
};

// --- Samplings and coding modes -------------------------------------------

struct SamplingCase {
  const char* name;
  const char* cjpeg_options;
};

const SamplingCase sampling_cases[] = {
  {"ycc420", "-quality 80 -sample 2x2"},
  {"ycc444", "-quality 80 -sample 1x1"},
  {"ycc422", "-quality 80 -sample 2x1"},
  {"gray", "-quality 80 -grayscale"},
  {"progressive", "-quality 80 -sample 2x2 -progressive"},
  {"restart_interval", "-quality 80 -sample 2x2 -restart 1"},
  {"arithmetic", "-quality 80 -sample 2x2 -arithmetic"},
  {"rgb", "-quality 80 -rgb"},
  // Map cells and iMCUs differ: a cell is the first component's factors.
  {"gray_declaring_2x2", "-quality 80 -grayscale -sample 2x2"},
  {"luma_subsampled", "-quality 80 -sample 1x1,2x2,1x1"},
  {"mixed_factors", "-quality 80 -sample 2x1,1x2,1x1"},
};

class DropRoadSampling : public DropRoadTest, public ::testing::WithParamInterface<SamplingCase> {};

TEST_P(DropRoadSampling, UnmarkedBlocksKeepTheSourceMarkedOnesTakeTheDrop)
{
  make_pair("100x75", GetParam().cjpeg_options);
  InspectedJpeg src = inspect_jpeg(source);
  InspectedJpeg drp = inspect_jpeg(drop);
  ASSERT_TRUE(src.ok && drp.ok);
  Geometry g = geometry_of(src);

  // Nothing marked: the source's coefficients and tables, written as a
  // plain sequential file.
  CollageResult run = collage(Bytes(g.map_size(), 0));
  ASSERT_EQ(run.result, 1) << run.text;
  InspectedJpeg out = inspect_jpeg(output);
  expect_blocks(out, src, drp, [](int, int, int) { return false; });
  expect_same_coefficients(out, src);
  EXPECT_FALSE(out.progressive);
  EXPECT_EQ(out.restart_interval, 0);
  for (std::size_t ci = 0; ci < out.components.size(); ++ci) {
    EXPECT_EQ(out.components[ci].quant, src.components[ci].quant);
    EXPECT_EQ(out.components[ci].h_samp, g.single ? 1 : src.components[ci].h_samp);
    EXPECT_EQ(out.components[ci].v_samp, g.single ? 1 : src.components[ci].v_samp);
  }

  // Everything marked: the drop's coefficients, as jpegtran drops them.
  run = collage(Bytes(g.map_size(), 1));
  ASSERT_EQ(run.result, 1) << run.text;
  out = inspect_jpeg(output);
  expect_same_coefficients(out, drp);
  std::string oracle = scratch.file("jpegtran.jpg");
  run_or_fail("jpegtran -optimize -copy all -drop +0+0 " + shell_quote(drop) + " " + shell_quote(source) + " > " +
              shell_quote(oracle));
  expect_same_coefficients(out, inspect_jpeg(oracle));

  // A mixed map: exactly the marked iMCUs are replaced, in every component.
  Bytes mixed = random_map(g.map_size(), 17);
  run = collage(mixed);
  ASSERT_EQ(run.result, 1) << run.text;
  expect_blocks(inspect_jpeg(output), src, drp,
                [&](int ci, int row, int column) { return block_marked(g, mixed, src, ci, row, column); });
}

std::string sampling_case_name(const ::testing::TestParamInfo<SamplingCase>& param_info)
{
  return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DropRoadSampling, ::testing::ValuesIn(sampling_cases), sampling_case_name);

// --- The splice, block by block -------------------------------------------

TEST_F(DropRoadTest, SecondImcuOfA32x16Image)
{
  make_pair("32x16", "-quality 80 -sample 2x2");
  CollageResult run = collage(Bytes{0, 7});
  ASSERT_EQ(run.result, 1) << run.text;
  // Luma: block columns 2 and 3 of rows 0 and 1; chroma: block column 1.
  expect_blocks(inspect_jpeg(output), inspect_jpeg(source), inspect_jpeg(drop),
                [](int ci, int, int column) { return ci == 0 ? column >= 2 : column == 1; });
}

// A picture that overhangs the right and the bottom edge of its iMCUs,
// whose first component is not the most sampled: map cells (8x8 pixels,
// the first component's blocks) are a quarter of an iMCU (16x16). Marking
// the first cell of a row and the last cell of the last row replaces the
// two iMCUs under them, in every component, and nothing else.
TEST_F(DropRoadTest, SparseCellsOfALumaSubsampledPictureOverhangingBothEdges)
{
  // The drop is the source's negative: every block differs, the corners too.
  make_jpeg(source, "logo:", "-resize 100x70!", "-quality 80 -sample 1x1,2x2,1x1");
  make_jpeg(drop, "logo:", "-resize 100x70! -negate", "-quality 80 -sample 1x1,2x2,1x1");
  const InspectedJpeg src = inspect_jpeg(source);
  const Geometry g = geometry_of(src);
  ASSERT_EQ(g.map_columns, 13);
  ASSERT_EQ(g.map_rows, 9);
  Bytes marked(g.map_size(), 0);
  marked[3 * 13 + 0] = 1;   // pixels 0-7 x 24-31: iMCU row 1, column 0
  marked[8 * 13 + 12] = 1;  // pixels 96-99 x 64-69: iMCU row 4, column 6, the partial corner
  const CollageResult run = collage(marked);
  ASSERT_EQ(run.result, 1) << run.text;
  expect_blocks(inspect_jpeg(output), src, inspect_jpeg(drop), [&](int ci, int row, int column) {
    const InspectedComponent& component = src.components[static_cast<std::size_t>(ci)];
    const int imcu_row = row / component.v_samp, imcu_column = column / component.h_samp;
    return (imcu_row == 1 && imcu_column == 0) || (imcu_row == 4 && imcu_column == 6);
  });
}

TEST_F(DropRoadTest, NarrowerDropLeavesThePartialRightImcuToTheSource)
{
  make_jpeg(source, "logo:", "-resize 100x75!", "-quality 80 -sample 2x2");
  make_jpeg(drop, "wizard:", "-resize 90x75!", "-quality 80 -sample 2x2");
  CollageResult run = collage(Bytes(35, 1));
  ASSERT_EQ(run.result, 1) << run.text;
  InspectedJpeg src = inspect_jpeg(source);
  // 90 pixels hold 5 whole iMCUs: luma block columns 0-9, chroma 0-4.
  expect_blocks(inspect_jpeg(output), src, inspect_jpeg(drop),
                [](int ci, int, int column) { return column < (ci == 0 ? 10 : 5); });
}

TEST_F(DropRoadTest, ComponentsTheDropLacksAreClearedOverTheRegion)
{
  make_jpeg(source, "logo:", "-resize 100x75!", "-quality 80 -sample 2x2");
  // One component with the source's luma sampling, so its blocks line up.
  make_jpeg(drop, "wizard:", "-resize 100x75!", "-quality 80 -grayscale -sample 2x2");
  InspectedJpeg src = inspect_jpeg(source);
  Geometry g = geometry_of(src);
  Bytes mixed = random_map(g.map_size(), 3);
  CollageResult run = collage(mixed);
  ASSERT_EQ(run.result, 1) << run.text;
  InspectedJpeg out = inspect_jpeg(output);
  InspectedJpeg drp = inspect_jpeg(drop);
  // Stand-in chroma for the drop: all zero.
  for (std::size_t ci = 1; ci < 3; ++ci) {
    InspectedComponent zero = src.components[ci];
    std::fill(zero.coefficients.begin(), zero.coefficients.end(), 0);
    drp.components.push_back(zero);
  }
  expect_blocks(out, src, drp,
                [&](int ci, int row, int column) { return ci > 0 || block_marked(g, mixed, src, ci, row, column); });
}

// A drop whose factors differ from the source's but keep their ratios has
// components of the same size in blocks, padded to other iMCU multiples:
// the splice takes its real blocks and never reads past its arrays.
TEST_F(DropRoadTest, DropsWithOtherFactorsOfTheSameRatiosSpliceTheirRealBlocks)
{
  struct Case {
    const char* name;
    const char* source_options;
    const char* drop_options;
  };
  const Case cases[] = {
    {"2x1 source, 4:4:4 drop", "-sample 2x1,2x1,2x1", "-sample 1x1"},
    {"1x2 source, 4:4:4 drop", "-sample 1x2,1x2,1x2", "-sample 1x1"},
    {"4:4:4 source, drop with doubled vertical factors", "-sample 1x1", "-sample 1x2,1x2,1x2"},
    {"2x1 luma source, grayscale drop", "-sample 2x1,1x1,1x1", "-grayscale"},
    {"grayscale source, three-component drop", "-grayscale", "-sample 2x1,2x1,2x1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_jpeg(source, "logo:", "-resize 33x20!", std::string("-quality 80 ") + c.source_options);
    make_jpeg(drop, "wizard:", "-resize 33x20!", std::string("-quality 80 ") + c.drop_options);
    const InspectedJpeg src = inspect_jpeg(source);
    InspectedJpeg drp = inspect_jpeg(drop);
    ASSERT_TRUE(src.ok && drp.ok);
    const CollageResult run = collage(Bytes(geometry_of(src).map_size(), 1));
    ASSERT_EQ(run.result, 1) << run.text;
    // Components the drop lacks are all zero over the region; those it has
    // beyond the source's are not used.
    drp.components.resize(std::min(drp.components.size(), src.components.size()));
    for (std::size_t ci = drp.components.size(); ci < src.components.size(); ++ci) {
      InspectedComponent zero = src.components[ci];
      std::fill(zero.coefficients.begin(), zero.coefficients.end(), 0);
      drp.components.push_back(zero);
    }
    expect_blocks(inspect_jpeg(output), src, drp, [](int, int, int) { return true; });
  }
}

// --- Requantization -------------------------------------------------------

TEST_F(DropRoadTest, QualityHundredDropKeepsTheSourceDequantizedValues)
{
  make_jpeg(source, "logo:", "-resize 100x75!", "-quality 75 -sample 2x2");
  make_jpeg(drop, "wizard:", "-resize 100x75!", "-quality 100 -sample 2x2");
  InspectedJpeg src = inspect_jpeg(source);
  InspectedJpeg drp = inspect_jpeg(drop);
  Geometry g = geometry_of(src);
  Bytes mixed = random_map(g.map_size(), 5);
  CollageResult run = collage(mixed);
  ASSERT_EQ(run.result, 1) << run.text;
  InspectedJpeg out = inspect_jpeg(output);
  for (const InspectedComponent& component : out.components)
    for (std::uint16_t entry : component.quant)
      ASSERT_EQ(entry, 1);
  expect_blocks(out, src, drp,
                [&](int ci, int row, int column) { return block_marked(g, mixed, src, ci, row, column); });
}

std::string table_text(const std::function<int(int k)>& entry)
{
  std::string text;
  for (int k = 0; k < 64; ++k)
    text += std::to_string(entry(k)) + (k % 8 == 7 ? "\n" : " ");
  return text;
}

TEST_F(DropRoadTest, DifferingEntriesGoToTheirCommonDivisor)
{
  // Source 12 everywhere; the drop has 8 at some entries of each table.
  // Chroma components share table 1, and each is rescaled on its own.
  std::string source_tables = scratch.file("source.qt");
  std::string drop_tables = scratch.file("drop.qt");
  auto twelve = [](int) { return 12; };
  write_bytes(source_tables, [&] {
    std::string t = table_text(twelve) + table_text(twelve);
    return Bytes(t.begin(), t.end());
  }());
  write_bytes(drop_tables, [&] {
    std::string t = table_text([](int k) { return k % 2 ? 12 : 8; }) + table_text([](int k) { return k % 3 ? 12 : 8; });
    return Bytes(t.begin(), t.end());
  }());
  make_jpeg(source, "logo:", "-resize 100x75!", "-quality 50 -sample 2x2 -qtables " + shell_quote(source_tables));
  make_jpeg(drop, "wizard:", "-resize 100x75!", "-quality 50 -sample 2x2 -qtables " + shell_quote(drop_tables));
  InspectedJpeg src = inspect_jpeg(source);
  InspectedJpeg drp = inspect_jpeg(drop);
  ASSERT_EQ(src.components[1].quant_tbl_no, src.components[2].quant_tbl_no);
  ASSERT_EQ(drp.components[0].quant[0], 8);
  ASSERT_EQ(src.components[0].quant[0], 12);

  Geometry g = geometry_of(src);
  Bytes mixed = random_map(g.map_size(), 9);
  CollageResult run = collage(mixed);
  ASSERT_EQ(run.result, 1) << run.text;
  InspectedJpeg out = inspect_jpeg(output);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(out.components[0].quant[static_cast<std::size_t>(k)], k % 2 ? 12 : 4) << k;
    EXPECT_EQ(out.components[2].quant[static_cast<std::size_t>(k)], k % 3 ? 12 : 4) << k;
  }
  expect_blocks(out, src, drp,
                [&](int ci, int row, int column) { return block_marked(g, mixed, src, ci, row, column); });
}

// --- The map's size -------------------------------------------------------

struct MapSizeCase {
  const char* name;
  const char* cjpeg_options;
  std::size_t cells;  // of a 100x75 picture
};

const MapSizeCase map_size_cases[] = {
  {"ycc420", "-sample 2x2", 7 * 5},
  {"luma_subsampled", "-sample 1x1,2x2,1x1", 13 * 10},
  {"gray_declaring_2x2", "-grayscale -sample 2x2", 7 * 5},
};

class DropRoadMapSize : public DropRoadTest, public ::testing::WithParamInterface<MapSizeCase> {};

TEST_P(DropRoadMapSize, AMapOfAnotherGridIsRefused)
{
  make_pair("100x75", GetParam().cjpeg_options);
  std::size_t cells = GetParam().cells;
  for (std::size_t size : {std::size_t{0}, cells - 1}) {
    CollageResult run = collage(Bytes(size, 1));
    EXPECT_EQ(run.result, 0) << size;
    EXPECT_EQ(run.text, "Illegal differential map") << size;
    EXPECT_TRUE(read_bytes(output).empty()) << "nothing is written before the map is checked";
  }
  CollageResult run = collage(Bytes(cells, 0));
  ASSERT_EQ(run.result, 1) << run.text;
  expect_same_coefficients(inspect_jpeg(output), inspect_jpeg(source));
  run = collage(Bytes(cells, 1));
  ASSERT_EQ(run.result, 1) << run.text;
  expect_same_coefficients(inspect_jpeg(output), inspect_jpeg(drop));
}

std::string map_size_case_name(const ::testing::TestParamInfo<MapSizeCase>& param_info)
{
  return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DropRoadMapSize, ::testing::ValuesIn(map_size_cases), map_size_case_name);

// --- Markers --------------------------------------------------------------

const std::string exif_data("Exif\0\0MM\0*\0\0\0\x08\0\0", 16);
const std::string comment_data = "retouched by hand";
const std::string jfxx_data("JFXX\0\x13thumbnail", 15);

struct MarkerCase {
  const char* name;
  const char* cjpeg_options;
  int insert_at;                   // bytes kept from the cjpeg file before the inserted segments;
                                   // -1: before its second scan
  std::vector<Bytes> inserted;     // segments inserted there
  std::vector<int> expected_head;  // the output's markers before its first DQT
  bool library_header_first;       // the first output marker is the library's JFIF/Adobe
};

std::vector<MarkerCase> marker_cases()
{
  // cjpeg writes SOI then a JFIF APP0 of 16 data bytes (20 bytes in all), or
  // SOI then an Adobe APP14 of 12 data bytes (18 bytes in all) for RGB.
  return {
    {"jfif_exif_comment",
     "-sample 2x2",
     20,
     {marker_segment(0xE1, exif_data), marker_segment(0xFE, comment_data)},
     {0xD8, 0xE0, 0xE1, 0xFE},
     true},
    {"exif_before_jfif", "-sample 2x2", 2, {marker_segment(0xE1, exif_data)}, {0xD8, 0xE1, 0xE0}, false},
    {"jfif_extension_kept", "-sample 2x2", 20, {marker_segment(0xE0, jfxx_data)}, {0xD8, 0xE0, 0xE0}, true},
    {"adobe_rgb_comment", "-rgb", 18, {marker_segment(0xFE, comment_data)}, {0xD8, 0xEE, 0xFE}, true},
    // Bytes that are no marker between two segments (a writer's padding):
    // the library passes over them, and so does the copy.
    {"padding_between_segments",
     "-sample 2x2",
     20,
     {marker_segment(0xE1, exif_data), Bytes{0, 0, 0, 0x55}, marker_segment(0xFE, comment_data)},
     {0xD8, 0xE0, 0xE1, 0xFE},
     true},
    // A segment between the scans of a progressive source goes with the others.
    {"comment_between_scans",
     "-sample 2x2 -progressive",
     -1,
     {marker_segment(0xFE, comment_data)},
     {0xD8, 0xE0, 0xFE},
     true},
  };
}

class DropRoadMarkers : public DropRoadTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(DropRoadMarkers, SourceMarkersFollowTheLibraryHeaderInFileOrder)
{
  const MarkerCase& c = GetParam();
  make_pair("48x32", c.cjpeg_options);
  Bytes bytes = read_bytes(source);
  long insert_at = c.insert_at;
  if (insert_at < 0) {
    const unsigned char scan[] = {0xFF, 0xDA};
    const auto first = std::search(bytes.begin(), bytes.end(), std::begin(scan), std::end(scan));
    const auto second = std::search(first + 2, bytes.end(), std::begin(scan), std::end(scan));
    ASSERT_NE(second, bytes.end());
    insert_at = second - bytes.begin();
  }
  Bytes spliced(bytes.begin(), bytes.begin() + insert_at);
  for (const Bytes& inserted : c.inserted)
    spliced.insert(spliced.end(), inserted.begin(), inserted.end());
  spliced.insert(spliced.end(), bytes.begin() + insert_at, bytes.end());
  write_bytes(source, spliced);
  InspectedJpeg src = inspect_jpeg(source);
  ASSERT_TRUE(src.ok) << src.error;

  CollageResult run = collage(Bytes(geometry_of(src).map_size(), 0));
  ASSERT_EQ(run.result, 1) << run.text;
  std::vector<int> sequence = marker_sequence(output);
  std::vector<int> head(sequence.begin(), std::find(sequence.begin(), sequence.end(), 0xDB));
  EXPECT_EQ(head, c.expected_head);

  // The saved markers of the output are the source's, less the one the
  // library wrote itself, in the source's order.
  InspectedJpeg out = inspect_jpeg(output);
  auto expected = src.markers;
  if (c.library_header_first)
    expected.erase(expected.begin());
  auto actual = out.markers;
  if (c.library_header_first)
    actual.erase(actual.begin());
  EXPECT_EQ(actual, expected);
  expect_same_coefficients(out, src);
}

std::string marker_case_name(const ::testing::TestParamInfo<MarkerCase>& param_info) { return param_info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, DropRoadMarkers, ::testing::ValuesIn(marker_cases()), marker_case_name);

// --- Failures -------------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* drop_size;
  const char* drop_options;
  const char* damaged;  // "source" or "drop": replaced by these bytes
  const char* damage;
  bool output_to_full_disk;
  const char* message;
};

const FailureCase failure_cases[] = {
  {"drop_444_on_420", "100x75", "-sample 1x1", nullptr, nullptr, false,
   "Component index 1: mismatching sampling ratio 1:1, 1:2, h"},
  {"drop_taller_not_wider", "100x90", "-sample 2x2", nullptr, nullptr, false, "Invalid crop request"},
  {"drop_wider_and_shorter", "120x60", "-sample 2x2", nullptr, nullptr, false, "Bogus virtual array access"},
  {"damaged_drop", "100x75", "-sample 2x2", "drop", "garbage", false, "Not a JPEG file: starts with 0x67 0x61"},
  {"empty_drop", "100x75", "-sample 2x2", "drop", "", false, "Empty input file"},
  {"damaged_source", "100x75", "-sample 2x2", "source", "not a picture", false,
   "Not a JPEG file: starts with 0x6e 0x6f"},
  {"disk_full", "100x75", "-sample 2x2", nullptr, nullptr, true, "Output file write error --- out of disk space?"},
};

class DropRoadFailure : public DropRoadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DropRoadFailure, EndsWithTheMessageAndTheHandlesStillOpen)
{
  const FailureCase& c = GetParam();
  make_jpeg(source, "logo:", "-resize 100x75!", "-sample 2x2");
  make_jpeg(drop, "wizard:", std::string("-resize ") + c.drop_size + "!", c.drop_options);
  if (c.damaged) {
    std::string damage = c.damage;
    write_bytes(std::string(c.damaged) == "source" ? source : drop, Bytes(damage.begin(), damage.end()));
  }
  Bytes marks(35, 1);
  CollageResult run = c.output_to_full_disk ? run_collage(source, drop, marks, "/dev/full") : collage(marks);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.text, c.message);
  if (!c.output_to_full_disk) {
    EXPECT_EQ(std::remove(output.c_str()), 0) << "the caller can remove the partial output";
  }
}

std::string failure_case_name(const ::testing::TestParamInfo<FailureCase>& param_info) { return param_info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, DropRoadFailure, ::testing::ValuesIn(failure_cases), failure_case_name);

TEST_F(DropRoadTest, StepsInARowAfterAFailureStartClean)
{
  make_pair("100x75", "-sample 2x2");
  CollageResult run = collage(Bytes(34, 1));
  ASSERT_EQ(run.result, 0);
  run = collage(Bytes(35, 1));
  ASSERT_EQ(run.result, 1) << run.text;
  EXPECT_EQ(run.text, "");
  expect_same_coefficients(inspect_jpeg(output), inspect_jpeg(drop));
}

}  // namespace
