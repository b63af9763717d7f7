// Telling a preview of the main picture from another picture: previews made
// the ways cameras and editors make them pass, with and without black bands;
// a picture of something else of the same shape does not. The previews are
// made by ImageMagick and cjpeg, decoded by djpeg.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec_call.h"
#include "extras/preview_likeness.h"
#include "extras/preview_pictures.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/test_support.h"

namespace {

class PreviewLikeness : public ::testing::Test {
protected:
  // The picture is one of ImageMagick's built-in pictures, piped as PPM into cjpeg. Only the path
  // is quoted, so the option strings may hold several options each.
  std::string picture_file(const std::string& name, const std::string& picture, const std::string& convert_options,
                           const std::string& cjpeg_options = "-quality 85")
  {
    const std::string path = dir_.file(name);
    run_or_fail("convert " + picture + " " + convert_options + " ppm:- | cjpeg " + cjpeg_options + " > " +
                shell_quote(path));
    return path;
  }

  // The preview judged against the main picture, as a merge judges it: the
  // main picture shrunk to 256 pixels a side at most, the preview against
  // it in every orientation.
  Resemblance judge(const std::string& main_path, int main_width, int main_height, const std::string& preview_path)
  {
    const ParsedBmp preview = parse_bmp24(djpeg_bmp(preview_path, true));
    EXPECT_TRUE(preview.ok);
    const RgbPixels pixels = {static_cast<std::uint32_t>(preview.width), static_cast<std::uint32_t>(preview.height),
                              preview.rgb.data()};
    const std::uint32_t width = static_cast<std::uint32_t>(main_width),
                        height = static_cast<std::uint32_t>(main_height);
    // Shrinks so the longer side is 256. For example, 320x240 gives 256x192, and 360x240 gives
    // 256x170 (240*256/360 = 170.67, cut down).
    const std::uint32_t longer = width > height ? width : height;
    const std::uint32_t sample_width = longer > 256 ? width * 256 / longer : width;
    const std::uint32_t sample_height = longer > 256 ? height * 256 / longer : height;
    std::vector<unsigned char> sample(std::size_t{sample_width} * sample_height * 3);
    // The canvas takes the whole of the main picture into the whole sample.
    PreviewCanvas canvas = {sample_width,         sample_height, sample.data(), {0, 0, sample_width, sample_height}, 1,
                            {0, 0, width, height}};
    char text[step_error_text_size];
    std::FILE* main = std::fopen(main_path.c_str(), "rb");
    EXPECT_NE(main, nullptr);
    // The main picture must render into exactly one canvas.
    EXPECT_EQ(render_previews(main, &canvas, 1, text), 1);
    std::fclose(main);
    // The sample's sums are sized by main_sample_sums and filled from the rendered sample.
    // best_resemblance then weighs the whole preview against them, knowing the main picture's full
    // size.
    std::vector<std::uint32_t> sums(main_sample_sums(sample_width, sample_height));
    sum_main_sample({sample_width, sample_height, sample.data()}, sums.data());
    return best_resemblance({pixels, pixels.width, pixels.height}, {sample_width, sample_height, sums.data()}, width,
                            height);
  }

  ScratchDir dir_;
};

// ImageMagick's built-in pictures; each serves as a main picture and as another picture for the
// rest.
const std::vector<std::string> pictures = {"wizard:", "rose:", "logo:", "netscape:", "granite:"};

}  // namespace

TEST_F(PreviewLikeness, PreviewsMadeAsCamerasAndEditorsMakeThemPassAndOtherPicturesDoNot)
{
  struct Making {
    const char* name;
    std::string convert_options, cjpeg_options;
  };
  const std::vector<Making> makings = {
    {"area average, quality 75", "-resize 160x120!", "-quality 75"},
    {"nearest pixel, quality 50", "-filter point -resize 160x120!", "-quality 50"},
    {"sharpened, 96x72", "-resize 96x72! -sharpen 0x1", "-quality 90"},
    {"brighter and more saturated", "-modulate 108,115 -resize 160x120!", "-quality 80"},
    {"cropped by 2 %", "-gravity center -crop 98%x98%+0+0 +repage -resize 160x120!", "-quality 80"},
    {"grey", "-resize 160x120! -colorspace gray", "-quality 80 -grayscale"},
  };
  // Each making of a picture's preview must pass, in orientation 1. Each other picture at the
  // preview's size, 160x120, must fail.
  for (std::size_t p = 0; p < pictures.size(); ++p) {
    const std::string main = picture_file("main.jpg", pictures[p], "-resize 320x240!");
    for (const Making& making : makings) {
      if (pictures[p] != "wizard:" && making.name == std::string("grey"))
        continue;  // a grey preview of a colourful picture is not close in colour
      const Resemblance judgement =
        judge(main, 320, 240, picture_file("preview.jpg", pictures[p], making.convert_options, making.cjpeg_options));
      EXPECT_TRUE(judgement.alike) << pictures[p] << ", " << making.name << ": correlation "
                                   << judgement.likeness.correlation << ", mean difference "
                                   << judgement.likeness.mean_difference;
      EXPECT_EQ(judgement.orientation, 1) << pictures[p] << ", " << making.name;
    }
    for (std::size_t q = 0; q < pictures.size(); ++q) {
      if (q == p)
        continue;
      // Another picture has the same shape as a true preview, so only its content can tell them
      // apart.
      const Resemblance judgement = judge(main, 320, 240, picture_file("other.jpg", pictures[q], "-resize 160x120!"));
      EXPECT_FALSE(judgement.alike) << pictures[q] << " as a preview of " << pictures[p] << ", orientation "
                                    << judgement.orientation << ": correlation " << judgement.likeness.correlation
                                    << ", mean difference " << judgement.likeness.mean_difference;
    }
  }
}

TEST_F(PreviewLikeness, APreviewIsFoundInTheOrientationItShowsThePictureIn)
{
  // ImageMagick's operation that shows a picture as each orientation does.
  const char* const shown_by[] = {"",           "",           "-flop",       "-rotate 180", "-flip",
                                  "-transpose", "-rotate 90", "-transverse", "-rotate 270"};
  // Index 0 of shown_by is never used, so an orientation indexes it directly; orientation 1 adds
  // no operation.
  for (const std::string& picture : {std::string("wizard:"), std::string("rose:")}) {
    const std::string main = picture_file("main.jpg", picture, "-resize 320x240!");
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const Resemblance judgement = judge(
        main, 320, 240, picture_file("preview.jpg", picture, std::string("-resize 160x120! ") + shown_by[orientation]));
      EXPECT_TRUE(judgement.alike) << picture << ", " << orientation;
      EXPECT_EQ(judgement.orientation, orientation) << picture << ": correlation " << judgement.likeness.correlation
                                                    << ", mean difference " << judgement.likeness.mean_difference;
      // A preview turned a quarter is 120x160, which still fills its frame once turned back, so
      // framing stays whole.
      EXPECT_EQ(judgement.framing.framing, framing_whole);
    }
  }
}

TEST_F(PreviewLikeness, ThePictureKeepsItsShapeInFramesOfAnother)
{
  struct Case {
    const char* name;
    int main_width, main_height;
    std::string preview;  // ImageMagick options making a preview of the wizard
    bool alike;
    Framing framing;
    // place is the picture's rectangle within the preview; part is the rectangle of the main
    // picture it shows.
    PictureRect place, part;
  };
  // A 160x107 picture centred in 120 rows starts at row 6 ((120-107)/2 = 6.5, cut down). A 90-wide
  // picture centred in 160 starts at column 35. The 3:2 picture that fills 4:3 shows a 320x240
  // part of 360x240, with 20 pixels cut from each side. A 160x80 band is 2:1, not 3:2.
  const Case cases[] = {
    {"4:3 in 4:3: the whole frame",
     320,
     240,
     "-resize 160x120!",
     true,
     framing_whole,
     {0, 0, 160, 120},
     {0, 0, 320, 240}},
    {"3:2 in nearly 3:2: the whole frame",
     360,
     240,
     "-resize 160x106!",
     true,
     framing_whole,
     {0, 0, 160, 106},
     {0, 0, 360, 240}},
    {"3:2 in 4:3 with bands above and below",
     360,
     240,
     "-resize 160x107! -background black -gravity center -extent 160x120",
     true,
     framing_letterbox,
     {0, 6, 160, 107},
     {0, 0, 360, 240}},
    {"3:4 in 4:3 with bands left and right",
     240,
     320,
     "-resize 90x120! -background black -gravity center -extent 160x120",
     true,
     framing_letterbox,
     {35, 0, 90, 120},
     {0, 0, 240, 320}},
    {"3:2 cropped to fill 4:3",
     360,
     240,
     "-resize 360x240! -resize 160x120^ -gravity center -extent 160x120",
     true,
     framing_cropped,
     {0, 0, 160, 120},
     {20, 0, 320, 240}},
    {"3:2 squeezed into 4:3 within bands: not a picture of its shape",
     360,
     240,
     "-resize 160x80! -background black -gravity center -extent 160x120",
     false,
     framing_letterbox,
     {},
     {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string main = picture_file(
      "main.jpg", "wizard:", "-resize " + std::to_string(c.main_width) + "x" + std::to_string(c.main_height) + "!");
    const Resemblance judgement =
      judge(main, c.main_width, c.main_height, picture_file("preview.jpg", "wizard:", c.preview));
    EXPECT_EQ(judgement.alike, c.alike) << judgement.likeness.correlation << " " << judgement.likeness.mean_difference;
    if (!c.alike)
      continue;
    EXPECT_EQ(judgement.orientation, 1);
    EXPECT_EQ(judgement.framing.framing, c.framing);
    const PictureRect& place = judgement.framing.place;
    // One pixel either way allows for rounding when places are measured.
    EXPECT_NEAR(place.left, c.place.left, 1);
    EXPECT_NEAR(place.top, c.place.top, 1);
    EXPECT_NEAR(place.width, c.place.width, 1);
    EXPECT_NEAR(place.height, c.place.height, 1);
    const PictureRect& part = judgement.framing.part;
    EXPECT_NEAR(part.left, c.part.left, 1);
    EXPECT_NEAR(part.top, c.part.top, 1);
    EXPECT_NEAR(part.width, c.part.width, 1);
    EXPECT_NEAR(part.height, c.part.height, 1);
  }
}

TEST(PreviewFraming, DarkContentIsNotABand)
{
  // A 3:2 picture in a 4:3 frame whose top third is dark sky, and nothing
  // dark below: one band where a letterbox has two is no letterbox.
  const PictureRect unbanded = {0, 40, 160, 80};
  // Only the top 40 rows are outside the given rectangle. With a single dark edge, the 3:2 picture
  // is judged cropped to fill the frame.
  const PictureFraming framing = frame_main_picture(160, 120, unbanded, 360, 240);
  // By contrast, {0, 7, 160, 106} leaves 7 rows above and 120-113 = 7 below, a letterbox's pair of
  // bands.
  EXPECT_EQ(framing.framing, framing_cropped);
  // Dark rows along both edges, as deep as the letterbox's: a letterbox.
  EXPECT_EQ(frame_main_picture(160, 120, {0, 7, 160, 106}, 360, 240).framing, framing_letterbox);
  // Of nearly its shape, the frame is filled whatever is dark in it.
  EXPECT_EQ(frame_main_picture(160, 106, {0, 1, 160, 105}, 360, 240).framing, framing_whole);
}
