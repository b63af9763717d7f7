// What a camera or phone stored around the picture survives a merge:
// trailers byte for byte, the multi-picture index pointing at every picture,
// and previews made again from the merged picture when anything was
// replaced. Checked with exiftool and ImageMagick, never with Kestrin's own
// parsers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sys/stat.h>

#include "jobs/job_context.h"
#include "jobs/merge_job.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/stored_extras.h"
#include "tests/support/test_support.h"

namespace {

class StoredExtras : public ::testing::Test {
protected:

  // A JPEG of a picture, as bytes.
  Bytes jpeg_of(const std::string& picture, int width, int height, const std::string& options = "-quality 85 -sample 2x2")
  {
    const std::string path = dir_.file("made.jpg");
    make_jpeg(path, picture, "-resize " + std::to_string(width) + "x" + std::to_string(height) + "!", options);
    return read_bytes(path);
  }

  // Merges the source with a retouched BMP: its decoding, with a bright
  // block drawn over a part of it when `retouch` is set.
  void merge(const Bytes& source_bytes, bool retouch)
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
    job_request = JobRequest{};
    job_request.source_jpeg_path = source();
    job_request.bmp_path = dir_.file("retouched.bmp");
    job_request.output_jpeg_path = output();
    run_merge_job(nullptr);
    ASSERT_EQ(job_outcome.success, 1) << ResultText;
    EXPECT_EQ(list_folder(temp_.path()), std::vector<std::string>{});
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
    const CommandResult compare = run_command(
      "djpeg -bmp " + shell_quote(output()) + " | convert - -resize " + size + " " + shell_quote(dir_.file("expected.ppm")) +
      " && compare -metric MAE " + shell_quote(dir_.file("preview.jpg")) + " " + shell_quote(dir_.file("expected.ppm")) +
      " null: 2>&1");
    // "MAE" prints "<absolute> (<normalised>)".
    const std::size_t open = compare.output.find('(');
    return open == std::string::npos ? 1e9 : std::atof(compare.output.c_str() + open + 1) * 255.0;
  }

  ScratchDir dir_;
  JobTemporaryFolder temp_{dir_.file("tmp")};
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

Bytes concatenated(Bytes a, const Bytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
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
  const Bytes file = concatenated(
    mpf_file(jpeg_of("wizard:", 240, 180), {{0x020002, stereo}, {0x010001, preview}}), trailer);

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
  const Bytes first = with_segments_after_soi(
    jpeg_of("wizard:", 320, 240),
    {segment(0xE1, exif_payload({'n', 'o', 't', 'e'}, thumbnail)), segment(0xFE, {'a', ' ', 'c', 'o', 'm', 'm', 'e', 'n', 't'}),
     segment(0xED, {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0})});
  const Bytes file = concatenated(mpf_file(first, {{0x010001, preview}}, true), trailer);
  merge(file, false);

  // The library writes its own JFIF header first, the source's is left out;
  // the index's entries carry the new offsets and sizes.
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
  Bytes file = mpf_file(with_segments_after_soi(jpeg_of("wizard:", 160, 120), {segment(0xE1, exif)}),
                        {{0x010001, other}});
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
  EXPECT_EQ(Bytes(out_exif.begin(), out_exif.begin() + thumbnail_start), Bytes(exif.begin(), exif.begin() + thumbnail_start));
  EXPECT_NE(Bytes(out_exif.begin() + thumbnail_start, out_exif.end()), thumbnail);
  EXPECT_EQ(find_segment_payload(out, 0xE2, std::string("MPF\0", 4)),
            find_segment_payload(file, 0xE2, std::string("MPF\0", 4)));
  EXPECT_EQ(bytes_after_eoi(out), other);
  EXPECT_TRUE(inspect_jpeg(output()).ok);
}
