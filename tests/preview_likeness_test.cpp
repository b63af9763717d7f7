// Telling a preview of the main picture from another picture: previews made
// the ways cameras and editors make them pass, with and without black bands;
// a picture of something else of the same shape does not. The previews are
// made by ImageMagick and cjpeg, decoded by djpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "collage/preview_likeness.h"
#include "codec/codec_call.h"
#include "collage/preview_pictures.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/test_support.h"

namespace {

class PreviewLikeness : public ::testing::Test {
protected:
  std::string picture_file(const std::string& name, const std::string& picture, const std::string& convert_options,
                           const std::string& cjpeg_options = "-quality 85")
  {
    const std::string path = dir_.file(name);
    run_or_fail("convert " + picture + " " + convert_options + " ppm:- | cjpeg " + cjpeg_options + " > " + shell_quote(path));
    return path;
  }

  struct Judgement {
    bool of_shape = false;
    PictureRect place{};
    Likeness likeness{};
    bool preview = false;
  };

  // The preview judged against the main picture, as a merge judges it.
  Judgement judge(const std::string& main_path, int main_width, int main_height, const std::string& preview_path)
  {
    Judgement judgement;
    const ParsedBmp preview = parse_bmp24(djpeg_bmp(preview_path, true));
    EXPECT_TRUE(preview.ok);
    const RgbPixels pixels = {static_cast<std::uint32_t>(preview.width), static_cast<std::uint32_t>(preview.height),
                              preview.rgb.data()};
    judgement.of_shape = place_in_frame(pixels, static_cast<std::uint32_t>(main_width),
                                        static_cast<std::uint32_t>(main_height), false, judgement.place);
    if (!judgement.of_shape)
      return judgement;
    std::uint32_t columns = 0, rows = 0;
    likeness_grid(judgement.place, columns, rows);
    std::vector<unsigned char> cells(columns * rows * 3), shrunk(columns * rows * 3);
    average_cells(pixels, judgement.place, columns, rows, cells.data());
    PreviewCanvas canvas = {columns, rows, shrunk.data(), {0, 0, columns, rows}};
    char text[step_error_text_size];
    std::FILE* main = std::fopen(main_path.c_str(), "rb");
    EXPECT_NE(main, nullptr);
    EXPECT_EQ(render_previews(main, &canvas, 1, text), 1);
    std::fclose(main);
    judgement.likeness = compare_cells(cells.data(), shrunk.data(), columns * rows);
    judgement.preview = is_picture_of_main_picture(judgement.likeness);
    return judgement;
  }

  ScratchDir dir_;
};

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
  for (std::size_t p = 0; p < pictures.size(); ++p) {
    const std::string main = picture_file("main.jpg", pictures[p], "-resize 320x240!");
    for (const Making& making : makings) {
      if (pictures[p] != "wizard:" && making.name == std::string("grey"))
        continue;  // a grey preview of a colourful picture is not close in colour
      const Judgement judgement =
        judge(main, 320, 240, picture_file("preview.jpg", pictures[p], making.convert_options, making.cjpeg_options));
      EXPECT_TRUE(judgement.preview) << pictures[p] << ", " << making.name << ": correlation "
                                     << judgement.likeness.correlation << ", mean difference "
                                     << judgement.likeness.mean_difference;
    }
    for (std::size_t q = 0; q < pictures.size(); ++q) {
      if (q == p)
        continue;
      const Judgement judgement = judge(main, 320, 240, picture_file("other.jpg", pictures[q], "-resize 160x120!"));
      EXPECT_FALSE(judgement.preview) << pictures[q] << " as a preview of " << pictures[p] << ": correlation "
                                      << judgement.likeness.correlation << ", mean difference "
                                      << judgement.likeness.mean_difference;
    }
  }
}

TEST_F(PreviewLikeness, BlackBandsAreMeasuredAndPlaceThePictureWhenTheShapesDiffer)
{
  struct Case {
    const char* name;
    int main_width, main_height;
    std::string preview;  // ImageMagick options making a 160x120 preview of the wizard
    bool of_shape;
    PictureRect place;
  };
  const Case cases[] = {
    {"4:3 in 4:3: the whole frame", 320, 240, "-resize 160x120!", true, {0, 0, 160, 120}},
    {"3:2 in 4:3 with bands above and below", 360, 240,
     "-resize 160x107! -background black -gravity center -extent 160x120", true, {0, 6, 160, 107}},
    {"3:4 in 4:3 with bands left and right", 240, 320,
     "-resize 90x120! -background black -gravity center -extent 160x120", true, {35, 0, 90, 120}},
    {"3:2 stretched into 4:3: not of its shape", 360, 240, "-resize 160x120!", false, {}},
    {"3:2 in 4:3 with bands that do not make its shape", 360, 240,
     "-resize 160x80! -background black -gravity center -extent 160x120", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string main = picture_file("main.jpg", "wizard:", "-resize " + std::to_string(c.main_width) + "x" +
                                                                    std::to_string(c.main_height) + "!");
    const Judgement judgement = judge(main, c.main_width, c.main_height, picture_file("preview.jpg", "wizard:", c.preview));
    EXPECT_EQ(judgement.of_shape, c.of_shape);
    if (c.of_shape) {
      EXPECT_NEAR(judgement.place.left, c.place.left, 1);
      EXPECT_NEAR(judgement.place.top, c.place.top, 1);
      EXPECT_NEAR(judgement.place.width, c.place.width, 2);
      EXPECT_NEAR(judgement.place.height, c.place.height, 2);
      EXPECT_TRUE(judgement.preview) << judgement.likeness.correlation << " " << judgement.likeness.mean_difference;
    }
  }
}
