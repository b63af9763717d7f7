// What a camera or phone stored around the picture survives a merge:
// trailers byte for byte, the multi-picture index pointing at every picture,
// and previews made again from the merged picture when anything was
// replaced. Checked with exiftool and ImageMagick, never with Kestrin's own
// parsers.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "jobs/job.h"
#include "jobs/merge_job.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/stored_extras.h"
#include "tests/support/test_support.h"

namespace {

class StoredExtras : public ::testing::Test {
protected:
  // A JPEG of a picture, as bytes.
  Bytes jpeg_of(const std::string& picture, int width, int height,
                const std::string& options = "-quality 85 -sample 2x2")
  {
    const std::string path = dir_.file("made.jpg");
    make_jpeg(path, picture, "-resize " + std::to_string(width) + "x" + std::to_string(height) + "!", options);
    return read_bytes(path);
  }

  // Merges the source with a retouched BMP: its decoding, with a bright
  // block drawn over a part of it when `retouch` is set.
  void merge(const Bytes& source_bytes, bool retouch, bool optimize = false)
  {
    write_bytes(source(), source_bytes);
    const std::string decoded = run_command("djpeg -bmp " + shell_quote(source()) + " 2>/dev/null").output;
    ParsedBmp picture = parse_bmp24(Bytes(decoded.begin(), decoded.end()));
    ASSERT_TRUE(picture.ok);
    if (retouch)
      for (int y = picture.height / 4; y < picture.height * 3 / 4; ++y)
        for (int x = picture.width / 8; x < picture.width / 2; ++x)
          for (int c = 0; c < 3; ++c)
            picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3 + c] = c == 1 ? 255 : 0;
    write_bytes(dir_.file("retouched.bmp"), bmp24_from_rgb(picture.width, picture.height, picture.rgb));
    JobRequest request;
    request.source_jpeg_path = source();
    request.picture_path = dir_.file("retouched.bmp");
    request.output_jpeg_path = output();
    request.optimize = optimize;
    const JobOutcome outcome = run_merge_job(request, ProgressChannel{});
    ASSERT_EQ(outcome.success, 1) << outcome.text;
    EXPECT_EQ(list_folder(temp_.path()), std::vector<std::string>{});
    result_ = outcome.text;
  }

  // The lines of the last merge's result that say which stored pictures were kept as they were.
  std::string kept_picture_lines() const
  {
    std::string lines;
    for (std::size_t at = result_.find("The file also holds"); at != std::string::npos;
         at = result_.find("The file also holds", at + 1))
      lines += result_.substr(at, result_.find('\n', at) - at) + "\n";
    return lines;
  }

  std::string source() const { return dir_.file("source.jpg"); }
  std::string output() const { return dir_.file("output.jpg"); }

  std::string exiftool(const std::string& arguments, const std::string& file)
  {
    return run_command("exiftool " + arguments + " " + shell_quote(file) + " 2>&1").output;
  }
  Bytes extract(const std::string& tag, const std::string& file)
  {
    const std::string bytes = run_command("exiftool -b -" + tag + " " + shell_quote(file)).output;
    return Bytes(bytes.begin(), bytes.end());
  }

  // How far a preview is from the merged picture shrunk to its size by
  // ImageMagick: the mean difference per sample, 0 to 255.
  double distance_from_merged(const Bytes& preview, int width, int height)
  {
    write_bytes(dir_.file("preview.jpg"), preview);
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "!";
    const CommandResult compare =
      run_command("djpeg -bmp " + shell_quote(output()) + " | convert - -resize " + size + " " +
                  shell_quote(dir_.file("expected.ppm")) + " && compare -metric MAE " +
                  shell_quote(dir_.file("preview.jpg")) + " " + shell_quote(dir_.file("expected.ppm")) + " null: 2>&1");
    // "MAE" prints "<absolute> (<normalised>)".
    const std::size_t open = compare.output.find('(');
    return open == std::string::npos ? 1e9 : std::atof(compare.output.c_str() + open + 1) * 255.0;
  }

  ScratchDir dir_;
  JobTemporaryFolder temp_{dir_.file("tmp")};
  std::string result_;
};

Bytes random_bytes(std::size_t count, unsigned seed)
{
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (unsigned char& byte : bytes)
    byte = static_cast<unsigned char>(random());
  // Markers too, as real trailers have: they must be copied, not read.
  const Bytes markers = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 0xFF, 0xD9};
  std::copy(markers.begin(), markers.end(), bytes.begin() + 100);
  return bytes;
}

}  // namespace

TEST_F(StoredExtras, BytesAfterTheSourcesEoiFollowTheOutputsEoi)
{
  const Bytes trailer = random_bytes(5000, 1);
  for (bool retouch : {true, false}) {
    SCOPED_TRACE(retouch ? "retouched" : "unretouched");
    merge(concatenated(jpeg_of("wizard:", 120, 90), trailer), retouch);
    const Bytes out = read_bytes(output());
    ASSERT_GT(out.size(), trailer.size());
    EXPECT_EQ(Bytes(out.end() - static_cast<long>(trailer.size()), out.end()), trailer);
    EXPECT_EQ(bytes_after_eoi(out), trailer);
    EXPECT_TRUE(inspect_jpeg(output()).ok);
  }
}

TEST_F(StoredExtras, TheMultiPictureIndexFindsEveryPictureAndPreviewsAreMadeAgain)
{
  const Bytes preview = jpeg_of("wizard:", 96, 72, "-quality 80 -sample 2x2");
  const Bytes stereo = jpeg_of("logo:", 64, 48, "-quality 70 -sample 1x1");
  const Bytes trailer = random_bytes(300, 2);
  // The stereo view is the second picture, the preview the third.
  const Bytes file =
    concatenated(mpf_file(jpeg_of("wizard:", 240, 180), {{0x020002, stereo}, {0x010001, preview}}), trailer);

  for (bool retouch : {false, true}) {
    SCOPED_TRACE(retouch ? "retouched" : "unretouched");
    merge(file, retouch);
    const std::string report = exiftool("-a -n -MPImageStart -MPImageLength -MPImageType", output());
    EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    EXPECT_EQ(extract("MPImage2", output()), stereo) << report;
    const Bytes new_preview = extract("PreviewImage", output());
    ASSERT_GT(new_preview.size(), 4u) << report;
    const Bytes out = read_bytes(output());
    EXPECT_EQ(Bytes(out.end() - static_cast<long>(trailer.size()), out.end()), trailer);
    const InspectedJpeg inspected = [&] {
      write_bytes(dir_.file("new-preview.jpg"), new_preview);
      return inspect_jpeg(dir_.file("new-preview.jpg"));
    }();
    ASSERT_TRUE(inspected.ok);
    EXPECT_EQ(inspected.width, 96);
    EXPECT_EQ(inspected.height, 72);
    if (retouch) {
      // Made again: close to the merged picture, where the old one is not.
      EXPECT_LT(distance_from_merged(new_preview, 96, 72), 6.0);
      EXPECT_GT(distance_from_merged(preview, 96, 72), 20.0);
    } else {
      EXPECT_EQ(new_preview, preview) << "nothing replaced: the preview is kept";
    }
  }
}

TEST_F(StoredExtras, TheExifThumbnailIsMadeAgainAndTheMakerNoteKept)
{
  const Bytes thumbnail = jpeg_of("wizard:", 160, 120, "-quality 75 -sample 2x2");
  const Bytes maker_note = {'N', 'o', 't', 'e', 0, 0, 0x12, 0x34, 0, 0, 0x2A, 0, 0, 0};
  // Once with the thumbnail last in the segment, once with bytes after it.
  for (const Bytes& after : {Bytes{}, Bytes(40, 0xAB)}) {
    SCOPED_TRACE(after.empty() ? "thumbnail last" : "bytes after the thumbnail");
    const Bytes exif = exif_payload(maker_note, thumbnail, after);
    const Bytes source_bytes = with_segments_after_soi(jpeg_of("wizard:", 320, 240), {segment(0xE1, exif)});
    merge(source_bytes, true);

    // Every byte before the thumbnail stays, the maker note's included, but
    // for the thumbnail's length (IFD1's tag 0x0202, a LONG).
    Bytes out_exif = find_segment_payload(read_bytes(output()), 0xE1, std::string("Exif\0\0", 6));
    ASSERT_FALSE(out_exif.empty());
    Bytes in_exif = exif;
    const unsigned char length_tag[] = {0x02, 0x02, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};
    for (Bytes* bytes : {&in_exif, &out_exif}) {
      const auto tag = std::search(bytes->begin(), bytes->end(), std::begin(length_tag), std::end(length_tag));
      ASSERT_NE(tag, bytes->end());
      std::fill(tag + 8, tag + 12, 0);
    }
    const std::size_t thumbnail_start = exif.size() - after.size() - thumbnail.size();
    EXPECT_EQ(Bytes(out_exif.begin(), out_exif.begin() + static_cast<long>(thumbnail_start)),
              Bytes(in_exif.begin(), in_exif.begin() + static_cast<long>(thumbnail_start)));
    if (!after.empty()) {
      EXPECT_EQ(Bytes(out_exif.end() - static_cast<long>(after.size()), out_exif.end()), after);
    }
    EXPECT_EQ(extract("MakerNoteUnknown", output()), maker_note);

    const Bytes new_thumbnail = extract("ThumbnailImage", output());
    ASSERT_GT(new_thumbnail.size(), 4u) << exiftool("-a -G1 -s", output());
    EXPECT_NE(new_thumbnail, thumbnail);
    EXPECT_LT(distance_from_merged(new_thumbnail, 160, 120), 6.0);
    EXPECT_GT(distance_from_merged(thumbnail, 160, 120), 20.0);
  }
}

TEST_F(StoredExtras, AnUnretouchedMergeKeepsEverySegmentPreviewAndTrailer)
{
  const Bytes thumbnail = jpeg_of("wizard:", 160, 120, "-quality 75");
  const Bytes preview = jpeg_of("wizard:", 96, 72);
  const Bytes trailer = random_bytes(700, 3);
  const Bytes first =
    with_segments_after_soi(jpeg_of("wizard:", 320, 240),
                            {segment(0xE1, exif_payload({'n', 'o', 't', 'e'}, thumbnail)),
                             segment(0xFE, {'a', ' ', 'c', 'o', 'm', 'm', 'e', 'n', 't'}),
                             segment(0xED, {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0})});
  const Bytes file = concatenated(mpf_file(first, {{0x010001, preview}}, true), trailer);
  merge(file, false);
  EXPECT_EQ(read_bytes(output()), file);
  merge(file, false, true);

  // Written again with -optimize: the library writes its own JFIF header
  // first, the source's is left out; the index's entries carry the new
  // offsets and sizes.
  const InspectedJpeg in = inspect_jpeg(source()), out = inspect_jpeg(output());
  ASSERT_TRUE(out.ok);
  std::vector<std::pair<int, std::vector<unsigned char>>> expected;
  for (const auto& marker : in.markers)
    if (marker.first != 0xE0)
      expected.push_back(marker);
  ASSERT_EQ(out.markers.size(), expected.size() + 1);
  EXPECT_EQ(out.markers[0].first, 0xE0);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(out.markers[i + 1].first, expected[i].first);
    if (expected[i].first != 0xE2) {
      EXPECT_EQ(out.markers[i + 1].second, expected[i].second) << "segment " << i;
    }
  }
  EXPECT_EQ(bytes_after_eoi(read_bytes(output())), concatenated(preview, trailer));
  EXPECT_EQ(extract("PreviewImage", output()), preview);
  EXPECT_EQ(extract("ThumbnailImage", output()), thumbnail);
}

TEST_F(StoredExtras, MalformedExifAndMultiPictureSegmentsAreCopiedAsTheyAre)
{
  const Bytes thumbnail = jpeg_of("wizard:", 40, 30);
  Bytes exif = exif_payload({'n', 'o', 't', 'e'}, thumbnail);
  // IFD1's thumbnail offset points far past the segment.
  const unsigned char offset_tag[] = {0x01, 0x02, 0x04, 0x00};
  auto entry = std::search(exif.begin(), exif.end(), std::begin(offset_tag), std::end(offset_tag));
  ASSERT_NE(entry, exif.end());
  entry[8] = 0xF0, entry[9] = 0xFF;
  const Bytes other = jpeg_of("logo:", 64, 48);
  Bytes file =
    mpf_file(with_segments_after_soi(jpeg_of("wizard:", 160, 120), {segment(0xE1, exif)}), {{0x010001, other}});
  // The index's second entry points past the end of the file.
  Bytes index = find_segment_payload(file, 0xE2, std::string("MPF\0", 4));
  const auto at = std::search(file.begin(), file.end(), index.begin(), index.end()) - file.begin();
  file[static_cast<std::size_t>(at) + index.size() - 16 + 8 + 3] = 0x7F;
  merge(file, true);

  // The thumbnail, found as a stream, is made again in its place; no other
  // byte of the segment changes.
  const Bytes out = read_bytes(output());
  const Bytes out_exif = find_segment_payload(out, 0xE1, std::string("Exif\0\0", 6));
  ASSERT_EQ(out_exif.size(), exif.size());
  const long thumbnail_start = static_cast<long>(exif.size() - thumbnail.size());
  EXPECT_EQ(Bytes(out_exif.begin(), out_exif.begin() + thumbnail_start),
            Bytes(exif.begin(), exif.begin() + thumbnail_start));
  EXPECT_NE(Bytes(out_exif.begin() + thumbnail_start, out_exif.end()), thumbnail);
  EXPECT_EQ(find_segment_payload(out, 0xE2, std::string("MPF\0", 4)),
            find_segment_payload(file, 0xE2, std::string("MPF\0", 4)));
  EXPECT_EQ(bytes_after_eoi(out), other);
  EXPECT_TRUE(inspect_jpeg(output()).ok);
}

namespace {

// The nth segment of a marker whose payload starts with the signature.
Bytes nth_segment_payload(const Bytes& jpeg, int marker, const std::string& signature, int nth)
{
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const std::size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
    if (jpeg[at + 1] == marker && length - 2 >= signature.size() &&
        std::memcmp(&jpeg[at + 4], signature.data(), signature.size()) == 0 && nth-- == 0)
      return Bytes(jpeg.begin() + static_cast<long>(at + 4), jpeg.begin() + static_cast<long>(at + 2 + length));
    at += 2 + length;
  }
  return {};
}

bool ends_with_eoi(const Bytes& jpeg)
{
  return jpeg.size() >= 4 && jpeg[jpeg.size() - 2] == 0xFF && jpeg.back() == 0xD9;
}

}  // namespace

class StoredPictures : public StoredExtras {
protected:
  // How far a picture is from a JPEG file's picture as ImageMagick makes it
  // with `operations` (turned, resized, cropped): the mean difference per
  // sample, 0 to 255.
  double distance_to(const Bytes& picture, const std::string& jpeg_path, const std::string& operations)
  {
    write_bytes(dir_.file("picture.jpg"), picture);
    const CommandResult compare =
      run_command("djpeg -bmp " + shell_quote(jpeg_path) + " | convert - " + operations + " " +
                  shell_quote(dir_.file("expected.ppm")) + " && compare -metric MAE " +
                  shell_quote(dir_.file("picture.jpg")) + " " + shell_quote(dir_.file("expected.ppm")) + " null: 2>&1");
    const std::size_t open = compare.output.find('(');
    return open == std::string::npos ? 1e9 : std::atof(compare.output.c_str() + open + 1) * 255.0;
  }

  // The same, from the JPEG file's picture shrunk to the picture's size.
  double distance(const Bytes& picture, const std::string& jpeg_path, int width, int height)
  {
    return distance_to(picture, jpeg_path, "-resize " + std::to_string(width) + "x" + std::to_string(height) + "!");
  }

  // Decodes without a word from djpeg.
  bool decodes_cleanly(const Bytes& jpeg)
  {
    write_bytes(dir_.file("check.jpg"), jpeg);
    const CommandResult result = run_command("djpeg " + shell_quote(dir_.file("check.jpg")) + " 2>&1 >/dev/null");
    return result.exit_status == 0 && result.output.empty();
  }

  // Made again from the merged picture: decodes, and is closer to the
  // merged picture than to the source.
  void expect_made_again(const Bytes& renewed, const Bytes& old, int width, int height)
  {
    EXPECT_TRUE(ends_with_eoi(renewed));
    EXPECT_TRUE(bytes_after_eoi(renewed).empty()) << "one stream, then zeros";
    EXPECT_TRUE(decodes_cleanly(renewed));
    EXPECT_NE(renewed, old);
    const double to_merged = distance(renewed, output(), width, height);
    const double to_source = distance(renewed, source(), width, height);
    EXPECT_LT(to_merged, to_source);
    EXPECT_LT(to_merged, 8.0);
  }
};

TEST_F(StoredPictures, EveryPictureOfTheMainPictureIsMadeAgainInItsPlaceAndOthersAreKept)
{
  const Bytes main = jpeg_of("wizard:", 320, 240);
  const Bytes preview = jpeg_of("wizard:", 160, 120, "-quality 75 -sample 2x2");
  const Bytes unrelated = jpeg_of("rose:", 160, 120, "-quality 75 -sample 2x2");
  const Bytes note = {'n', 'o', 't', 'e'};
  std::size_t photoshop_field = 0;

  enum Length { no_field, exif_tag, photoshop_size };
  struct Case {
    const char* name;
    Bytes source;
    Bytes stored;  // the stored picture, as the source holds it
    int marker;    // of its segment; 0 after the picture
    std::string signature;
    int nth;  // which such segment
    bool of_main_picture;
    bool listed;  // a multi-picture preview, written whole where the index says
    bool ends_segment;
    Length length;
    const char* tag;  // exiftool's name for it
  };
  const std::string exif("Exif\0\0", 6);
  const std::vector<Case> cases = {
    {"Exif thumbnail ending its segment", with_segments_after_soi(main, {segment(0xE1, exif_payload(note, preview))}),
     preview, 0xE1, exif, 0, true, false, true, exif_tag, "ThumbnailImage"},
    {"Exif thumbnail in the middle of its segment",
     with_segments_after_soi(main, {segment(0xE1, exif_payload(note, preview, Bytes(40, 0xAB)))}), preview, 0xE1, exif,
     0, true, false, false, exif_tag, "ThumbnailImage"},
    {"second Exif segment after an unreadable one",
     with_segments_after_soi(main,
                             {segment(0xE1, concatenated(Bytes(exif.begin(), exif.end()), Bytes(30, 0x5A))),
                              segment(0xE1, exif_payload(note, preview, Bytes(8, 0xCD)))}),
     preview, 0xE1, exif, 1, true, false, false, exif_tag, ""},
    {"Photoshop thumbnail", with_segment_after_first(main, segment(0xED, photoshop_payload(preview, photoshop_field))),
     preview, 0xED, "Photoshop 3.0", 0, true, false, false, photoshop_size, "PhotoshopThumbnail"},
    {"FlashPix preview", with_segment_after_first(main, segment(0xE2, flashpix_payload(preview))), preview, 0xE2,
     "FPXR", 0, true, false, false, no_field, ""},
    {"JFXX thumbnail", with_segment_after_first(main, segment(0xE0, jfxx_payload(preview))), preview, 0xE0, "JFXX", 0,
     true, false, false, no_field, ""},
    {"maker-note preview",
     with_segments_after_soi(main, {segment(0xE1, exif_payload(maker_note_with_preview(preview), {}))}), preview, 0xE1,
     exif, 0, true, false, false, no_field, ""},
    {"multi-picture large thumbnail", mpf_file(main, {{0x010001, preview}}), preview, 0, "", 0, true, true, false,
     no_field, "PreviewImage"},
    {"stereo view of a multi-picture file", mpf_file(main, {{0x020002, preview}}), preview, 0, "", 0, false, false,
     false, no_field, "MPImage2"},
    {"preview in a trailer", concatenated(main, concatenated(preview, Bytes(20, 0x44))), preview, 0, "", 0, true, false,
     false, no_field, ""},
    {"unrelated picture in a trailer", concatenated(main, unrelated), unrelated, 0, "", 0, false, false, false,
     no_field, ""},
    {"unrelated picture in a FlashPix segment",
     with_segment_after_first(main, segment(0xE2, flashpix_payload(unrelated))), unrelated, 0xE2, "FPXR", 0, false,
     false, false, no_field, ""},
  };

  for (const Case& c : cases) {
    auto container = [&c](const Bytes& jpeg) {
      return c.marker ? nth_segment_payload(jpeg, c.marker, c.signature, c.nth) : bytes_after_eoi(jpeg);
    };
    const Bytes old_container = container(c.source);
    const std::size_t start = find_stream(old_container, c.stored);
    ASSERT_NE(start, std::string::npos) << c.name;
    const std::size_t end = start + c.stored.size();

    for (bool retouch : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (retouch ? ", retouched" : ", unretouched"));
      merge(c.source, retouch);
      const Bytes out_container = container(read_bytes(output()));
      if (!retouch || !c.of_main_picture) {
        EXPECT_EQ(out_container, old_container) << "kept byte for byte";
        if (*c.tag) {
          EXPECT_EQ(extract(c.tag, output()), c.stored);
        }
        continue;
      }
      if (c.listed) {
        expect_made_again(extract(c.tag, output()), c.stored, 160, 120);
        const std::string report = exiftool("-validate -warning -error -a", output());
        EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
        continue;
      }
      // In its old place: every byte of the container outside the old
      // stream's range kept, but the field that names its length.
      Bytes before_out(out_container.begin(), out_container.begin() + static_cast<long>(start));
      Bytes before_old(old_container.begin(), old_container.begin() + static_cast<long>(start));
      const std::size_t range_end = c.ends_segment ? out_container.size() : end;
      ASSERT_LE(range_end, out_container.size());
      const Bytes renewed = stream_in_range(out_container, start, range_end);
      if (c.length == exif_tag) {
        // IFD1's JPEGInterchangeFormatLength, a LONG: its value names the new length.
        const unsigned char tag[] = {0x02, 0x02, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};
        const auto old_at = std::search(before_old.begin(), before_old.end(), std::begin(tag), std::end(tag));
        const auto out_at = std::search(before_out.begin(), before_out.end(), std::begin(tag), std::end(tag));
        ASSERT_NE(out_at, before_out.end());
        const std::size_t value = static_cast<std::size_t>(out_at - before_out.begin()) + 8;
        EXPECT_EQ(before_out[value] | before_out[value + 1] << 8 | before_out[value + 2] << 16, renewed.size());
        std::fill(old_at + 8, old_at + 12, 0);
        std::fill(out_at + 8, out_at + 12, 0);
      }
      if (c.length == photoshop_size) {
        const std::size_t field = photoshop_field;
        EXPECT_EQ(std::size_t{before_out[field]} << 24 | before_out[field + 1] << 16 | before_out[field + 2] << 8 |
                    before_out[field + 3],
                  renewed.size());
        std::fill(before_old.begin() + static_cast<long>(field), before_old.begin() + static_cast<long>(field + 4), 0);
        std::fill(before_out.begin() + static_cast<long>(field), before_out.begin() + static_cast<long>(field + 4), 0);
      }
      EXPECT_EQ(before_out, before_old);
      if (!c.ends_segment) {
        EXPECT_EQ(out_container.size(), old_container.size());
        EXPECT_EQ(Bytes(out_container.begin() + static_cast<long>(end), out_container.end()),
                  Bytes(old_container.begin() + static_cast<long>(end), old_container.end()));
      }
      // The old range holds the new stream, then zeros to its end.
      expect_made_again(renewed, c.stored, 160, 120);
      if (*c.tag) {
        const Bytes read = extract(c.tag, output());
        ASSERT_GE(read.size(), renewed.size());
        EXPECT_EQ(Bytes(read.begin(), read.begin() + static_cast<long>(renewed.size())), renewed);
        if (c.length == exif_tag) {
          EXPECT_EQ(read, renewed) << "the length tag names the new thumbnail's length";
        }
      }
    }
  }
}

namespace {

// Dark rows at the top and bottom, dark columns at the left and right, and
// dark lines anywhere, of a decoded picture: a line is dark where no pixel
// is brighter than 40.
struct DarkLines {
  int top = 0, bottom = 0, left = 0, right = 0, rows = 0, columns = 0;
};
DarkLines dark_lines(const ParsedBmp& picture)
{
  auto bright = [&picture](int x, int y) {
    const unsigned char* p = &picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
    return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000 > 40;
  };
  std::vector<bool> row_dark(static_cast<std::size_t>(picture.height), true),
    column_dark(static_cast<std::size_t>(picture.width), true);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (bright(x, y))
        row_dark[static_cast<std::size_t>(y)] = column_dark[static_cast<std::size_t>(x)] = false;
  DarkLines lines;
  lines.rows = static_cast<int>(std::count(row_dark.begin(), row_dark.end(), true));
  lines.columns = static_cast<int>(std::count(column_dark.begin(), column_dark.end(), true));
  while (lines.top < picture.height && row_dark[static_cast<std::size_t>(lines.top)])
    ++lines.top;
  while (lines.bottom < picture.height && row_dark[static_cast<std::size_t>(picture.height - 1 - lines.bottom)])
    ++lines.bottom;
  while (lines.left < picture.width && column_dark[static_cast<std::size_t>(lines.left)])
    ++lines.left;
  while (lines.right < picture.width && column_dark[static_cast<std::size_t>(picture.width - 1 - lines.right)])
    ++lines.right;
  return lines;
}

}  // namespace

TEST_F(StoredPictures, PreviewsKeepTheirFramingAndAreEnlargedSmoothly)
{
  struct Case {
    const char* name;
    int width, height;  // the main picture
    int preview_width, preview_height;
    int band_rows;       // black rows above and below the picture in the old preview
    bool multi_picture;  // an MPF large thumbnail, else the Exif thumbnail
  };
  const Case cases[] = {
    {"picture smaller than its thumbnail", 80, 80, 120, 120, 0, false},
    {"3:2 picture, 4:3 thumbnail with bands", 240, 160, 160, 120, 13, false},
    {"3:2 picture, preview filling a frame of nearly its shape", 300, 200, 96, 63, 0, true},
    {"picture smaller than its preview, with bands", 90, 60, 160, 120, 13, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int inner = c.preview_height - c.band_rows;
    const std::string old_path = dir_.file("old-preview.jpg");
    run_or_fail("convert wizard: -resize " + std::to_string(c.preview_width) + "x" + std::to_string(inner) +
                "! -background black -gravity center -extent " + std::to_string(c.preview_width) + "x" +
                std::to_string(c.preview_height) + " ppm:- | cjpeg -quality 85 > " + shell_quote(old_path));
    const Bytes old = read_bytes(old_path);
    const Bytes main = jpeg_of("wizard:", c.width, c.height);
    const Bytes source = c.multi_picture ? mpf_file(main, {{0x010001, old}})
                                         : with_segments_after_soi(main, {segment(0xE1, exif_payload({'n'}, old))});
    merge(source, true);
    const Bytes renewed = extract(c.multi_picture ? "PreviewImage" : "ThumbnailImage", output());
    write_bytes(dir_.file("renewed.jpg"), renewed);
    const DarkLines before = dark_lines(parse_bmp24(djpeg_bmp(old_path, false)));
    const ParsedBmp picture = parse_bmp24(djpeg_bmp(dir_.file("renewed.jpg"), false));
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, c.preview_width);
    EXPECT_EQ(picture.height, c.preview_height);
    const DarkLines after = dark_lines(picture);
    // The bands where the old preview had them, within a row; no black line
    // anywhere else.
    EXPECT_NEAR(after.top, before.top, 1);
    EXPECT_NEAR(after.bottom, before.bottom, 1);
    EXPECT_EQ(after.rows, after.top + after.bottom);
    EXPECT_EQ(after.columns, 0);
    if (c.band_rows == 0) {
      EXPECT_EQ(after.rows, 0);
    }
    // Between its bands, the merged picture.
    const int rows = c.preview_height - after.top - after.bottom;
    run_or_fail("convert " + shell_quote(dir_.file("renewed.jpg")) + " -crop " + std::to_string(c.preview_width) + "x" +
                std::to_string(rows) + "+0+" + std::to_string(after.top) + " +repage " +
                shell_quote(dir_.file("part.jpg")));
    EXPECT_LT(distance(read_bytes(dir_.file("part.jpg")), output(), c.preview_width, rows), 12.0);
  }
}

namespace {

// A JPEG of a small picture whose frame header is changed by `patch`, given
// the offset of its SOF0 marker.
template <class Patch>
Bytes patched_frame(Bytes jpeg, Patch patch)
{
  const unsigned char sof[] = {0xFF, 0xC0};
  const auto frame = std::search(jpeg.begin(), jpeg.end(), std::begin(sof), std::end(sof));
  EXPECT_NE(frame, jpeg.end());
  if (frame != jpeg.end())
    patch(jpeg, static_cast<std::size_t>(frame - jpeg.begin()));
  return jpeg;
}

}  // namespace

// Stored pictures that cannot be decoded, or claim more than any preview
// holds, are copied as they are and cost no more than they take to copy.
// Run by the program under an address-space limit of 1 GB, which a merge
// that reserved a canvas per claimed preview, or read a listed picture
// whole, exceeds (an AddressSanitizer build runs without the limit).
TEST_F(StoredPictures, HostileStoredPicturesAreCopiedAsTheyAreAndTheMergeSucceeds)
{
  const Bytes main = jpeg_of("wizard:", 160, 120);
  make_jpeg_claiming_size(dir_.file("claiming.jpg"), "-quality 75", 3840, 2160);
  const Bytes header_only = read_bytes(dir_.file("claiming.jpg"));
  const Bytes small = jpeg_of("wizard:", 80, 60, "-quality 75 -sample 2x2");
  const Bytes undefined_table = patched_frame(small, [](Bytes& j, std::size_t sof) { j[sof + 12] = 5; });
  const Bytes large_sampling = patched_frame(small, [](Bytes& j, std::size_t sof) {
    for (int component = 0; component < 3; ++component)
      j[sof + 11 + 3 * component] = 0x44;
  });

  struct Case {
    const char* name;
    Bytes source;
    std::string kept;           // the line that says what was kept as it was
    long long listed_size = 0;  // a picture of this size listed after the file's bytes, as a hole
  };
  auto many = [&](int count) {
    return mpf_file(main, std::vector<MpfPicture>(static_cast<std::size_t>(count), MpfPicture{0x010001, header_only}));
  };
  const std::string undecodable =
    "The file also holds 1 picture Kestrin kept as it was, one Kestrin cannot decode; it may still show what you "
    "removed.";
  // Each would take more decoding than a file of their bytes justifies.
  auto over_budget_ones = [](int count) {
    return "The file also holds " + std::to_string(count) +
      " pictures Kestrin kept as they were, ones that would cost more to make again than the file justifies; "
      "they may still show what you removed.";
  };
  const std::vector<Case> cases = {
    {"64 previews of header only, each claiming 3840x2160", many(64), over_budget_ones(64)},
    {"256 previews of header only, each claiming 3840x2160", many(256), over_budget_ones(256)},
    {"a preview with an undefined quantization table", mpf_file(main, {{0x010001, undefined_table}}), undecodable},
    {"a preview with sampling factors too large", mpf_file(main, {{0x010001, large_sampling}}), undecodable},
    {"a 1 GB picture listed as a preview", mpf_file(main, {{0x010001, small}}),
     "The file also holds 1 picture Kestrin kept as it was, one larger than any preview (more than a 4K frame); it "
     "may still show what you removed.",
     1LL << 30},
  };
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 1048576; ";
#endif
#else
  const std::string limit = "ulimit -v 1048576; ";
#endif

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.source;
    if (c.listed_size) {
      // The last index entry (16 bytes at the payload's end) names the hole.
      const Bytes index = find_segment_payload(file, 0xE2, std::string("MPF\0", 4));
      const std::size_t at = find_stream(file, index) + index.size() - 16 + 4;
      for (int i = 0; i < 4; ++i)
        file[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(c.listed_size >> (8 * i));
      file.resize(file.size() - small.size());
    }
    write_bytes(source(), file);
    if (c.listed_size)
      run_or_fail("truncate -s +" + std::to_string(c.listed_size) + " " + shell_quote(source()));
    const std::string decoded = run_command("djpeg -bmp " + shell_quote(source()) + " 2>/dev/null").output;
    ParsedBmp picture = parse_bmp24(Bytes(decoded.begin(), decoded.end()));
    ASSERT_TRUE(picture.ok);
    for (int y = 10; y < 50; ++y)
      for (int x = 10; x < 60; ++x)
        picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3] = 255;
    write_bytes(dir_.file("retouched.bmp"), bmp24_from_rgb(picture.width, picture.height, picture.rgb));

    const CommandResult run =
      run_command(limit + shell_quote(kestrin_binary()) + " -merge " + shell_quote(source()) + " " +
                  shell_quote(dir_.file("retouched.bmp")) + " " + shell_quote(output()) + " 2>&1");
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(without_kept_lines(run.output), "\nOK\n" + c.kept + "\n");
    EXPECT_EQ(list_folder(temp_.path()), std::vector<std::string>{});
    EXPECT_EQ(run_command("djpeg " + shell_quote(output()) + " >/dev/null 2>&1; echo $?").output, "0\n");
    const std::string report = exiftool("-validate -warning -error -a", output());
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    if (c.listed_size) {
      // The hole follows the output's picture whole.
      auto length_after_picture = [](const std::string& path) {
        Bytes head(1 << 20);
        std::FILE* opened = std::fopen(path.c_str(), "rb");
        head.resize(opened ? std::fread(head.data(), 1, head.size(), opened) : 0);
        if (opened)
          std::fclose(opened);
        struct stat status {};
        const long long eoi = static_cast<long long>(head.size() - bytes_after_eoi(head).size());
        return stat(path.c_str(), &status) == 0 ? status.st_size - eoi : -1;
      };
      EXPECT_EQ(length_after_picture(output()), c.listed_size);
      EXPECT_EQ(length_after_picture(source()), c.listed_size);
    } else {
      // Nothing after the picture was rendered again: it follows byte for byte.
      EXPECT_EQ(bytes_after_eoi(read_bytes(output())), bytes_after_eoi(file));
    }
  }
}

TEST_F(StoredPictures, AMultiPicturePreviewsOwnThumbnailIsMadeAgainToo)
{
  const Bytes thumbnail = jpeg_of("wizard:", 80, 60, "-quality 75 -sample 2x2");
  const Bytes preview = with_segments_after_soi(jpeg_of("wizard:", 160, 120, "-quality 80 -sample 2x2"),
                                                {segment(0xE1, exif_payload({'n'}, thumbnail))});
  merge(mpf_file(jpeg_of("wizard:", 320, 240), {{0x010001, preview}}), true);
  const Bytes renewed = extract("PreviewImage", output());
  write_bytes(dir_.file("renewed-preview.jpg"), renewed);
  const std::string report = exiftool("-warning -error -a", dir_.file("renewed-preview.jpg"));
  EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
  const Bytes inner = extract("ThumbnailImage", dir_.file("renewed-preview.jpg"));
  ASSERT_TRUE(ends_with_eoi(inner));
  expect_made_again(inner, thumbnail, 80, 60);
}

namespace {

// ImageMagick's operation that shows a picture as each Exif orientation does.
const char* const shown_by[] = {"",           "",           "-flop",       "-rotate 180", "-flip",
                                "-transpose", "-rotate 90", "-transverse", "-rotate 270"};

}  // namespace

class TurnedPictures : public StoredPictures {
protected:
  // A JPEG made from the decoded picture of a JPEG file by ImageMagick.
  Bytes made_from(const Bytes& jpeg, const std::string& operations, const std::string& cjpeg_options = "-quality 80")
  {
    write_bytes(dir_.file("from.jpg"), jpeg);
    run_or_fail("djpeg -bmp " + shell_quote(dir_.file("from.jpg")) + " | convert - " + operations + " ppm:- | cjpeg " +
                cjpeg_options + " > " + shell_quote(dir_.file("made-from.jpg")));
    return read_bytes(dir_.file("made-from.jpg"));
  }

  // The decoded picture's size.
  std::pair<int, int> size_of(const Bytes& jpeg)
  {
    write_bytes(dir_.file("sized.jpg"), jpeg);
    const ParsedBmp picture = parse_bmp24(djpeg_bmp(dir_.file("sized.jpg"), false));
    return {picture.width, picture.height};
  }
};

// A camera may store a preview turned, and a lossless rotation turns the
// picture but not its previews: each is renewed turned as it was, showing
// the merged picture.
TEST_F(TurnedPictures, APreviewStoredTurnedIsRenewedInItsTurn)
{
  const Bytes main = jpeg_of("wizard:", 320, 240);
  enum Container { photoshop, trailer, exif };
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const Container container = static_cast<Container>(orientation % 3);
    SCOPED_TRACE("orientation " + std::to_string(orientation) + ", container " + std::to_string(container));
    const Bytes preview = made_from(main, std::string("-resize 160x120! ") + shown_by[orientation]);
    std::size_t field = 0;
    const Bytes file = container == photoshop
      ? with_segment_after_first(main, segment(0xED, photoshop_payload(preview, field)))
      : container == trailer ? concatenated(main, preview)
                             : with_segments_after_soi(main, {segment(0xE1, exif_payload({'n'}, preview))});
    merge(file, true);
    const Bytes out = read_bytes(output());
    const Bytes renewed = container == photoshop ? extract("PhotoshopThumbnail", output())
      : container == trailer                     ? stream_in_range(bytes_after_eoi(out), 0, bytes_after_eoi(out).size())
                                                 : extract("ThumbnailImage", output());
    ASSERT_NE(renewed, preview) << "renewed";
    EXPECT_EQ(size_of(renewed), size_of(preview));
    const auto [width, height] = size_of(preview);
    const std::string turned =
      std::string(shown_by[orientation]) + " -resize " + std::to_string(width) + "x" + std::to_string(height) + "!";
    const double to_merged = distance_to(renewed, output(), turned);
    EXPECT_LT(to_merged, 8.0);
    EXPECT_LT(to_merged, distance_to(renewed, source(), turned));
    EXPECT_EQ(kept_picture_lines(), "");
  }
}

// The lossless rotation of a file with a Photoshop thumbnail, by jpegtran:
// the picture turns, the thumbnail does not; retouched, the thumbnail shows
// the merged picture turned back.
TEST_F(TurnedPictures, AfterALosslessRotationTheThumbnailIsRenewedTurnedBack)
{
  const Bytes main = jpeg_of("wizard:", 320, 240);
  std::size_t field = 0;
  const Bytes thumbnail = made_from(main, "-resize 160x120!");
  write_bytes(dir_.file("unturned.jpg"),
              with_segment_after_first(main, segment(0xED, photoshop_payload(thumbnail, field))));
  run_or_fail("jpegtran -rotate 90 -perfect -copy all -outfile " + shell_quote(dir_.file("turned.jpg")) + " " +
              shell_quote(dir_.file("unturned.jpg")));
  const Bytes turned = read_bytes(dir_.file("turned.jpg"));
  ASSERT_EQ(extract("PhotoshopThumbnail", dir_.file("turned.jpg")), thumbnail);
  merge(turned, true);
  const Bytes renewed = extract("PhotoshopThumbnail", output());
  ASSERT_NE(renewed, thumbnail);
  EXPECT_EQ(size_of(renewed), std::make_pair(160, 120));
  const double to_merged = distance_to(renewed, output(), "-rotate 270 -resize 160x120!");
  EXPECT_LT(to_merged, 8.0);
  EXPECT_LT(to_merged, distance_to(renewed, dir_.file("turned.jpg"), "-rotate 270 -resize 160x120!"));
}

// A thumbnail of another shape than its picture is never stretched: turned
// as the old one was, within the bands of the fit where the old one had
// bands, else cropped to fill its frame; and dark content is no band.
TEST_F(TurnedPictures, ARenewedThumbnailKeepsThePicturesShape)
{
  struct Case {
    const char* name;
    int width, height;      // the main picture
    std::string darken;     // ImageMagick options darkening part of the main picture
    std::string thumbnail;  // ImageMagick options making the old thumbnail from the main picture
    std::string expected;   // ImageMagick options making the renewed one from the merged picture
    int band_columns, band_rows;
  };
  const std::string letterboxed = "-resize 90x120! -background black -gravity center -extent 160x120";
  const std::string cropped = "-resize 160x120^ -gravity center -extent 160x120";
  const Case cases[] = {
    {"portrait picture, thumbnail turned a quarter", 120, 160, "", "-rotate 90 -resize 160x120!",
     "-rotate 90 -resize 160x120!", 0, 0},
    {"portrait picture, thumbnail within bands", 120, 160, "", letterboxed, letterboxed, 35, 0},
    {"portrait picture, thumbnail cropped to fill", 120, 160, "", cropped, cropped, 0, 0},
    {"4:3 picture with a dark sky, 3:2 thumbnail cropped to fill", 320, 240,
     "-fill 'rgb(18,18,18)' -draw 'rectangle 0,0 319,39'", "-resize 160x106^ -gravity center -extent 160x106",
     "-resize 160x106^ -gravity center -extent 160x106", 0, 0},
    {"3:2 picture with dark sides, 4:3 thumbnail cropped to fill", 360, 240,
     "-fill 'rgb(10,10,10)' -draw 'rectangle 0,0 69,239' -draw 'rectangle 290,0 359,239'", cropped, cropped, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes plain = jpeg_of("wizard:", c.width, c.height);
    const Bytes main = c.darken.empty() ? plain : made_from(plain, c.darken, "-quality 90 -sample 2x2");
    const Bytes thumbnail = made_from(main, c.thumbnail);
    merge(with_segments_after_soi(main, {segment(0xE1, exif_payload({'n'}, thumbnail))}), true);
    const Bytes renewed = extract("ThumbnailImage", output());
    ASSERT_NE(renewed, thumbnail);
    EXPECT_EQ(size_of(renewed), size_of(thumbnail));
    EXPECT_LT(distance_to(renewed, output(), c.expected), 8.0);
    write_bytes(dir_.file("renewed.jpg"), renewed);
    write_bytes(dir_.file("merged-shown.jpg"), made_from(read_bytes(output()), c.expected, "-quality 95"));
    const DarkLines lines = dark_lines(parse_bmp24(djpeg_bmp(dir_.file("renewed.jpg"), false)));
    const DarkLines expected = dark_lines(parse_bmp24(djpeg_bmp(dir_.file("merged-shown.jpg"), false)));
    // Black only where the fit has bands, and the merged picture's own dark
    // lines where it has them.
    EXPECT_NEAR(lines.left, c.band_columns + expected.left - (c.band_columns ? expected.left : 0), 1);
    EXPECT_NEAR(lines.right, c.band_columns + expected.right - (c.band_columns ? expected.right : 0), 1);
    EXPECT_NEAR(lines.top, expected.top, 1);
    EXPECT_NEAR(lines.bottom, expected.bottom, 1);
  }
}

// After a merge that replaced anything, the result names every stored
// picture left as it was, a line a kind; an unretouched merge names none.
TEST_F(TurnedPictures, PicturesKeptAsTheyWereAreNamed)
{
  const Bytes main = jpeg_of("wizard:", 320, 240);
  const Bytes view = jpeg_of("wizard:", 320, 240, "-quality 60 -sample 2x2");
  const Bytes unrelated = jpeg_of("rose:", 160, 120);
  const Bytes other = jpeg_of("logo:", 160, 120);
  // The main picture cut after a fifth of its scan: the library fills the
  // rest with grey, against which no preview can be judged.
  const Bytes preview = jpeg_of("wizard:", 160, 120, "-quality 75 -sample 2x2");
  const std::size_t scan = (main.size() * 3) / 10;
  Bytes damaged(main.begin(), main.begin() + static_cast<long>(scan));
  damaged.insert(damaged.end(), {0xFF, 0xD9});
  // An Exif thumbnail cut at its segment's end, as one split over two.
  Bytes split = exif_payload({'n'}, preview);
  split.resize(split.size() - preview.size() / 2);

  auto line = [](const std::string& count, const std::string& kind) {
    const bool one = count == "1";
    return "The file also holds " + count +
      (one ? " picture Kestrin kept as it was, " : " pictures Kestrin kept as they were, ") + kind +
      (one ? "; it may still show what you removed.\n" : "; they may still show what you removed.\n");
  };
  struct Case {
    const char* name;
    Bytes source;
    std::string lines;
  };
  const std::vector<Case> cases = {
    {"the other view of a stereo pair", mpf_file(main, {{0x020002, view}}), line("1", "a stereo view")},
    {"a gain map and a stereo view", mpf_file(main, {{0x020002, view}, {0x000000, other}}),
     line("1", "a stereo view") +
       line("1", "a picture the multi-picture index lists that is not a preview (another view, a gain map)")},
    {"two unrelated pictures in a trailer", concatenated(concatenated(main, unrelated), other),
     line("2", "ones that do not look like the main picture")},
    {"a preview after a damaged picture", concatenated(damaged, preview),
     line("1", "one that could not be compared with the damaged main picture")},
    {"a thumbnail split over two segments", with_segments_after_soi(main, {segment(0xE1, split)}),
     line("1", "an Exif thumbnail split over several segments")},
    {"a preview made again", concatenated(main, preview), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    merge(c.source, true);
    EXPECT_EQ(kept_picture_lines(), c.lines) << result_;
    merge(c.source, false);
    EXPECT_EQ(kept_picture_lines(), "") << "nothing replaced: nothing to say";
  }
}
