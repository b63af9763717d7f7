// The retouched picture in every form a merge takes (BMP, grey-ramp BMP,
// PNG of each colour type, interlaced or not), the PNG forms it refuses,
// hostile PNGs (chunks claiming more than the file holds or the merge may
// allocate, wrong checksums, palette indexes, data after the rows), files
// too short for any header, the JPEG opened straight in an editor and
// merged, and the decode's PNG.
// Fixtures are made by ImageMagick, Pillow and Python's zlib; the oracles
// are the 24-bit BMP's merge, djpeg's pixels and the coefficients the
// library reads.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/job_texts.h"
#include "steps/step_texts.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/program_folder.h"
#include "tests/support/test_support.h"

namespace {

// Debian's own Python, with Pillow (python3-pil).
const char* const python = "/usr/bin/python3";

class RetouchedPictures : public ProgramFolder {
protected:
  // Runs a Pillow script with the scratch folder as its working folder.
  void pillow(const std::string& script) const
  {
    write_bytes(file("script.py"), Bytes(script.begin(), script.end()));
    run_or_fail("cd " + shell_quote(dir_.path()) + " && " + python + " script.py");
  }
};

// What a PNG's header says of its pixels.
struct PngForm {
  int bit_depth, colour_type, interlace;
};
PngForm png_form(const Bytes& png)
{
  if (png.size() < 29)
    return {-1, -1, -1};
  return {png[24], png[25], png[28]};
}
int bmp_bit_count(const Bytes& bmp) { return bmp.size() < 30 ? -1 : bmp[28] | bmp[29] << 8; }

constexpr int png_grey = 0, png_rgb = 2, png_palette = 3, png_grey_alpha = 4, png_rgba = 6;

struct Form {
  const char* file;
  int png_colour_type;  // -1: a BMP
  int bits;             // a BMP's bits a pixel, a PNG's interlace method
};

// The reference (ref.bmp, 24-bit) and each form, from the same retouch.
const char* const form_script = R"(
from PIL import Image
ref = Image.open('ref.bmp').convert('RGB')
ref.save('rgb.png')
ref.convert('RGBA').save('rgba.png')
if all(r == g == b for r, g, b in ref.getdata()):
    grey = ref.convert('L')
    grey.save('grey.bmp')
    grey.save('grey.png')
    grey.convert('LA').save('grey-alpha.png')
    palette = Image.frombytes('P', grey.size, grey.tobytes())
    palette.putpalette([v for i in range(256) for v in (i, i, i)])
    palette.save('palette.png')
)";

void expect_form(const Bytes& bytes, const Form& form)
{
  if (form.png_colour_type < 0) {
    EXPECT_EQ(bmp_bit_count(bytes), form.bits) << form.file;
    return;
  }
  const PngForm header = png_form(bytes);
  EXPECT_EQ(header.bit_depth, 8) << form.file;
  EXPECT_EQ(header.colour_type, form.png_colour_type) << form.file;
  EXPECT_EQ(header.interlace, form.bits) << form.file;
}

}  // namespace

// Each source retouched once; every form of that retouch merges to the
// bytes of the 24-bit BMP's merge. A grey picture merges against a colour
// source too: its pixels are grey in every form.
TEST_F(RetouchedPictures, EveryFormMergesToTheBytesOfThe24BitBmp)
{
  struct Source {
    const char* name;
    const char* picture;
    const char* cjpeg_options;
    const char* retouch;  // Pillow, on the decoded picture `im`
    std::vector<Form> forms;
  };
  const std::vector<Form> colour_forms = {{"b32.bmp", -1, 32},
                                          {"rgb.png", png_rgb, 0},
                                          {"rgba.png", png_rgba, 0},
                                          {"rgb-interlaced.png", png_rgb, 1},
                                          {"rgba-interlaced.png", png_rgba, 1}};
  const std::vector<Form> grey_forms = {{"grey.bmp", -1, 8},
                                        {"grey.png", png_grey, 0},
                                        {"grey-alpha.png", png_grey_alpha, 0},
                                        {"palette.png", png_palette, 0},
                                        {"grey-interlaced.png", png_grey, 1},
                                        {"rgb.png", png_rgb, 0}};
  const Source sources[] = {
    {"colour 4:2:0", "wizard:", "-quality 85 -sample 2x2",
     "ImageDraw.Draw(im).rectangle((21, 13, 50, 40), fill=(200, 30, 60))", colour_forms},
    {"grey", "logo:", "-quality 90 -grayscale", "ImageDraw.Draw(im).rectangle((21, 13, 50, 40), fill=(77, 77, 77))",
     grey_forms},
    {"colour source, picture made grey", "wizard:", "-quality 85 -sample 2x1",
     "im = im.convert('L').convert('RGB'); ImageDraw.Draw(im).rectangle((5, 5, 30, 20), fill=(9, 9, 9))", grey_forms},
  };
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    make_jpeg(file("source.jpg"), source.picture, "-resize 97x66!", source.cjpeg_options);
    write_bytes(file("decoded.bmp"),
                djpeg_bmp(file("source.jpg"), std::string(source.cjpeg_options).find("gray") != std::string::npos));
    pillow(std::string("from PIL import Image, ImageDraw\nim = Image.open('decoded.bmp').convert('RGB')\n") +
           source.retouch + "\nim.save('ref.bmp')\n" + form_script);
    convert("ref.bmp -alpha opaque BMP:b32.bmp");
    convert("ref.bmp -interlace PNG PNG24:rgb-interlaced.png");
    convert("ref.bmp -alpha opaque -interlace PNG PNG32:rgba-interlaced.png");
    if (source.forms.front().png_colour_type < 0 && source.forms.front().bits == 8)
      convert("grey.png -interlace PNG grey-interlaced.png");

    const CommandResult reference = merge("source.jpg", "ref.bmp", "ref.jpg");
    ASSERT_EQ(reference.exit_status, 0) << reference.output;
    const Bytes expected = read_bytes(file("ref.jpg"));
    for (const Form& form : source.forms) {
      SCOPED_TRACE(form.file);
      expect_form(read_bytes(file(form.file)), form);
      const CommandResult merged = merge("source.jpg", form.file, "out.jpg");
      EXPECT_EQ(merged.exit_status, 0) << merged.output;
      EXPECT_EQ(read_bytes(file("out.jpg")), expected);
    }
  }
}

// Refused at the comparison, with the merge's usual failure: status 1, the
// step's caption and the reason, no output, nothing left behind, and a file
// already at the destination kept as it was.
TEST_F(RetouchedPictures, PngsThatCannotGiveTheDecodedPixelsAreRefusedAtTheComparison)
{
  make_jpeg(file("source.jpg"), "wizard:", "-resize 97x66!", "-quality 85 -sample 2x2");
  write_bytes(file("decoded.bmp"), djpeg_bmp(file("source.jpg"), false));
  pillow(R"(
from PIL import Image, ImageDraw
im = Image.open('decoded.bmp').convert('RGB')
ImageDraw.Draw(im).rectangle((21, 13, 50, 40), fill=(200, 30, 60))
im.save('good.png')
clear = im.convert('RGBA')
clear.putpixel((96, 65), (1, 2, 3, 254))
clear.save('transparent.png')
small = Image.frombytes('P', im.size, bytes(i % 4 for i in range(im.size[0] * im.size[1])))
small.putpalette([0, 0, 0, 255, 255, 255, 9, 9, 9, 7, 7, 7])
small.info['transparency'] = 3
small.save('transparent-entry.png', transparency=3)
)");
  convert("good.png PNG48:deep.png");
  run_or_fail("djpeg -bmp -colors 16 " + quoted("source.jpg") + " > " + quoted("colours.bmp"));
  // The picture data's checksum changed: a bad CRC, the data intact.
  Bytes bad_crc = read_bytes(file("good.png"));
  const std::string png_text(bad_crc.begin(), bad_crc.end());
  const std::size_t idat = png_text.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const std::size_t idat_length =
    std::size_t(bad_crc[idat - 4]) << 24 | bad_crc[idat - 3] << 16 | bad_crc[idat - 2] << 8 | bad_crc[idat - 1];
  bad_crc[idat + 4 + idat_length] ^= 0x10;
  write_bytes(file("bad-crc.png"), bad_crc);
  const Bytes good = read_bytes(file("good.png"));
  write_bytes(file("truncated.png"), Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)));
  write_bytes(file("no-end.png"), Bytes(good.begin(), good.end() - 12));  // IEND cut off
  write_bytes(file("earlier.jpg"), Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'});

  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
    {"deep.png", messages::png_sixteen_bits},
    {"transparent.png", messages::png_transparent},
    {"transparent-entry.png", messages::png_transparent},
    {"bad-crc.png", messages::png_bad_crc},
    {"truncated.png", messages::png_truncated},
    {"no-end.png", messages::png_truncated},
    {"colours.bmp", messages::modified_bmp_header_error},
  };
  const FolderSnapshot before = snapshot_folder(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (const char* output : {"new.jpg", "earlier.jpg"}) {
      const CommandResult result = merge("source.jpg", c.file, output);
      EXPECT_EQ(result.output, std::string("\nError:Step.2 Compare\n") + c.message + "\n");
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(snapshot_folder(dir_.path()), before);
    }
  }
}

namespace {

// PNGs written byte by byte from the retouch of a 97x66 picture (whose
// bottom right pixel is changed too, so that a last row lost shows): the
// rows' data, then what a hostile file adds.
const char* const hostile_png_script = R"(
import struct, subprocess, sys, zlib
from PIL import Image, ImageDraw
im = Image.open('decoded.bmp').convert('RGB')
ImageDraw.Draw(im).rectangle((21, 13, 50, 40), fill=(200, 30, 60))
im.putpixel((im.width - 1, im.height - 1), (1, 2, 3))
im.save('ref.bmp')
W, H = im.size
SIGNATURE = b'\x89PNG\r\n\x1a\n'

def chunk(kind, data, crc_change=0):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) ^ crc_change)

def header(colour_type=2, depth=8, interlace=0):
    return chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, depth, colour_type, 0, 0, interlace))

def idats(data, size=8192):
    return b''.join(chunk(b'IDAT', data[at:at + size]) for at in range(0, len(data), size))

END = chunk(b'IEND', b'')

# The rows, then as many megabytes of zeros in the same compressed data; a
# data that does not end is flushed instead of finished, so that a reader
# looking for its end runs out of IDAT chunks.
def deflate(raw, zero_megabytes=0, ended=True):
    compressor = zlib.compressobj(9)
    data = compressor.compress(raw)
    for _ in range(zero_megabytes):
        data += compressor.compress(bytes(1 << 20))
    return data + compressor.flush(zlib.Z_FINISH if ended else zlib.Z_SYNC_FLUSH)

def write(name, *parts):
    open(name, 'wb').write(SIGNATURE + b''.join(parts))

rgb = im.tobytes()
raw = b''.join(b'\0' + rgb[y * W * 3:(y + 1) * W * 3] for y in range(H))
rows = idats(deflate(raw))
text = chunk(b'tEXt', b'Comment\0retouched', crc_change=1)

# Refused.
write('text-claiming-2g.png', header(), struct.pack('>I', 0x7fffffff), b'tEXt', b'Comment\0' + b'x' * 150)
write('text-bad-crc.png', header(), text, rows, END)
write('text-bad-crc-after-rows.png', header(), rows, text, END)
write('idat-bad-crc-after-rows.png', header(), rows, chunk(b'IDAT', b'after', crc_change=1), END)
write('last-idat-bad-crc.png', header(), rows[:-1], bytes([rows[-1] ^ 1]), END)
write('rows-without-end.png', header(), idats(deflate(raw, 1)))

def palette_png(name, depth, entries, stray_index):
    indexes = [(x + y) % entries for y in range(H) for x in range(W)]
    indexes[len(indexes) // 2] = stray_index
    per_byte = 8 // depth
    lines = b''
    for y in range(H):
        line = indexes[y * W:(y + 1) * W] + [0] * (-W % per_byte)
        packed = bytes(sum(line[at + i] << (depth * (per_byte - 1 - i)) for i in range(per_byte))
                       for at in range(0, len(line), per_byte))
        lines += b'\0' + packed
    palette = bytes(v for i in range(entries) for v in (i * 60, 255 - i * 60, 7))
    write(name, header(3, depth), chunk(b'PLTE', palette), idats(deflate(lines)), END)

palette_png('index-past-palette.png', 8, 4, 200)
palette_png('index-past-palette-4-bits.png', 4, 3, 9)

# Merged.
def interlaced_raw(name):
    png = open(name, 'rb').read()
    data, at = b'', 8
    while at < len(png):
        length, kind = struct.unpack('>I4s', png[at:at + 8])
        if kind == b'IDAT':
            data += png[at + 8:at + 8 + length]
        at += 12 + length
    return zlib.decompress(data)

# Chunks of one byte, so that libpng reads for every row, the last one too.
write('zeros-after-rows.png', header(), idats(deflate(raw, 16), 1), END)
write('zeros-after-rows-without-end.png', header(), idats(deflate(raw, 16, ended=False)), END)
subprocess.run(['convert', 'ref.bmp', '-interlace', 'PNG', 'PNG24:interlaced.png'], check=True)
adam7 = interlaced_raw('interlaced.png')
write('interlaced-zeros-without-end.png', header(interlace=1), idats(deflate(adam7, 16, ended=False), 1), END)

# A text of as many megabytes as the first argument says, held by the file
# as a hole: more than the address space the merge is given.
text_bytes = int(sys.argv[1]) << 20
keyword = b'Comment\0'
crc = zlib.crc32(b'tEXt' + keyword)
for _ in range(text_bytes >> 24):
    crc = zlib.crc32(bytes(1 << 24), crc)
with open('large-text.png', 'wb') as out:
    out.write(SIGNATURE + header() + struct.pack('>I', len(keyword) + text_bytes) + b'tEXt' + keyword)
    out.seek(text_bytes, 1)
    out.write(struct.pack('>I', crc) + rows + END)
)";

// Held to this much address space, a merge that allocated for a chunk
// what its length claims would fail, or be killed.
const char* const address_space_limit_kb = "131072";
constexpr int larger_text_megabytes = 256;

// Under AddressSanitizer the address space is the sanitizer's, reserved
// up front.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_space_limited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_space_limited = false;
#else
constexpr bool address_space_limited = true;
#endif
#else
constexpr bool address_space_limited = true;
#endif

class HostilePngs : public RetouchedPictures {
protected:
  void SetUp() override
  {
    make_jpeg(file("source.jpg"), "wizard:", "-resize 97x66!", "-quality 85 -sample 2x2");
    write_bytes(file("decoded.bmp"), djpeg_bmp(file("source.jpg"), false));
    const std::string script = hostile_png_script;
    write_bytes(file("hostile.py"), Bytes(script.begin(), script.end()));
    run_or_fail("cd " + shell_quote(dir_.path()) + " && " + python + " hostile.py " +
                std::to_string(larger_text_megabytes));
  }

  CommandResult limited_merge(const std::string& retouched, const std::string& output) const
  {
    const std::string limit = address_space_limited ? std::string("ulimit -v ") + address_space_limit_kb + "; " : "";
    return run_command(limit + "TMPDIR=" + shell_quote(temp_.path()) + " " + shell_quote(kestrin_binary()) +
                       " -merge " + quoted("source.jpg") + " " + quoted(retouched) + " " + quoted(output) + " 2>&1");
  }
};

}  // namespace

// Each refused at the comparison with its reason, within the address space
// limit: a chunk is never allocated for by its claimed length, a checksum
// is checked in every chunk, before the pixels or after, and an index past
// the palette is no colour.
TEST_F(HostilePngs, DamagedPngsAreRefusedWithTheirReasonWithoutAllocatingWhatTheyClaim)
{
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
    {"text-claiming-2g.png", messages::png_truncated},
    {"text-bad-crc.png", messages::png_bad_crc},
    {"text-bad-crc-after-rows.png", messages::png_bad_crc},
    {"idat-bad-crc-after-rows.png", messages::png_bad_crc},
    {"last-idat-bad-crc.png", messages::png_bad_crc},
    {"rows-without-end.png", messages::png_truncated},
    {"index-past-palette.png", messages::png_palette_index},
    {"index-past-palette-4-bits.png", messages::png_palette_index},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const CommandResult result = limited_merge(c.file, "out.jpg");
    EXPECT_EQ(result.output, std::string("\nError:Step.2 Compare\n") + c.message + "\n");
    EXPECT_EQ(result.exit_status, 1);
  }
}

// Whatever the compressed data holds after the last row is not inflated:
// data that never ends, which a reader looking for its end would run out
// of IDAT chunks for, merges. A text larger than the address space the
// merge has is passed by. Each merges to the bytes of the BMP's merge.
TEST_F(HostilePngs, WhatFollowsTheRowsAndChunksLargerThanMemoryDoNotStopAMerge)
{
  const CommandResult reference = merge("source.jpg", "ref.bmp", "ref.jpg");
  ASSERT_EQ(reference.exit_status, 0) << reference.output;
  const Bytes expected = read_bytes(file("ref.jpg"));
  for (const char* retouched : {"zeros-after-rows.png", "zeros-after-rows-without-end.png",
                                "interlaced-zeros-without-end.png", "large-text.png"}) {
    SCOPED_TRACE(retouched);
    const CommandResult merged = limited_merge(retouched, "out.jpg");
    EXPECT_EQ(merged.exit_status, 0) << merged.output;
    EXPECT_EQ(read_bytes(file("out.jpg")), expected);
  }
}

// A file shorter than any header of a PNG or a BMP is called so, whatever
// its name; one that starts as a PNG is a truncated PNG.
TEST_F(RetouchedPictures, FilesTooShortForAnyHeaderAreCalledTooShort)
{
  make_jpeg(file("source.jpg"), "wizard:", "-resize 97x66!", "-quality 85 -sample 2x2");
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes bmp_start = {'B', 'M'};
  bmp_start.resize(25, 0);
  struct Case {
    const char* file;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
    {"empty.png", {}, messages::retouched_too_short},
    {"empty.bmp", {}, messages::retouched_too_short},
    {"seven.png", Bytes(signature.begin(), signature.begin() + 7), messages::retouched_too_short},
    {"five.bmp", Bytes{'B', 'M', 0, 0, 0}, messages::retouched_too_short},
    {"short.bmp", bmp_start, messages::retouched_too_short},
    {"signature.png", signature, messages::png_truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_bytes(file(c.file), c.bytes);
    const CommandResult result = merge("source.jpg", c.file, "out.jpg");
    EXPECT_EQ(result.output, std::string("\nError:Step.2 Compare\n") + c.message + "\n");
    EXPECT_EQ(result.exit_status, 1);
  }
}

// The JPEG opened in an editor that decodes it as Kestrin does, drawn on and
// saved: exactly the MCUs under the drawing are replaced, every other keeps
// its coefficients.
TEST_F(RetouchedPictures, AJpegOpenedStraightInAnEditorReplacesOnlyTheDrawnOverMcus)
{
  // The drawing covers pixels 37..58 across and 21..44 down.
  const int left = 37, right = 58, top = 21, bottom = 44;
  struct Editor {
    const char* name;
    const char* save_as;
    bool grey;
  };
  const Editor editors[] = {
    {"ImageMagick", "png", false}, {"ImageMagick", "bmp", false}, {"Pillow", "png", false}, {"Pillow", "bmp", false},
    {"ImageMagick", "png", true},  {"Pillow", "png", true},       {"Pillow", "bmp", true},
  };
  make_jpeg(file("colour.jpg"), "wizard:", "-resize 130x90!", "-quality 88 -sample 2x2");
  make_jpeg(file("grey.jpg"), "logo:", "-resize 130x90!", "-quality 88 -grayscale");
  for (const Editor& editor : editors) {
    const std::string source = editor.grey ? "grey.jpg" : "colour.jpg";
    const std::string saved = std::string("edited.") + editor.save_as;
    SCOPED_TRACE(std::string(editor.name) + " saving " + editor.save_as + " of " + source);
    const std::string box =
      std::to_string(left) + "," + std::to_string(top) + " " + std::to_string(right) + "," + std::to_string(bottom);
    const std::string pillow_box =
      std::to_string(left) + ", " + std::to_string(top) + ", " + std::to_string(right) + ", " + std::to_string(bottom);
    if (std::string(editor.name) == "ImageMagick") {
      const std::string fill = editor.grey ? "rgb(90,90,90)" : "rgb(40,90,200)";
      convert(source + " +antialias -fill '" + fill + "' -draw 'rectangle " + box + "' " + saved);
    } else {
      pillow("from PIL import Image, ImageDraw\nim = Image.open('" + source + "')\n" +
             "ImageDraw.Draw(im).rectangle((" + pillow_box + "), fill=" + (editor.grey ? "90" : "(40, 90, 200)") +
             ")\n" + "im.save('" + saved + "')\n");
    }
    const CommandResult merged = merge(source, saved, "merged.jpg");
    ASSERT_EQ(merged.exit_status, 0) << merged.output;

    const InspectedJpeg before = inspect_jpeg(file(source));
    const InspectedJpeg after = inspect_jpeg(file("merged.jpg"));
    ASSERT_TRUE(before.ok && after.ok) << before.error << after.error;
    ASSERT_EQ(before.components.size(), after.components.size());
    const int mcu_blocks = before.components.size() == 1 ? 1 : 2;  // 16x16 MCUs for 4:2:0, 8x8 for grey
    const int mcu_size = 8 * mcu_blocks;
    const int mcu_rows = (before.height + mcu_size - 1) / mcu_size;
    const int mcu_columns = (before.width + mcu_size - 1) / mcu_size;
    int replaced = 0;
    for (int row = 0; row < mcu_rows; ++row) {
      for (int column = 0; column < mcu_columns; ++column) {
        bool same = true;
        for (std::size_t ci = 0; ci < before.components.size(); ++ci) {
          const InspectedComponent& a = before.components[ci];
          const InspectedComponent& b = after.components[ci];
          for (int v = 0; v < a.v_samp; ++v)
            for (int h = 0; h < a.h_samp; ++h) {
              const int block_row = row * a.v_samp + v, block_column = column * a.h_samp + h;
              if (block_row >= a.height_in_blocks || block_column >= a.width_in_blocks)
                continue;
              for (int k = 0; k < 64; ++k)
                same = same && a.block(block_row, block_column)[k] == b.block(block_row, block_column)[k];
            }
        }
        const bool drawn_over = column * mcu_size <= right && (column + 1) * mcu_size > left &&
          row * mcu_size <= bottom && (row + 1) * mcu_size > top;
        EXPECT_EQ(same, !drawn_over) << "MCU row " << row << ", column " << column;
        replaced += !same;
      }
    }
    EXPECT_GT(replaced, 0);
    // The result line counts what the coefficients show.
    EXPECT_NE(merged.output.find("Replaced " + std::to_string(replaced) + " of " +
                                 std::to_string(mcu_rows * mcu_columns) + " MCUs"),
              std::string::npos)
      << merged.output;
  }
}

// A name ending in .png, in any case, gets a PNG of djpeg's very pixels;
// a decode that fails leaves the file at that name as it was.
TEST_F(RetouchedPictures, DecodeToAPngNameWritesThePixelsOfTheBmp)
{
  make_jpeg(file("colour.jpg"), "wizard:", "-resize 101x67!", "-quality 85 -sample 2x1");
  make_jpeg(file("grey.jpg"), "logo:", "-resize 64x48!", "-grayscale");
  struct Case {
    const char* source;
    const char* output;
    bool grey;
  };
  for (const Case& c : {Case{"colour.jpg", "out.png", false}, Case{"colour.jpg", "OUT.PNG", false},
                        Case{"grey.jpg", "grey.Png", true}}) {
    SCOPED_TRACE(c.output);
    const CommandResult decoded = kestrin("-decode " + quoted(c.source) + " " + quoted(c.output));
    ASSERT_EQ(decoded.exit_status, 0) << decoded.output;
    const Bytes png = read_bytes(file(c.output));
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    write_bytes(file("djpeg.bmp"), djpeg_bmp(file(c.source), c.grey));
    const CommandResult differing =
      run_command("compare -metric AE " + quoted("djpeg.bmp") + " " + quoted(c.output) + " null: 2>&1");
    EXPECT_EQ(differing.output, "0");
  }

  write_bytes(file("not-a-jpeg.jpg"), Bytes{'B', 'M', 'x'});
  const FolderSnapshot before = snapshot_folder(dir_.path());
  const CommandResult failed = kestrin("-decode " + quoted("not-a-jpeg.jpg") + " " + quoted("out.png"));
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(snapshot_folder(dir_.path()), before);
}
