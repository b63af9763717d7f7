// The tolerant comparison: merges of retouches made the ways users make
// them (Kestrin's decode, other decoders, JPEG re-saves), judged by the
// output's coefficients against the source's, and the rule's switch and
// forcing switches; then the rule itself on a map of made-up features.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/job_texts.h"
#include "steps/tolerant_comparison.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/test_support.h"

namespace {

struct Picture {
  const char* name;
  const char* convert_source;
  const char* convert_options;
  const char* sampling;  // cjpeg -sample, for the source and its re-saves
  int quality;
  // A drawing's hard colour edges make another decoder's or a re-save's
  // differences there as large as an edit's: only its edits are checked.
  bool drawing;
};

// Granite's last MCU row is half outside the picture (232 rows), and the
// encoder repeats its edge row there.
const Picture pictures[] = {
  {"rose", "rose:", "-resize 320x240!", "2x2", 90, false},
  {"logo", "logo:", "-resize 320x240!", "2x2", 85, true},
  {"wizard_444", "wizard:", "-resize 240x320!", "1x1", 90, false},
  {"plasma", "-size 80x60 -seed 7 plasma:fractal",
   "-filter triangle -resize 320x240! -seed 7 -attenuate 0.4 +noise Gaussian", "2x2", 90, false},
  {"granite", "-size 320x232 tile:granite:", "", "2x2", 95, false},
};

// An edit, drawn with ImageMagick on a BMP.
struct Edit {
  const char* name;
  const char* draw;  // convert's options
};

const Edit edits[] = {
  {"rectangle", "-fill 'rgb(220,40,160)' -draw 'rectangle 90,75 141,116'"},
  {"text", "-fill 'rgb(250,250,40)' -stroke black -pointsize 22 -draw \"text 30,200 'Kestrin'\""},
  {"pixel", ""},  // one pixel moved by 40 levels, below
};

constexpr int pixel_x = 171, pixel_y = 133, pixel_change = 40;

// How the retouched picture reaches the merge: from which decode, and
// whether it was saved as a JPEG on the way. Replaced untouched MCUs are
// allowed as a share of all MCUs, the share the rule keeps to.
struct Workflow {
  const char* name;
  const char* djpeg_options;  // null: Kestrin's own decode
  int resave_quality;         // 0: none
  double untouched_replaced_share;
};

const Workflow workflows[] = {
  {"exact", nullptr, 0, 0},
  {"djpeg_float", "-dct float", 0, 0},
  {"djpeg_fast", "-dct fast", 0, 0.01},
  {"djpeg_nosmooth", "-nosmooth", 0, 0},
  {"resave_q95", nullptr, 95, 0},
  {"resave_q90", nullptr, 90, 0},
};

std::string kestrin_command(const std::string& arguments) { return shell_quote(kestrin_binary()) + " " + arguments; }

ParsedBmp read_bmp(const std::string& path)
{
  ParsedBmp bmp = parse_bmp24(read_bytes(path));
  EXPECT_TRUE(bmp.ok) << path;
  return bmp;
}

// The edit applied to the BMP at `in`, written as a 24-bit BMP at `out`.
void apply_edit(const Edit& edit, const std::string& in, const std::string& out)
{
  if (*edit.draw) {
    run_or_fail("convert " + shell_quote(in) + " " + edit.draw + " -type TrueColor BMP3:" + shell_quote(out));
    return;
  }
  ParsedBmp bmp = read_bmp(in);
  unsigned char* pixel = &bmp.rgb[(std::size_t(pixel_y) * bmp.width + pixel_x) * 3];
  // Every channel the same way, so that the luma moves by as much.
  const bool up = std::max({pixel[0], pixel[1], pixel[2]}) <= 255 - pixel_change;
  for (int channel = 0; channel < 3; ++channel)
    pixel[channel] = static_cast<unsigned char>(up ? pixel[channel] + pixel_change : pixel[channel] - pixel_change);
  write_bytes(out, bmp24_from_rgb(bmp.width, bmp.height, bmp.rgb));
}

// The largest change of a channel in each MCU between two pictures.
std::vector<int> largest_change_per_mcu(const ParsedBmp& before, const ParsedBmp& after, const ChangedMcus& grid)
{
  std::vector<int> largest(std::size_t(grid.columns) * grid.rows, 0);
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x)
      for (int channel = 0; channel < 3; ++channel) {
        const std::size_t at = (std::size_t(y) * before.width + x) * 3 + channel;
        int& cell = largest[std::size_t(y / grid.mcu_height) * grid.columns + x / grid.mcu_width];
        cell = std::max(cell, std::abs(int(after.rgb[at]) - int(before.rgb[at])));
      }
  return largest;
}

// Whether an MCU lies within two MCUs (either way, diagonally too) of one
// the edit touched.
bool near_edit(const std::vector<int>& change, const ChangedMcus& grid, int row, int column)
{
  for (int r = std::max(0, row - 2); r <= std::min(grid.rows - 1, row + 2); ++r)
    for (int c = std::max(0, column - 2); c <= std::min(grid.columns - 1, column + 2); ++c)
      if (change[std::size_t(r) * grid.columns + c] > 0)
        return true;
  return false;
}

// The retouched picture of a workflow, from the source.
void make_retouched(const ScratchDir& dir, const std::string& source, const Picture& picture, const Workflow& flow,
                    const Edit& edit, const std::string& retouched)
{
  const std::string decoded = dir.file("decoded.bmp");
  if (flow.djpeg_options)
    run_or_fail("djpeg -bmp " + std::string(flow.djpeg_options) + " " + shell_quote(source) + " > " +
                shell_quote(decoded));
  else
    run_or_fail(kestrin_command("-decode " + shell_quote(source) + " " + shell_quote(decoded)) + " > /dev/null");
  if (!flow.resave_quality) {
    apply_edit(edit, decoded, retouched);
    return;
  }
  const std::string edited = dir.file("edited.bmp"), saved = dir.file("saved.jpg");
  apply_edit(edit, decoded, edited);
  run_or_fail("cjpeg -quality " + std::to_string(flow.resave_quality) + " -sample " + picture.sampling + " " +
              shell_quote(edited) + " > " + shell_quote(saved));
  run_or_fail("djpeg -bmp " + shell_quote(saved) + " > " + shell_quote(retouched));
}

CommandResult merge(const std::string& rule, const std::string& source, const std::string& retouched,
                    const std::string& output)
{
  return run_command(kestrin_command("-merge " + rule + " " + shell_quote(source) + " " + shell_quote(retouched) + " " +
                                     shell_quote(output)));
}

}  // namespace

// Every MCU an edit moved by 24 levels or more is replaced; the untouched
// ones away from the edits keep the source's coefficients (another decoder's
// or a re-save's noise is not taken for an edit); and a retouch of Kestrin's
// decode merges exactly as -exact merges it.
TEST(TolerantComparison, EachWorkflowReplacesTheEditsAndKeepsTheRest)
{
  ScratchDir dir;
  const JobTemporaryFolder temp(dir.file("tmp"));
  const std::string source = dir.file("source.jpg"), retouched = dir.file("retouched.bmp");
  const std::string output = dir.file("output.jpg"), exact_output = dir.file("exact.jpg");
  const std::string original = dir.file("original.bmp"), intended = dir.file("intended.bmp");
  for (const Picture& picture : pictures) {
    make_jpeg(source, picture.convert_source, picture.convert_options,
              "-quality " + std::to_string(picture.quality) + " -sample " + picture.sampling);
    const InspectedJpeg source_coefficients = inspect_jpeg(source);
    run_or_fail("djpeg -bmp " + shell_quote(source) + " > " + shell_quote(original));
    for (const Edit& edit : edits) {
      apply_edit(edit, original, intended);
      for (const Workflow& flow : workflows) {
        SCOPED_TRACE(std::string(picture.name) + " / " + edit.name + " / " + flow.name);
        make_retouched(dir, source, picture, flow, edit, retouched);
        const CommandResult merged = merge("", source, retouched, output);
        ASSERT_EQ(merged.exit_status, 0) << merged.output;
        EXPECT_EQ(merged.output.rfind("\nOK\n", 0), 0u) << merged.output;
        const ChangedMcus replaced = changed_mcus(source_coefficients, inspect_jpeg(output));
        ASSERT_FALSE(replaced.changed.empty());
        const std::vector<int> change = largest_change_per_mcu(read_bmp(original), read_bmp(intended), replaced);
        int missed = 0, untouched_replaced = 0;
        for (int row = 0; row < replaced.rows; ++row)
          for (int column = 0; column < replaced.columns; ++column) {
            const int edited = change[std::size_t(row) * replaced.columns + column];
            missed += edited >= 24 && !replaced.at(row, column);
            untouched_replaced += !near_edit(change, replaced, row, column) && replaced.at(row, column);
          }
        EXPECT_EQ(missed, 0) << "MCUs an edit moved by 24 levels or more, kept";
        if (!picture.drawing) {
          EXPECT_LE(untouched_replaced, flow.untouched_replaced_share * double(replaced.changed.size()))
            << "untouched MCUs replaced";
        }
        if (!flow.djpeg_options && !flow.resave_quality) {
          const CommandResult exact = merge("-exact", source, retouched, exact_output);
          ASSERT_EQ(exact.exit_status, 0) << exact.output;
          EXPECT_EQ(merged.output, exact.output);
          EXPECT_EQ(read_bytes(output), read_bytes(exact_output)) << "an exact retouch merges as -exact merges it";
        }
      }
    }
  }
}

// -exact replaces every MCU holding a changed pixel, whatever made the
// change; -tolerant forced on a retouch of Kestrin's decode keeps what it
// takes for noise (a pixel moved by 12 levels) and says so, while the
// automatic choice keeps every change there.
TEST(TolerantComparison, TheSwitchesForceEitherRule)
{
  ScratchDir dir;
  const JobTemporaryFolder temp(dir.file("tmp"));
  const std::string source = dir.file("source.jpg"), decoded = dir.file("decoded.bmp");
  const std::string retouched = dir.file("retouched.bmp"), output = dir.file("output.jpg");
  make_jpeg(source, "rose:", "-resize 320x240!", "-quality 90 -sample 2x2");
  const InspectedJpeg source_coefficients = inspect_jpeg(source);

  // A re-save of the whole picture: -exact replaces exactly the MCUs whose
  // pixels differ from the source's decode.
  run_or_fail("djpeg -bmp " + shell_quote(source) + " | cjpeg -quality 80 -sample 2x2 | djpeg -bmp > " +
              shell_quote(retouched));
  run_or_fail("djpeg -bmp " + shell_quote(source) + " > " + shell_quote(decoded));
  CommandResult merged = merge("-exact", source, retouched, output);
  ASSERT_EQ(merged.exit_status, 0) << merged.output;
  EXPECT_EQ(merged.output.find(messages::tolerant_comparison_used), std::string::npos);
  ChangedMcus replaced = changed_mcus(source_coefficients, inspect_jpeg(output));
  ASSERT_FALSE(replaced.changed.empty());
  std::vector<int> change = largest_change_per_mcu(read_bmp(decoded), read_bmp(retouched), replaced);
  for (std::size_t i = 0; i < change.size(); ++i)
    EXPECT_EQ(replaced.changed[i], change[i] > 0) << "MCU " << i;

  // Kestrin's decode with one pixel moved by 12 levels (below what the
  // tolerant rule takes for an edit, but enough to change its MCU's
  // coefficients) and a rectangle.
  ParsedBmp picture = read_bmp(decoded);
  unsigned char* pixel = &picture.rgb[(std::size_t(40) * picture.width + 40) * 3];
  const bool up = std::max({pixel[0], pixel[1], pixel[2]}) < 128;
  for (int channel = 0; channel < 3; ++channel)
    pixel[channel] = static_cast<unsigned char>(up ? pixel[channel] + 12 : pixel[channel] - 12);
  write_bytes(dir.file("pixel.bmp"), bmp24_from_rgb(picture.width, picture.height, picture.rgb));
  apply_edit(edits[0], dir.file("pixel.bmp"), retouched);
  const int pixel_mcu = 40 / 16 * replaced.columns + 40 / 16;
  merged = merge("", source, retouched, output);
  ASSERT_EQ(merged.exit_status, 0) << merged.output;
  EXPECT_EQ(merged.output.find(messages::tolerant_comparison_used), std::string::npos);
  EXPECT_TRUE(changed_mcus(source_coefficients, inspect_jpeg(output)).changed[pixel_mcu]) << merged.output;

  merged = merge("-tolerant", source, retouched, output);
  ASSERT_EQ(merged.exit_status, 0) << merged.output;
  const std::string said = "\nOK\n";
  ASSERT_EQ(merged.output.rfind(said, 0), 0u) << merged.output;
  const std::size_t count_line_end = merged.output.find('\n', said.size());
  EXPECT_EQ(merged.output.substr(count_line_end + 1, std::string(messages::tolerant_comparison_used).size()),
            messages::tolerant_comparison_used)
    << "the line after the count";
  replaced = changed_mcus(source_coefficients, inspect_jpeg(output));
  EXPECT_FALSE(replaced.changed[pixel_mcu]) << "a pixel moved by 12 levels is taken for noise";
  change = largest_change_per_mcu(read_bmp(decoded), read_bmp(retouched), replaced);
  for (std::size_t i = 0; i < change.size(); ++i)
    if (change[i] >= 24) {
      EXPECT_TRUE(replaced.changed[i]) << "MCU " << i;
    }
}

namespace {

// A map of 20x20 cells, every one changed by noise, and the features given.
// A cell's features, its coefficient change in the luma's blocks, and the
// source's sharpest colour step there.
McuFeatures cell(float coefficients, float luma, float chroma, float edge, float colour_edge = 0)
{
  return {coefficients, luma, chroma, edge, coefficients, colour_edge};
}

struct MadeUpMap {
  std::vector<unsigned char> cells = std::vector<unsigned char>(400, 1);
  std::vector<McuFeatures> features = std::vector<McuFeatures>(400, cell(0.5f, 2, 1, 0));
  std::vector<float> scratch = std::vector<float>(400);
  DifferenceMap map() { return {{16, 16, 20, 20}, cells.data()}; }
  McuFeatures& at(int row, int column) { return features[std::size_t(row) * 20 + column]; }
  bool marked(int row, int column) const { return cells[std::size_t(row) * 20 + column] != 0; }
};

}  // namespace

// A strong cell is replaced with the weak cells within two of it; weak cells
// farther away and noise are not; a map whose changes all lie near strong
// cells, or whose cells mostly did not change, keeps the exact rule unless
// the tolerant one is forced.
TEST(TolerantComparison, TheRuleTakesStrongCellsAndTheWeakOnesNearThem)
{
  MadeUpMap noisy;
  noisy.at(10, 10) = cell(5, 40, 0, 0);    // strong
  noisy.at(12, 12) = cell(0.5f, 9, 0, 0);  // weak, two away
  noisy.at(10, 13) = cell(0.5f, 9, 0, 0);  // weak, three away
  noisy.at(3, 3) = cell(0.5f, 9, 0, 0);    // weak, alone
  DifferenceMap map = noisy.map();
  EXPECT_TRUE(apply_comparison_rule(map, noisy.features.data(), noisy.scratch.data(), ComparisonRule::automatic));
  EXPECT_TRUE(noisy.marked(10, 10));
  EXPECT_TRUE(noisy.marked(12, 12));
  EXPECT_FALSE(noisy.marked(10, 13));
  EXPECT_FALSE(noisy.marked(3, 3));
  EXPECT_FALSE(noisy.marked(10, 11)) << "noise next to a strong cell";

  MadeUpMap exact;
  std::fill(exact.cells.begin(), exact.cells.end(), 0);
  std::fill(exact.features.begin(), exact.features.end(), cell(0, 0, 0, 0));
  for (int row = 5; row < 8; ++row)
    for (int column = 5; column < 8; ++column) {
      exact.cells[std::size_t(row) * 20 + column] = 1;
      exact.at(row, column) = cell(0.5f, 3, 0, 0);  // a light tint, but for its middle
    }
  exact.at(6, 6) = cell(4, 30, 0, 0);
  exact.cells[std::size_t(15) * 20 + 15] = 1;  // one changed cell far away: a quarter of a percent
  exact.at(15, 15) = cell(0.1f, 1, 0, 0);
  const std::vector<unsigned char> before = exact.cells;
  map = exact.map();
  EXPECT_FALSE(apply_comparison_rule(map, exact.features.data(), exact.scratch.data(), ComparisonRule::automatic));
  EXPECT_EQ(exact.cells, before);
  EXPECT_FALSE(apply_comparison_rule(map, exact.features.data(), exact.scratch.data(), ComparisonRule::exact));
  EXPECT_EQ(exact.cells, before);
  EXPECT_TRUE(apply_comparison_rule(map, exact.features.data(), exact.scratch.data(), ComparisonRule::tolerant));
  EXPECT_TRUE(exact.marked(6, 6));
  EXPECT_FALSE(exact.marked(5, 5));
  EXPECT_FALSE(exact.marked(15, 15));

  // Light edits alone, none of them clear, over a tenth of the picture: a
  // retouch of Kestrin's decode, since most cells did not change at all.
  MadeUpMap light;
  std::fill(light.cells.begin(), light.cells.end(), 0);
  std::fill(light.features.begin(), light.features.end(), cell(0, 0, 0, 0));
  for (int column = 0; column < 20; column += 2)
    for (int row : {2, 9, 16, 18}) {
      light.cells[std::size_t(row) * 20 + column] = 1;
      light.at(row, column) = cell(0.5f, 9, 6, 0);
    }
  const std::vector<unsigned char> light_before = light.cells;
  map = light.map();
  EXPECT_FALSE(apply_comparison_rule(map, light.features.data(), light.scratch.data(), ComparisonRule::automatic));
  EXPECT_EQ(light.cells, light_before);

  // Faint changes over a third of the picture, as another decoder makes
  // them where the picture is not flat, and one clear edit: tolerant.
  MadeUpMap faint;
  for (std::size_t i = 0; i < faint.cells.size(); ++i)
    faint.cells[i] = i % 3 == 0;
  faint.at(9, 9) = cell(5, 40, 0, 0);
  faint.cells[std::size_t(9) * 20 + 9] = 1;
  map = faint.map();
  EXPECT_TRUE(apply_comparison_rule(map, faint.features.data(), faint.scratch.data(), ComparisonRule::automatic));
  EXPECT_TRUE(faint.marked(9, 9));
  EXPECT_FALSE(faint.marked(0, 0)) << "a faint change far from the edit";
}

// Beside a clear edit, a cell that changes more than most joins it (the
// border of an edit that covers a row of its pixels), though not
// diagonally; a light tint's soft edge (3 levels of chroma) near it counts;
// and a change of coefficients that another decoder or a save makes at a
// hard edge of the source, or of colour at a hard colour edge, is not an
// edit, while the same change where the source is soft is. A save that
// halves a sharp colour moves the colour blocks' coefficients by many steps
// there and the luma hardly: at a colour edge, no edit either.
TEST(TolerantComparison, BordersAndSoftEdgesCountAndHardEdgesAllowMore)
{
  MadeUpMap noisy;
  noisy.at(10, 10) = cell(5, 40, 0, 0);         // strong
  noisy.at(10, 11) = cell(1.6f, 2, 1, 0);       // beside it, above most cells
  noisy.at(11, 9) = cell(1.6f, 2, 1, 0);        // diagonal to it
  noisy.at(8, 8) = cell(0.5f, 2, 3.5f, 0);      // a tint's soft edge, two away
  noisy.at(3, 15) = cell(5, 2, 1, 120);         // at an edge of 120 levels of the source
  noisy.at(16, 4) = cell(5, 2, 1, 30);          // at an edge of 30 levels
  noisy.at(3, 5) = cell(0.5f, 2, 20, 120, 45);  // a colour change at a colour edge of 45 levels
  noisy.at(16, 16) = cell(0.5f, 2, 20, 30);     // the same where the colour is soft
  noisy.at(6, 19) = cell(0.5f, 2, 20, 120);     // the same along an edge of luma alone
  noisy.at(0, 10) = {8, 4, 20, 60, 0.6f, 50};   // colour blocks moved by 8 steps at a colour edge of 50
  noisy.at(19, 10) = {8, 4, 20, 60, 0.6f, 10};  // the same where the colour is soft
  DifferenceMap map = noisy.map();
  EXPECT_TRUE(apply_comparison_rule(map, noisy.features.data(), noisy.scratch.data(), ComparisonRule::tolerant));
  EXPECT_TRUE(noisy.marked(10, 10));
  EXPECT_TRUE(noisy.marked(10, 11)) << "an edit's border";
  EXPECT_FALSE(noisy.marked(11, 9)) << "a diagonal neighbour is no border";
  EXPECT_TRUE(noisy.marked(8, 8)) << "a tint's soft edge";
  EXPECT_FALSE(noisy.marked(3, 15)) << "noise at a hard edge";
  EXPECT_TRUE(noisy.marked(16, 4)) << "an edit where the source is soft";
  EXPECT_FALSE(noisy.marked(3, 5)) << "colour noise at a hard colour edge";
  EXPECT_TRUE(noisy.marked(16, 16)) << "a colour edit where the source is soft";
  EXPECT_TRUE(noisy.marked(6, 19)) << "a colour edit where the colour is soft";
  EXPECT_FALSE(noisy.marked(0, 10)) << "a save's colour blocks at a hard colour edge";
  EXPECT_TRUE(noisy.marked(19, 10)) << "colour blocks edited where the colour is soft";
  EXPECT_EQ(marked_cell_count(map), 7u);
}

// The picture's noise is measured over the cells that changed: a drawing
// re-saved changes its edges alone, and their largest changes are noise
// however few cells changed in all. A cell changed by more than 48 levels
// is an edit, and is left out of the measure: an edit filling many of the
// changed cells is still taken. Where little else changed, a coefficient
// moved by 1.9 steps is an edit, while another IDCT's rounding (a block
// moved by a level, 1.33 steps) is not.
TEST(TolerantComparison, TheNoiseIsMeasuredOverTheChangedCells)
{
  MadeUpMap drawing;
  std::fill(drawing.cells.begin(), drawing.cells.end(), 0);
  std::fill(drawing.features.begin(), drawing.features.end(), cell(0, 0, 0, 0));
  for (int row = 0; row < 20; row += 2)  // the edges: 160 cells of 400, 20 of them noisier
    for (int column = 0; column < 16; ++column) {
      drawing.cells[std::size_t(row) * 20 + column] = 1;
      drawing.at(row, column) = column % 8 == 0 ? cell(2.5f, 6, 5, 0) : cell(1, 3, 2, 0);
    }
  drawing.cells[std::size_t(15) * 20 + 18] = 1;
  drawing.at(15, 18) = cell(8, 40, 10, 0);  // an edit
  DifferenceMap map = drawing.map();
  EXPECT_TRUE(apply_comparison_rule(map, drawing.features.data(), drawing.scratch.data(), ComparisonRule::tolerant));
  EXPECT_TRUE(drawing.marked(15, 18));
  EXPECT_EQ(marked_cell_count(map), 1u) << "the edges' noise taken for edits";

  MadeUpMap filled;
  std::fill(filled.cells.begin(), filled.cells.end(), 0);
  std::fill(filled.features.begin(), filled.features.end(), cell(0, 0, 0, 0));
  for (int column = 0; column < 20; column += 2) {  // another decoder's rounding, along a row
    filled.cells[std::size_t(1) * 20 + column] = 1;
    filled.at(1, column) = cell(1.33f, 1, 1, 0);
  }
  for (int row = 3; row < 9; ++row)  // a coloured rectangle: 36 cells
    for (int column = 3; column < 9; ++column) {
      filled.cells[std::size_t(row) * 20 + column] = 1;
      filled.at(row, column) = cell(10, 10, 60, 0);
    }
  filled.cells[std::size_t(15) * 20 + 15] = 1;
  filled.at(15, 15) = cell(1.9f, 3, 1, 0);  // a light edit
  map = filled.map();
  EXPECT_TRUE(apply_comparison_rule(map, filled.features.data(), filled.scratch.data(), ComparisonRule::tolerant));
  for (int row = 3; row < 9; ++row)
    for (int column = 3; column < 9; ++column)
      EXPECT_TRUE(filled.marked(row, column)) << row << ", " << column;
  EXPECT_TRUE(filled.marked(15, 15)) << "a light edit";
  EXPECT_FALSE(filled.marked(1, 0)) << "another decoder's rounding";
  EXPECT_EQ(marked_cell_count(map), 37u);
}
