// What the stored pictures may cost is bounded by the file that holds them:
// thousands of tiny 4K pictures are not decoded one by one, a picture that
// only a container names a preview is renewed only where it may be one, a
// renewed thumbnail takes at most twice its old room, and a stored picture
// of more scans than any real one is not read past them. Checked through
// the merge's result line and the output's bytes (exiftool and the files'
// own structure as oracles), never by timing.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/jpeg_compat.h"
#include "jobs/job.h"
#include "jobs/merge_job.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/stored_extras.h"
#include "tests/support/test_support.h"

namespace {

class StoredPictureCosts : public ::testing::Test {
protected:
  Bytes jpeg_of(const std::string& picture, int width, int height, const std::string& cjpeg_options)
  {
    make_jpeg(dir_.file("made.jpg"), picture, "-resize " + std::to_string(width) + "x" + std::to_string(height) + "!",
              cjpeg_options);
    return read_bytes(dir_.file("made.jpg"));
  }

  // A flat grey picture of a size, as a JPEG of a few hundred bytes.
  Bytes flat_jpeg(int width, int height, const std::string& cjpeg_options)
  {
    run_or_fail("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                " xc:'#808080' ppm:- | cjpeg " + cjpeg_options + " > " + shell_quote(dir_.file("flat.jpg")));
    return read_bytes(dir_.file("flat.jpg"));
  }

  // Merges the source with its decoding, a rectangle drawn over it, and
  // returns the result's text.
  std::string merge(const Bytes& source)
  {
    write_bytes(dir_.file("source.jpg"), source);
    const std::string decoded =
      run_command("djpeg -bmp " + shell_quote(dir_.file("source.jpg")) + " 2>/dev/null").output;
    ParsedBmp picture = parse_bmp24(Bytes(decoded.begin(), decoded.end()));
    EXPECT_TRUE(picture.ok);
    for (int y = picture.height / 4; y < picture.height / 2; ++y)
      for (int x = picture.width / 4; x < picture.width / 2; ++x)
        picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3 + 1] = 255;
    write_bytes(dir_.file("retouched.bmp"), bmp24_from_rgb(picture.width, picture.height, picture.rgb));
    JobRequest request;
    request.source_jpeg_path = dir_.file("source.jpg");
    request.picture_path = dir_.file("retouched.bmp");
    request.output_jpeg_path = dir_.file("output.jpg");
    const JobOutcome outcome = run_merge_job(request, ProgressChannel{});
    EXPECT_EQ(outcome.success, 1) << outcome.text;
    return outcome.text;
  }

  Bytes output() { return read_bytes(dir_.file("output.jpg")); }

  static std::string kept_line(int count, const std::string& kind_of_several)
  {
    return "The file also holds " + std::to_string(count) + " pictures Kestrin kept as they were, " + kind_of_several +
      "; they may still show what you removed.";
  }

  ScratchDir dir_;
  JobTemporaryFolder temp_{dir_.file("tmp")};
};

const std::string over_budget = "ones that would cost more to make again than the file justifies";

// A grey progressive JPEG of a gradient, coded one bit plane of one
// coefficient a scan: the DC in 11 scans, each of the 63 AC coefficients in
// 10 (641 scans in all). cjpeg
// takes at most 100 scans from a script; the library itself takes any.
Bytes jpeg_of_641_scans(int width, int height)
{
  std::vector<jpeg_scan_info> scans;
  scans.push_back({1, {0}, 0, 0, 0, 10});
  for (int bit = 10; bit > 0; --bit)
    scans.push_back({1, {0}, 0, 0, bit, bit - 1});
  for (int k = 1; k < DCTSIZE2; ++k) {
    scans.push_back({1, {0}, k, k, 0, 9});
    for (int bit = 9; bit > 0; --bit)
      scans.push_back({1, {0}, k, k, bit, bit - 1});
  }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  cinfo.scan_info = scans.data();
  cinfo.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width));
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < width; ++x)
      row[static_cast<std::size_t>(x)] = static_cast<JSAMPLE>((x * 255 / width + cinfo.next_scanline) & 0xFF);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes jpeg(buffer, buffer + size);
  std::free(buffer);
  return jpeg;
}

}  // namespace

// 300 flat 4K pictures of about 100 bytes each after the picture: judging
// one would decode more pixels than the whole file justifies, so none is;
// each is kept byte for byte, and the result says so.
TEST_F(StoredPictureCosts, TinyPicturesOfAHugeFrameAreNotDecodedOneByOne)
{
  const Bytes tiny = flat_jpeg(3840, 2160, "-arithmetic -quality 50");
  ASSERT_LT(tiny.size(), 400u);
  Bytes trailer;
  for (int i = 0; i < 300; ++i)
    trailer.insert(trailer.end(), tiny.begin(), tiny.end());
  const Bytes source = concatenated(jpeg_of("wizard:", 320, 240, "-quality 85"), trailer);
  const std::string result = merge(source);
  EXPECT_NE(result.find(kept_line(300, over_budget)), std::string::npos) << result;
  EXPECT_EQ(bytes_after_eoi(output()), trailer);
}

// Multi-picture "large thumbnails" that show nothing of the main picture
// and are larger than it: a container's word does not make them previews,
// and they are kept as they are, where they were each renewed at full size.
TEST_F(StoredPictureCosts, ListedThumbnailsLargerThanThePictureAndUnlikeItAreKept)
{
  const Bytes flat = flat_jpeg(1600, 1200, "-quality 75");
  const Bytes main = jpeg_of("wizard:", 1024, 768, "-quality 85 -sample 2x2");
  const Bytes source = mpf_file(main, {{0x010001, flat}, {0x010001, flat}});
  const std::string result = merge(source);
  EXPECT_NE(result.find(kept_line(2, "ones that do not look like the main picture")), std::string::npos) << result;
  EXPECT_EQ(bytes_after_eoi(output()), bytes_after_eoi(source));
  const std::string report =
    run_command("exiftool -validate -warning -error -a " + shell_quote(dir_.file("output.jpg")) + " 2>&1").output;
  EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
}

// Many Exif segments, each ending with a tiny thumbnail it names: a renewed
// one takes at most twice its old room, so that the output's Exif segments
// grow by no more than the old thumbnails' sizes; those the file's budget
// leaves as they were are told, every one.
TEST_F(StoredPictureCosts, RenewedThumbnailsTakeAtMostTwiceTheirOldRoom)
{
  const Bytes thumbnail = flat_jpeg(160, 120, "-quality 50 -optimize");
  std::vector<Bytes> segments;
  for (int i = 0; i < 40; ++i)
    segments.push_back(segment(0xE1, exif_payload({'n'}, thumbnail)));
  const Bytes source = with_segments_after_soi(jpeg_of("wizard:", 320, 240, "-quality 85 -sample 2x2"), segments);
  const std::string result = merge(source);
  const Bytes out = output();
  auto exif_bytes = [](const Bytes& jpeg) {
    std::size_t total = 0;
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
      const std::size_t length = 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
      if (jpeg[at + 1] == 0xE1)
        total += length;
      at += length;
    }
    return total;
  };
  EXPECT_LE(exif_bytes(out), exif_bytes(source) + 40 * thumbnail.size());
  int left_as_they_were = 0;
  for (auto at = out.begin(); (at = std::search(at, out.end(), thumbnail.begin(), thumbnail.end())) != out.end(); ++at)
    ++left_as_they_were;
  EXPECT_LT(left_as_they_were, 40) << "some were renewed: " << result;
  const std::string told = left_as_they_were == 1
    ? "The file also holds 1 picture Kestrin kept as it was, one that would cost more to make "
      "again than the file justifies; it may still show what you removed."
    : kept_line(left_as_they_were, over_budget);
  if (left_as_they_were > 0) {
    EXPECT_NE(result.find(told), std::string::npos) << result;
  } else {
    EXPECT_EQ(result.find("would cost more"), std::string::npos) << result;
  }
}

// A progressive picture of more scans than any real file has (one per bit
// plane of every coefficient: 641) is not read past them, as the main
// picture is not, and is kept as one Kestrin cannot decode.
TEST_F(StoredPictureCosts, AStoredPictureOfMoreScansThanAnyRealOneIsNotReadPastThem)
{
  const Bytes many_scans = jpeg_of_641_scans(320, 240);
  write_bytes(dir_.file("many.jpg"), many_scans);
  ASSERT_EQ(
    run_command("djpeg -verbose " + shell_quote(dir_.file("many.jpg")) + " 2>&1 >/dev/null | grep -c 'Start Of Scan'")
      .output,
    "641\n");
  // A picture large enough that the budget would pay for every scan.
  const Bytes main = jpeg_of("wizard:", 2048, 1536, "-quality 85 -sample 2x2");
  const std::string result = merge(concatenated(main, many_scans));
  EXPECT_NE(result.find("The file also holds 1 picture Kestrin kept as it was, one Kestrin cannot decode; it may "
                        "still show what you removed."),
            std::string::npos)
    << result;
  EXPECT_EQ(bytes_after_eoi(output()), many_scans);
}
