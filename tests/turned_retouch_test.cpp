// A retouched picture saved turned as the source's Exif orientation shows
// it: turned by ImageMagick as an editor shows each of the eight
// orientations (exiftool sets the tag), merged, and held to the merge of the
// same retouch unturned, byte for byte; a JPEG opened straight in an editor
// that turns it, held to its coefficients and to what ImageMagick shows; a
// retouch left as stored, or alike both ways, taken as it is; and a picture
// of another size refused before any decoding.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "jobs/job_texts.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/program_folder.h"
#include "tests/support/test_support.h"

namespace {

// How ImageMagick turns a picture as each orientation shows it, and back.
struct Turn {
  int orientation;
  const char* turn;
  const char* turn_back;
};
const Turn turns[] = {
  {1, "", ""},
  {2, "-flop", "-flop"},
  {3, "-rotate 180", "-rotate 180"},
  {4, "-flip", "-flip"},
  {5, "-transpose", "-transpose"},
  {6, "-rotate 90", "-rotate 270"},
  {7, "-transverse", "-transverse"},
  {8, "-rotate 270", "-rotate 90"},
};

const Turn& turn_of(int orientation) { return turns[orientation - 1]; }

const std::string turned_line = messages::retouched_turned_back;

class TurnedRetouch : public ProgramFolder {
protected:
  // A copy of a JPEG with its Exif orientation set by exiftool.
  void tag(const std::string& jpeg, int orientation, const std::string& tagged) const
  {
    run_or_fail("cp " + quoted(jpeg) + " " + quoted(tagged));
    run_or_fail("exiftool -q -overwrite_original -Orientation#=" + std::to_string(orientation) + " " + quoted(tagged));
  }

  std::string orientation_of(const std::string& jpeg) const
  {
    return run_command("exiftool -s3 -n -Orientation " + quoted(jpeg)).output;
  }

  // What ImageMagick's compare counts of pixels that differ.
  std::string differing_pixels(const std::string& a, const std::string& b) const
  {
    return run_command("cd " + shell_quote(dir_.path()) + " && compare -metric AE " + a + " " + b + " null: 2>&1")
      .output;
  }
};

// The result of a merge with the line saying the picture was turned back
// after the lines saying what was replaced.
std::string with_turned_line(const std::string& output)
{
  return output.substr(0, output.size() - 1) + "\n" + turned_line + "\n";
}

}  // namespace

// Each orientation, on a picture whose size tells a quarter turn (5 to 8)
// and cannot tell the others, and on a square one, where no size tells:
// the retouch turned as an editor shows it merges to the very bytes of the
// retouch as stored.
TEST_F(TurnedRetouch, EveryOrientationMergesToTheBytesOfTheUnturnedRetouch)
{
  struct Shape {
    const char* name;
    int width, height;
    int first_orientation;
  };
  const Shape shapes[] = {{"wide", 88, 56, 1}, {"square", 72, 72, 5}};
  struct Form {
    const char* name;
    const char* imagemagick;
  };
  const Form forms[] = {{"bmp", "-type TrueColor BMP3:"}, {"png", "PNG24:"}};
  for (const Shape& shape : shapes) {
    make_jpeg(file("plain.jpg"),
              "wizard:", "-resize " + std::to_string(shape.width) + "x" + std::to_string(shape.height) + "!",
              "-quality 88 -sample 2x2");
    for (int orientation = shape.first_orientation; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(shape.name) + ", orientation " + std::to_string(orientation));
      tag("plain.jpg", orientation, "source.jpg");
      ASSERT_EQ(kestrin("-decode " + quoted("source.jpg") + " " + quoted("decoded.bmp")).exit_status, 0);
      convert("decoded.bmp +antialias -fill 'rgb(40,90,200)' -draw 'rectangle 21,9 38,22' -type TrueColor "
              "BMP3:retouched.bmp");
      const CommandResult as_stored = merge("source.jpg", "retouched.bmp", "as-stored.jpg");
      ASSERT_EQ(as_stored.exit_status, 0) << as_stored.output;
      EXPECT_EQ(as_stored.output.find(turned_line), std::string::npos) << as_stored.output;
      EXPECT_EQ(as_stored.output.find("Replaced all"), std::string::npos) << as_stored.output;
      const Bytes expected = read_bytes(file("as-stored.jpg"));

      for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string turned = std::string("turned.") + form.name;
        convert("retouched.bmp " + std::string(turn_of(orientation).turn) + " " + form.imagemagick + turned);
        const CommandResult merged = merge("source.jpg", turned, "merged.jpg");
        ASSERT_EQ(merged.exit_status, 0) << merged.output;
        EXPECT_EQ(merged.output, orientation == 1 ? as_stored.output : with_turned_line(as_stored.output));
        EXPECT_TRUE(read_bytes(file("merged.jpg")) == expected);
        EXPECT_EQ(orientation_of("merged.jpg"), std::to_string(orientation) + "\n");
      }
    }
  }
}

// ImageMagick opening the JPEG itself, turned by its orientation, drawn on
// and saved as PNG: exactly the MCUs under the drawing (found by turning the
// drawing back with ImageMagick) are replaced, and the output shown turned
// is the editor's picture, pixel for pixel, away from the replaced MCUs.
TEST_F(TurnedRetouch, AJpegOpenedStraightInAnEditorThatTurnsItReplacesOnlyTheDrawnOverMcus)
{
  make_jpeg(file("plain.jpg"), "wizard:", "-resize 130x90!", "-quality 88 -sample 2x2");
  // Pixels 37..58 across and 21..44 down of the picture as shown.
  const std::string rectangle = "rectangle 37,21 58,44";
  // The replaced MCUs reach at most one MCU (16 pixels) past the drawing,
  // and their chroma two pixels further.
  const std::string around_the_drawing = "rectangle 19,3 76,62";
  for (int orientation = 2; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    tag("plain.jpg", orientation, "source.jpg");
    convert("source.jpg -auto-orient +antialias -fill 'rgb(40,90,200)' -draw '" + rectangle + "' edited.png");
    const CommandResult merged = merge("source.jpg", "edited.png", "merged.jpg");
    ASSERT_EQ(merged.exit_status, 0) << merged.output;
    EXPECT_NE(merged.output.find(turned_line), std::string::npos) << merged.output;
    EXPECT_EQ(orientation_of("merged.jpg"), std::to_string(orientation) + "\n");

    // The drawing where the stored picture has it.
    convert("edited.png -fill black -colorize 100 -fill white -draw '" + rectangle + "' " +
            turn_of(orientation).turn_back + " drawing.png");
    const std::string box =
      run_command("cd " + shell_quote(dir_.path()) + " && convert drawing.png -format '%@' info:").output;
    int width = 0, height = 0, left = 0, top = 0;
    ASSERT_EQ(std::sscanf(box.c_str(), "%dx%d+%d+%d", &width, &height, &left, &top), 4) << box;
    const int right = left + width - 1, bottom = top + height - 1;

    const ChangedMcus changes = changed_mcus(inspect_jpeg(file("source.jpg")), inspect_jpeg(file("merged.jpg")));
    ASSERT_EQ(changes.columns * changes.rows, 9 * 6);
    for (int row = 0; row < changes.rows; ++row)
      for (int column = 0; column < changes.columns; ++column) {
        const bool drawn_over = column * changes.mcu_width <= right && (column + 1) * changes.mcu_width > left &&
          row * changes.mcu_height <= bottom && (row + 1) * changes.mcu_height > top;
        EXPECT_EQ(changes.at(row, column), drawn_over) << "MCU row " << row << ", column " << column;
      }

    convert("merged.jpg -auto-orient -fill black -draw '" + around_the_drawing + "' shown.png");
    convert("edited.png -fill black -draw '" + around_the_drawing + "' edited-away.png");
    EXPECT_EQ(differing_pixels("shown.png", "edited-away.png"), "0");
  }
}

// A retouch of the picture as stored, of a source whose orientation keeps
// the size, is taken as it is: the same coefficients as its merge into the
// untagged source. So is a picture alike both ways, where neither way
// changes anything.
TEST_F(TurnedRetouch, ARetouchAsStoredOrAlikeBothWaysIsTakenAsItIs)
{
  make_jpeg(file("wizard.jpg"), "wizard:", "-resize 88x56!", "-quality 88 -sample 2x2");
  make_jpeg(file("square.jpg"), "wizard:", "-resize 72x72!", "-quality 88 -sample 2x2");
  make_jpeg(file("flat.jpg"), "xc:'rgb(120,130,140)'", "-resize 48x48!", "-quality 88 -sample 2x2");
  struct Case {
    const char* source;
    int orientation;
    bool retouched;
  };
  const Case cases[] = {
    {"wizard.jpg", 2, true}, {"wizard.jpg", 3, true}, {"wizard.jpg", 4, true},
    {"square.jpg", 6, true}, {"flat.jpg", 3, false},  {"flat.jpg", 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + ", orientation " + std::to_string(c.orientation));
    ASSERT_EQ(kestrin("-decode " + quoted(c.source) + " " + quoted("decoded.bmp")).exit_status, 0);
    const std::string retouch = c.retouched ? "+antialias -fill 'rgb(40,90,200)' -draw 'rectangle 21,9 38,22' " : "";
    convert("decoded.bmp " + retouch + "-type TrueColor BMP3:retouched.bmp");
    const CommandResult untagged = merge(c.source, "retouched.bmp", "untagged.jpg");
    ASSERT_EQ(untagged.exit_status, 0) << untagged.output;
    tag(c.source, c.orientation, "tagged.jpg");
    const CommandResult merged = merge("tagged.jpg", "retouched.bmp", "merged.jpg");
    ASSERT_EQ(merged.exit_status, 0) << merged.output;
    EXPECT_EQ(merged.output, untagged.output);
    EXPECT_EQ(merged.output.find(turned_line), std::string::npos);
    if (!c.retouched) {
      EXPECT_NE(merged.output.find("Nothing was replaced: every MCU keeps the original's exact coefficients."),
                std::string::npos)
        << merged.output;
    }
    EXPECT_EQ(run_command("jpegtran -copy none " + quoted("merged.jpg")).output,
              run_command("jpegtran -copy none " + quoted("untagged.jpg")).output);
  }
}

// Only the size as stored, or as the orientation turns it, is taken; any
// other is refused once both headers are read, before a picture whose
// decoding could not end soon is decoded.
TEST_F(TurnedRetouch, APictureOfAnotherSizeIsStillRefusedBeforeDecoding)
{
  make_jpeg(file("plain.jpg"), "wizard:", "-resize 88x56!", "-quality 88 -sample 2x2");
  ASSERT_EQ(kestrin("-decode " + quoted("plain.jpg") + " " + quoted("decoded.bmp")).exit_status, 0);
  convert("decoded.bmp -rotate 90 -type TrueColor BMP3:quarter.bmp");
  convert("decoded.bmp -rotate 90 -crop 56x87+0+0 +repage -type TrueColor BMP3:quarter-cut.bmp");
  convert("decoded.bmp -crop 40x30+0+0 +repage -type TrueColor BMP3:small.bmp");
  make_jpeg_claiming_size(file("huge.jpg"), "-grayscale", 65500, 60000);
  WithJpegmem plenty("100000m");
  struct Case {
    const char* source;
    int orientation;
    const char* retouched;
  };
  const Case cases[] = {
    {"plain.jpg", 1, "quarter.bmp"},     {"plain.jpg", 3, "quarter.bmp"}, {"plain.jpg", 2, "quarter.bmp"},
    {"plain.jpg", 6, "quarter-cut.bmp"}, {"huge.jpg", 6, "small.bmp"},    {"huge.jpg", 3, "small.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + ", orientation " + std::to_string(c.orientation) + ", " + c.retouched);
    std::remove(file("merged.jpg").c_str());
    tag(c.source, c.orientation, "tagged.jpg");
    const CommandResult merged = merge("tagged.jpg", c.retouched, "merged.jpg");
    EXPECT_EQ(merged.output, "\nError:Step.2 Compare\nPicture size is different\n");
    EXPECT_EQ(merged.exit_status, 1);
    EXPECT_FALSE(file_exists(file("merged.jpg")));
  }
}
