// The BMP reader driven through a compressor, as the encode step drives it:
// row order, byte order, palettes, tints, header forms and every refusal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jobs/job_context.h"
#include "steps/bmp_messages.h"
#include "steps/bmp_row_source.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/test_support.h"

namespace {

// How far drive_reader got before it finished or jumped back. BEGIN holds until the reader's begin
// returns, START covers compressor set-up, ROWS covers the row loop, and DONE is set only after
// the compressor is finished and destroyed.
enum Stage { STAGE_BEGIN, STAGE_START, STAGE_ROWS, STAGE_DONE };

// read_bmp fills trace_level, first_row and row_count before drive_reader runs. drive_reader fills
// every other field, so on a refusal only the fields set before the jump hold results.
struct ReaderRun {
  int trace_level = 0;
  JDIMENSION first_row = 0, row_count = 0;  // the rows asked for
  // Set to 1 only as the last step of drive_reader, so any jump back leaves it 0.
  int ok = 0;
  Stage stage = STAGE_BEGIN;  // where it stopped
  std::string error;
  std::string trace;          // StepErrorText right after begin_bmp_rows
  // These stay -1 and the sizes stay 0 when begin fails, because they are copied only after begin
  // returns.
  int density_unit = -1, x_density = -1, y_density = -1;
  unsigned width = 0, height = 0;
  std::vector<Bytes> rows;    // as handed to jpeg_write_scanlines
};

// Kept at namespace scope rather than as locals of drive_reader, so their values stay defined
// after the longjmp back into that frame.
jpeg_compress_struct compressor;
jpeg_error_mgr errors;

// C-style frame: the library longjmps back here, so it owns nothing with a
// destructor; results go to *run, owned by the caller.
void drive_reader(std::FILE* bmp, std::FILE* sink, ReaderRun* run)
{
  // Zeroed on every run so nothing from the previous fixture's compressor carries into this one.
  std::memset(&compressor, 0, sizeof compressor);
  // Cleared so that trace and error hold only this run's text; the trace checks compare against an
  // empty string at trace level 0.
  StepErrorText[0] = '\0';
  // setjmp returns nonzero when a failure jumps back. StepErrorText then already holds the
  // message, stage keeps the value reached, and ok stays 0.
  if (setjmp(RecoveryPoint)) {
    run->error = StepErrorText;
    jpeg_destroy_compress(&compressor);
    return;
  }
  // The error manager has to be in place before jpeg_create_compress, which can itself raise
  // errors.
  compressor.err = init_codec_error_manager(&errors);
  jpeg_create_compress(&compressor);
  // Adds the BMP reader's message table, so its trace and error codes format to the texts that the
  // trace and refusal cases compare.
  install_bmp_messages(&errors);
  // At 1, begin's one-line picture description lands in StepErrorText; at 0 nothing is written
  // there.
  errors.trace_level = run->trace_level;
  // jpeg_set_defaults reads in_color_space, so it must be set first.
  compressor.in_color_space = JCS_RGB;
  jpeg_set_defaults(&compressor);

  // bmp_file, first_row and row_count are filled before begin, because begin reads the header from
  // the file and uses the band to set image_height.
  BmpRowSource* reader = new_bmp_row_source(&compressor);
  reader->bmp_file = bmp;
  reader->first_row = run->first_row;
  reader->row_count = run->row_count;
  (*reader->begin)(&compressor, reader);
  // Copied straight after begin, before compressor set-up can put other text in StepErrorText.
  run->trace = StepErrorText;
  run->density_unit = compressor.density_unit;
  run->x_density = compressor.X_density;
  run->y_density = compressor.Y_density;
  run->width = compressor.image_width;
  run->height = compressor.image_height;

  run->stage = STAGE_START;
  // Chooses the JPEG colour space only after begin has set up the input, and before start_compress
  // needs it.
  jpeg_default_colorspace(&compressor);
  jpeg_stdio_dest(&compressor, sink);
  jpeg_start_compress(&compressor, TRUE);
  run->stage = STAGE_ROWS;
  // Runs image_height times; for a band that is the band's clipped row count, not the picture's
  // full height.
  while (compressor.next_scanline < compressor.image_height) {
    // Each call is expected to hand back exactly one RGB row in rgb_row[0].
    JDIMENSION count = (*reader->read_row)(&compressor, reader);
    EXPECT_EQ(count, 1u);
    // Each row is recorded as 3 bytes per pixel before the compressor takes it. For example, width
    // 5 gives 15 bytes.
    run->rows.emplace_back(reader->rgb_row[0], reader->rgb_row[0] + 3 * compressor.image_width);
    jpeg_write_scanlines(&compressor, reader->rgb_row, count);
  }
  (*reader->end)(&compressor, reader);
  jpeg_finish_compress(&compressor);
  jpeg_destroy_compress(&compressor);
  run->stage = STAGE_DONE;
  run->ok = 1;
}

// Writes the bytes to a scratch file, then opens it either directly or through a cat pipe, which
// gives a stream with no known size that cannot seek. The tint mode is set in the shared job
// request for this one read and reset to none afterwards, so later reads don't inherit it.
ReaderRun read_bmp(const Bytes& file_bytes, int tint = TINT_NONE, int trace_level = 0, bool through_pipe = false,
                   JDIMENSION first_row = 0, JDIMENSION row_count = 0)
{
  ScratchDir dir;
  const std::string path = dir.file("in.bmp");
  write_bytes(path, file_bytes);
  ReaderRun run;
  run.trace_level = trace_level;
  run.first_row = first_row;
  run.row_count = row_count;
  job_request.tint_mode = tint;
  std::FILE* bmp = through_pipe ? ::popen(("cat " + shell_quote(path)).c_str(), "r") : std::fopen(path.c_str(), "rb");
  // JPEG output is discarded; only the rows recorded in run are checked.
  std::FILE* sink = std::fopen("/dev/null", "wb");
  if (!bmp || !sink) {
    ADD_FAILURE() << "cannot open fixture";
  } else {
    drive_reader(bmp, sink, &run);
  }
  // A stream from popen must be closed with pclose, and one from fopen with fclose.
  if (bmp)
    through_pipe ? ::pclose(bmp) : std::fclose(bmp);
  if (sink)
    std::fclose(sink);
  job_request.tint_mode = TINT_NONE;
  return run;
}

// Byte i is i*7+1 taken modulo 256, so neighbouring bytes differ and any swap or skipped byte
// shows. For example, width 3 at 24 bits stores 9 bytes padded to 12 per row.
BmpFixture picture24(int width, int height, int bit_count = 24)
{
  BmpFixture f;
  f.width = width;
  f.height = height;
  f.bit_count = bit_count;
  const int row_bytes = stored_row_bytes(width, bit_count);
  for (int i = 0; i < row_bytes * height; ++i)
    f.pixels.push_back(static_cast<unsigned char>(i * 7 + 1));
  return f;
}

// A 3x2 8-bit picture with a 16-entry palette; entry i is (blue 10i, green 10i+1, red 10i+2).
BmpFixture picture8(int header_size, Bytes indexes_bottom_up)
{
  BmpFixture f;
  f.header_size = header_size;
  f.width = 3;
  f.height = 2;
  f.bit_count = 8;
  // A 12-byte core header has no colour count field and is read with all 256 three-byte entries;
  // other headers declare 16.
  f.colors_used = header_size == 12 ? 0 : 16;
  const int entries = header_size == 12 ? 256 : 16;
  for (int i = 0; i < entries; ++i)
    f.palette.push_back({static_cast<std::uint8_t>(10 * i), static_cast<std::uint8_t>(10 * i + 1),
                         static_cast<std::uint8_t>(10 * i + 2)});
  f.pixels = indexes_bottom_up;
  return f;
}

const char* const eof_text = "Premature end of input file";

}  // namespace

// Rows are stored bottom-up in blue-green-red order with 2 padding bytes each. The stored second
// row 7,8,9 therefore comes out first as 9,8,7.
TEST(BmpRowSource, DeliversTopRowFirstAsRedGreenBlue)
{
  BmpFixture f;
  f.width = 2;
  f.height = 2;
  f.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  ReaderRun run = read_bmp(build_bmp(f));
  ASSERT_TRUE(run.ok) << run.error;
  ASSERT_EQ(run.rows.size(), 2u);
  EXPECT_EQ(run.rows[0], (Bytes{9, 8, 7, 12, 11, 10}));
  EXPECT_EQ(run.rows[1], (Bytes{3, 2, 1, 6, 5, 4}));
}

// The encode step of a merge asks for the changed rows only: they come
// out as they would from the whole picture, from a file (by seeking) or a
// pipe (by reading past the rows below them).
TEST(BmpRowSource, DeliversOnlyTheRowsAskedFor)
{
  struct Band {
    JDIMENSION first, count;
    std::size_t expected_first, expected_count;
  };
  // Each entry is first, count, expected first, expected count. A count of 0 runs to the bottom,
  // so 6+0 gives one row, and 4+10 is clipped to the 3 rows left in 7.
  const Band bands[] = {{0, 0, 0, 7}, {2, 3, 2, 3}, {6, 0, 6, 1}, {0, 1, 0, 1}, {4, 10, 4, 3}};
  for (int bits : {24, 32}) {
    const Bytes file = build_bmp(picture24(5, 7, bits));
    const ReaderRun whole = read_bmp(file);
    ASSERT_TRUE(whole.ok) << whole.error;
    for (bool through_pipe : {false, true})
      for (const Band& band : bands) {
        SCOPED_TRACE(std::to_string(bits) + " bits, rows " + std::to_string(band.first) + "+" +
                     std::to_string(band.count) + (through_pipe ? ", pipe" : ", file"));
        const ReaderRun part = read_bmp(file, TINT_NONE, 0, through_pipe, band.first, band.count);
        ASSERT_TRUE(part.ok) << part.error;
        EXPECT_EQ(part.height, band.expected_count);
        EXPECT_EQ(part.rows, std::vector<Bytes>(whole.rows.begin() + static_cast<long>(band.expected_first),
                                                whole.rows.begin() +
                                                  static_cast<long>(band.expected_first + band.expected_count)));
      }
  }
  // first_row 7 lies past the last row (index 6) of a 7-row picture.
  EXPECT_EQ(read_bmp(build_bmp(picture24(5, 7)), TINT_NONE, 0, false, 7, 1).error,
            "Numeric value out of range in BMP file")
      << "no rows below the picture";
}

TEST(BmpRowSource, ThirtyTwoBitPixelDropsFourthByte)
{
  BmpFixture f;
  f.bit_count = 32;
  f.width = 2;
  // The stored pixel 1,2,3,4 becomes red 3, green 2, blue 1; the fourth byte is not delivered.
  f.pixels = {1, 2, 3, 4, 50, 60, 70, 80};
  ReaderRun run = read_bmp(build_bmp(f));
  ASSERT_TRUE(run.ok) << run.error;
  ASSERT_EQ(run.rows.size(), 1u);
  EXPECT_EQ(run.rows[0], (Bytes{3, 2, 1, 70, 60, 50}));
}

TEST(BmpRowSource, OddWidthsSkipRowPadding)
{
  for (int bits : {24, 32}) {
    for (int width : {1, 3, 5}) {
      BmpFixture f = picture24(width, 3, bits);
      ReaderRun run = read_bmp(build_bmp(f));
      ASSERT_TRUE(run.ok) << run.error;
      const int row_bytes = stored_row_bytes(width, bits);
      for (int row = 0; row < 3; ++row) {
        // Output row r comes from stored row 2-r because storage is bottom-up. Pixel x starts at
        // byte x*bits/8 (3 or 4 bytes per pixel), and 2-c reverses blue-green-red into
        // red-green-blue.
        const unsigned char* stored = &f.pixels[static_cast<std::size_t>(2 - row) * row_bytes];
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 3; ++c)
            EXPECT_EQ(run.rows[row][x * 3 + c], stored[x * bits / 8 + 2 - c]) << bits << " bits, width " << width;
      }
    }
  }
}

struct TintCase {
  int tint;
  unsigned char in[3], out[3];  // red, green, blue
};

TEST(BmpRowSource, TintsFollowTheirFormulas)
{
  // From these numbers, LIGHT gives 192+v/4 (128 to 224, 255 to 255, 7 to 193), DARK gives v/4
  // (128 to 32, 3 to 0), INVERT gives 255-v, and the colour tints zero the other two channels.
  // Tint 99 leaves the pixel as it is.
  const TintCase cases[] = {
    {TINT_NONE, {10, 20, 30}, {10, 20, 30}},     {TINT_INVERT, {10, 20, 30}, {245, 235, 225}},
    {TINT_LIGHT, {0, 128, 255}, {192, 224, 255}}, {TINT_LIGHT, {3, 4, 7}, {192, 193, 193}},
    {TINT_DARK, {0, 128, 255}, {0, 32, 63}},      {TINT_DARK, {3, 4, 7}, {0, 1, 1}},
    {TINT_RED, {10, 20, 30}, {10, 0, 0}},         {TINT_GREEN, {10, 20, 30}, {0, 20, 0}},
    {TINT_BLUE, {10, 20, 30}, {0, 0, 30}},        {99, {10, 20, 30}, {10, 20, 30}},
  };
  for (const TintCase& c : cases) {
    for (int bits : {24, 32}) {
      BmpFixture f;
      f.bit_count = bits;
      // Stored blue first. The fourth byte is row padding at 24 bits, and at 32 bits it is a value
      // that must not reach the output.
      f.pixels = {c.in[2], c.in[1], c.in[0]};
      if (bits == 32)
        f.pixels.push_back(0xAB);
      else
        f.pixels.push_back(0);
      ReaderRun run = read_bmp(build_bmp(f), c.tint);
      ASSERT_TRUE(run.ok) << run.error;
      EXPECT_EQ(run.rows[0], (Bytes{c.out[0], c.out[1], c.out[2]})) << "tint " << c.tint << ", " << bits << " bits";
    }
  }
}

TEST(BmpRowSource, PalettePicturesAreDeliveredUntinted)
{
  // Core header: 3-byte entries, 256 of them; info header: 4-byte entries, colour count 16.
  for (int header_size : {12, 40}) {
    // The bottom row holds indexes 0,1,15 and the top row 5,9,3, each row padded to 4 bytes. So
    // the top row comes out as entries 5, 9 and 3, for example 52,51,50, and TINT_INVERT is not
    // applied.
    BmpFixture f = picture8(header_size, {0, 1, 15, 0, 5, 9, 3, 0});
    ReaderRun run = read_bmp(build_bmp(f), TINT_INVERT);
    ASSERT_TRUE(run.ok) << header_size << ": " << run.error;
    EXPECT_EQ(run.rows[0], (Bytes{52, 51, 50, 92, 91, 90, 32, 31, 30})) << header_size;
    EXPECT_EQ(run.rows[1], (Bytes{2, 1, 0, 12, 11, 10, 152, 151, 150})) << header_size;
  }
}

TEST(BmpRowSource, ColourCountZeroReadsAFullPalette)
{
  // Entry i is blue i, green 255-i, red 7. The bottom row's indexes 255,254,0 therefore give
  // 7,0,255 / 7,1,254 / 7,255,0, which is only possible if all 256 entries were read.
  BmpFixture f = picture8(40, {255, 254, 0, 0, 255, 255, 255, 0});
  f.colors_used = 0;
  f.palette.clear();
  for (int i = 0; i < 256; ++i)
    f.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7});
  ReaderRun run = read_bmp(build_bmp(f));
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.rows[1], (Bytes{7, 0, 255, 7, 1, 254, 7, 255, 0}));
}

TEST(BmpRowSource, AcceptsEveryKnownHeaderSize)
{
  for (int header_size : {12, 40, 52, 56, 60, 64, 96, 108, 112, 120, 124}) {
    BmpFixture f;
    f.header_size = header_size;
    f.width = 1;
    f.pixels = {1, 2, 3, 0};
    ReaderRun run = read_bmp(build_bmp(f));
    ASSERT_TRUE(run.ok) << header_size << ": " << run.error;
    EXPECT_EQ(run.rows[0], (Bytes{3, 2, 1})) << header_size;
  }
}

TEST(BmpRowSource, SkipsTheGapUpToThePixelOffset)
{
  BmpFixture f;
  f.gap = 6;  // bfOffBits 60 with a 40-byte header
  f.pixels = {1, 2, 3, 0};
  Bytes bytes = build_bmp(f);
  // The pixel offset field is at byte 10: 14 file-header bytes, plus 40 header bytes, plus the
  // 6-byte gap.
  ASSERT_EQ(read_u32(bytes, 10), 60u);
  ReaderRun run = read_bmp(bytes);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.rows[0], (Bytes{3, 2, 1}));
}

TEST(BmpRowSource, DensityFromPixelsPerMetre)
{
  struct Case {
    int header_size;
    std::int32_t x, y;
    int unit, x_density, y_density;
  };
  // jpeg_set_defaults leaves unit 0 and densities 1.
  const Case cases[] = {
    {40, 2835, 2835, 2, 28, 28}, {40, 3937, 2835, 2, 39, 28}, {40, 0, 2835, 0, 1, 1},
    {40, 2835, -5, 0, 1, 1},     {12, 0, 0, 0, 1, 1},         {124, 7000000, 100, 2, 4464, 1},
  };
  // Pixels per metre are divided by 100 into dots per centimetre (unit 2). For example, 2835 gives
  // 28 and 3937 gives 39. A zero or negative value on either axis, or a core header with no
  // density fields, keeps the defaults.
  for (const Case& c : cases) {
    BmpFixture f;
    f.header_size = c.header_size;
    f.x_pixels_per_metre = c.x;
    f.y_pixels_per_metre = c.y;
    f.pixels = {1, 2, 3, 0};
    ReaderRun run = read_bmp(build_bmp(f));
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.density_unit, c.unit) << c.x << "," << c.y;
    EXPECT_EQ(run.x_density, c.x_density) << c.x << "," << c.y;
    EXPECT_EQ(run.y_density, c.y_density) << c.x << "," << c.y;
  }
}

TEST(BmpRowSource, TraceMessagesUseTheAddOnTable)
{
  struct Case {
    int header_size, bits;
    const char* text;
  };
  const Case cases[] = {
    {40, 24, "3x2 24-bit BMP image"},
    {40, 32, "3x2 32-bit BMP image"},
    {40, 8, "3x2 8-bit colormapped BMP image"},
    {12, 24, "3x2 24-bit OS2 BMP image"},
    {12, 8, "3x2 8-bit colormapped OS2 BMP image"},
  };
  for (const Case& c : cases) {
    // picture8 is always 3x2, matching picture24(3, 2). header_size is set afterwards because
    // picture24 leaves the default.
    BmpFixture f = c.bits == 8 ? picture8(c.header_size, Bytes(8, 0)) : picture24(3, 2, c.bits);
    f.header_size = c.header_size;
    EXPECT_EQ(read_bmp(build_bmp(f), TINT_NONE, 1).trace, c.text);
    // At trace level 0, as the step runs, they are never output.
    EXPECT_EQ(read_bmp(build_bmp(f)).trace, "");
  }
}

struct RefusalCase {
  const char* what;
  Bytes bytes;
  const char* text;
  Stage stage;
  std::size_t rows_before = 0;  // rows delivered before the failure
};

std::vector<RefusalCase> refusal_cases()
{
  std::vector<RefusalCase> cases;
  auto add = [&](const char* what, const BmpFixture& f, const char* text, Stage stage = STAGE_BEGIN,
                 std::size_t rows_before = 0) { cases.push_back({what, build_bmp(f), text, stage, rows_before}); };
  const char* header = "Invalid BMP file: bad header length";
  const char* range = "Numeric value out of range in BMP file";
  const char* depth = "Only 8-, 24-, and 32-bit BMP files are supported";
  BmpFixture f = picture24(3, 2);

  // The file is built with a valid header size (40 for the small values) and only byte 14, the
  // header-size field, is overwritten, so nothing else in the file changes.
  for (int size : {0, 11, 41, 100, 125, 128}) {
    BmpFixture g = f;
    g.header_size = size < 40 ? 40 : size;
    Bytes bytes = build_bmp(g);
    bytes[14] = static_cast<unsigned char>(size);
    cases.push_back({"header size", bytes, header, STAGE_BEGIN});
  }
  BmpFixture g = f;
  // 53 is one byte short of the 14+40 bytes of headers.
  g.pixel_offset = 53;
  add("bfOffBits inside the header", g, header);
  g = picture8(40, Bytes(8, 0));
  // 14+40+64-1 = 117, which ends one byte inside the 16 four-byte palette entries.
  g.pixel_offset = 14 + 40 + 16 * 4 - 1;
  add("bfOffBits inside the palette", g, header);

  for (int bits : {1, 4, 16, 0, 48}) {
    g = f;
    g.bit_count = bits;
    add("bit count", g, depth);
    g.header_size = 12;
    add("core bit count", g, depth);
  }
  g = f;
  g.planes = 2;
  add("planes", g, "Invalid BMP file: biPlanes not equal to 1");
  g.header_size = 12;
  add("core planes", g, "Invalid BMP file: biPlanes not equal to 1");
  for (std::uint32_t compression : {1u, 2u, 4u, 6u}) {
    g = f;
    g.compression = compression;
    add("compression", g, "Sorry, compressed BMPs not yet supported");
  }
  struct Size {
    std::int32_t width, height;
  };
  // A negative height, a zero or negative size, and 16777216 in either dimension are refused.
  // 16777215 is still accepted further down and fails only because the file is too short.
  for (Size size : {Size{3, -2}, Size{0, 2}, Size{3, 0}, Size{-3, 2}, Size{16777216, 1}, Size{1, 16777216}}) {
    g = f;
    g.width = size.width;
    g.height = size.height;
    add("size", g, range);
  }
  g = f;
  g.header_size = 12;
  g.width = 0;
  add("core width 0", g, range);

  g = picture8(40, Bytes(8, 0));
  // More colours than the 256 an 8-bit index can reach.
  g.colors_used = 300;
  add("300 colours", g, "Unsupported BMP colormap format");
  // Index 20 in the bottom row: the top row goes through, the bottom one fails.
  g = picture8(40, {0, 1, 20, 0, 0, 0, 0, 0});
  // The failure comes inside the row loop, after the top row has already been delivered.
  add("index beyond the palette", g, range, STAGE_ROWS, 1);

  Bytes not_bmp = build_bmp(f);
  not_bmp[0] = 'M';
  not_bmp[1] = 'B';
  cases.push_back({"signature", not_bmp, "Not a BMP file - does not start with BM", STAGE_BEGIN});
  cases.push_back({"empty", Bytes{}, eof_text, STAGE_BEGIN});

  const Bytes whole = build_bmp(f);
  // Cuts inside the file header, inside the info header, and one byte before the end of the pixel
  // data.
  for (std::size_t cut : {std::size_t{10}, std::size_t{16}, std::size_t{40}, whole.size() - 1}) {
    Bytes bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
    cases.push_back({"cut short", bytes, eof_text, STAGE_BEGIN});
  }
  g = picture8(40, Bytes(8, 0));
  Bytes palette_cut = build_bmp(g);
  // Ends 10 bytes into the 64-byte palette.
  palette_cut.resize(14 + 40 + 10);
  cases.push_back({"cut in the palette", palette_cut, eof_text, STAGE_BEGIN});
  g = f;
  g.pixel_offset = 1000000;
  add("pixel offset past the end", g, eof_text);
  // A header promising a huge picture in a tiny file must not allocate it first.
  g = f;
  g.width = 60000;
  g.height = 60000;
  // The expected text is the end-of-input message, not an allocation failure, which shows the
  // short file is detected before the picture is allocated.
  add("huge header, tiny file", g, eof_text);
  g.width = 16777215;
  g.height = 16777215;
  g.bit_count = 32;
  add("largest header, tiny file", g, eof_text);
  return cases;
}

TEST(BmpRowSource, RefusalsGiveTheirMessage)
{
  for (const RefusalCase& c : refusal_cases()) {
    // Every refusal is read with TINT_INVERT, so tinting never changes which refusal comes out.
    ReaderRun run = read_bmp(c.bytes, TINT_INVERT);
    EXPECT_FALSE(run.ok) << c.what;
    EXPECT_EQ(run.error, c.text) << c.what;
    EXPECT_EQ(run.stage, c.stage) << c.what;
    EXPECT_EQ(run.rows.size(), c.rows_before) << c.what;
  }
}

TEST(BmpRowSource, BitfieldsPicturesReadAsBlueGreenRed)
{
  BmpFixture f;
  // Compression 3 is accepted and read like uncompressed data, unlike the codes refused in
  // refusal_cases.
  f.compression = 3;
  f.pixels = {1, 2, 3, 0};
  ReaderRun run = read_bmp(build_bmp(f));
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.rows[0], (Bytes{3, 2, 1}));
}

// A file cut inside its pixel rows: refused before the array is requested
// when its size is known, or at the first row call, before any row reaches
// the compressor, when it is read from a pipe.
TEST(BmpRowSource, PixelDataCutShort)
{
  Bytes bytes = build_bmp(picture24(3, 4));
  // Cuts 5 bytes from the 12-byte last stored row, which is the top row of the picture.
  bytes.resize(bytes.size() - 5);
  ReaderRun from_file = read_bmp(bytes);
  EXPECT_EQ(from_file.error, eof_text);
  EXPECT_EQ(from_file.stage, STAGE_BEGIN);

  ReaderRun from_pipe = read_bmp(bytes, TINT_NONE, 0, true);
  EXPECT_EQ(from_pipe.error, eof_text);
  EXPECT_EQ(from_pipe.stage, STAGE_ROWS);
  EXPECT_TRUE(from_pipe.rows.empty());

  bytes = build_bmp(picture24(3, 4));
  ReaderRun whole_pipe = read_bmp(bytes, TINT_NONE, 0, true);
  EXPECT_TRUE(whole_pipe.ok) << whole_pipe.error;
  EXPECT_EQ(whole_pipe.rows.size(), 4u);
}

TEST(BmpMessages, TableCoversItsRangeWithEmptyEnds)
{
  // Both ends of the table are null and the codes in between index it from BMP_FIRST_MESSAGE.
  EXPECT_EQ(BmpMessageTable[0], nullptr);
  EXPECT_EQ(BmpMessageTable[BMP_LAST_MESSAGE - BMP_FIRST_MESSAGE], nullptr);
  EXPECT_STREQ(BmpMessageTable[JERR_BMP_COLORSPACE - BMP_FIRST_MESSAGE], "BMP output must be grayscale or RGB");
  EXPECT_STREQ(BmpMessageTable[JERR_TOO_MANY_COLORS - BMP_FIRST_MESSAGE], "Output file format cannot handle %d colormap entries");
  EXPECT_STREQ(BmpMessageTable[JERR_UNSUPPORTED_FORMAT - BMP_FIRST_MESSAGE], "Unsupported output file format");
}
