// Finding the stored pictures of a file (in segments and after the
// picture), judging them against the source's pixels, and placing each
// renewed picture in its old range, in its segment's payload, or whole (a
// multi-picture preview, with its own Exif thumbnail renewed). The codec
// work is preview_pictures.cpp's.
#include "extras/stored_pictures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "codec/byte_order.h"
#include "codec/codec_call.h"
#include "codec/codec_texts.h"
#include "codec/jpeg_markers.h"
#include "codec/orientation.h"
#include "extras/embedded_jpegs.h"
#include "extras/preview_pictures.h"
#include "platform/platform.h"

namespace {

// How a picture that no longer fits its old place is tried again, in
// order: its own tables, then coarser ones (each entry times the percent,
// kept to baseline), then a flat picture in its mean colour, then that
// without its old segments (an APPn of its own may be what does not fit).
struct EncodeAttempt {
  int table_percent;
  bool flat;
  bool with_segments;
};
constexpr EncodeAttempt encode_attempts[] = {
  {100, false, true},  {200, false, true}, {400, false, true},  {800, false, true},
  {1600, false, true}, {1600, true, true}, {1600, true, false},
};

// The work the stored pictures may cost, in pixels handled (decoded, every
// scan read; drawn; encoded, every attempt): a small multiple of the main
// picture's own pixels and of the file's bytes, so that no stored picture
// costs more than the file that holds it can justify. A real file's
// previews take a fraction of it (a 24-megapixel photo of 7 MB with a
// 1920x1080 preview and a 160x120 thumbnail: about 70 million of its 410
// million, two decodings of the main picture included); a file of thousands
// of tiny 4K pictures runs out after a few, and keeps the rest.
constexpr std::uint64_t work_per_main_pixel = 8;
constexpr std::uint64_t work_per_file_byte = 32;

struct WorkBudget {
  std::uint64_t left;
  // Takes work from the budget; false, and nothing taken, when it is not there.
  bool spend(std::uint64_t work)
  {
    if (work > left)
      return false;
    left -= work;
    return true;
  }
};

// What making a picture of this many pixels again may cost: drawing it, and
// encoding it at every attempt. Paid before any of it is done, so that a
// picture is either made whole or kept as it was.
std::uint64_t renewal_work(std::uint64_t pixels) { return pixels * (1 + std::size(encode_attempts)); }

// An old picture is judged from a decoding at least this large a side (or
// its full size where smaller): enough for its bands and its likeness grid,
// and an eighth of a 4K preview's decoding work.
constexpr JDIMENSION judging_side = 128;

struct FreeDeleter {
  void operator()(unsigned char* bytes) const { std::free(bytes); }
};
using MallocBytes = std::unique_ptr<unsigned char, FreeDeleter>;

// The old picture's bytes, from the file that holds them.
bool read_old_picture(std::FILE* source, std::FILE* merged, const JpegLayout& merged_layout,
                      const StoredPicture& picture, Bytes& bytes)
{
  bytes.resize(static_cast<std::size_t>(picture.length));
  if (picture.segment < 0)
    return read_bytes_at(source, picture.offset, bytes.data(), bytes.size());
  const JpegSegment& segment = merged_layout.header[static_cast<std::size_t>(picture.segment)];
  return read_bytes_at(merged, segment.payload() + picture.offset, bytes.data(), bytes.size());
}

void swap_red_and_blue(unsigned char* rgb, std::size_t pixels)
{
  for (std::size_t i = 0; i < pixels; ++i)
    std::swap(rgb[3 * i], rgb[3 * i + 2]);
}

bool declared(const StoredPicture& picture)
{
  return picture.kind == StoredPicture::exif_thumbnail || picture.kind == StoredPicture::listed_preview;
}

// The source shrunk, to judge every old picture against: made once, when
// the first picture needs it. Its longer side has sample_side pixels at
// most: the likeness grid has 16 cells a side.
constexpr std::uint32_t sample_side = 256;
struct SourceSample {
  std::vector<std::uint32_t> sums;  // its running sums (preview_likeness.h)
  std::uint32_t width = 0, height = 0;
};

// Of the main picture's shape, sample_side pixels on its longer side at most.
void sample_size(std::uint32_t width, std::uint32_t height, std::uint32_t& sample_width, std::uint32_t& sample_height)
{
  const std::uint32_t longer = width > height ? width : height;
  if (longer <= sample_side) {
    sample_width = width;
    sample_height = height;
    return;
  }
  auto shrunk = [longer](std::uint32_t side) {
    const std::uint64_t value = (std::uint64_t{side} * sample_side + longer / 2) / longer;
    return value < 1 ? std::uint32_t{1} : static_cast<std::uint32_t>(value);
  };
  sample_width = shrunk(width);
  sample_height = shrunk(height);
}

const char* make_sample(std::FILE* source, std::uint32_t width, std::uint32_t height, SourceSample& sample,
                        char* library_text)
{
  if (!sample.sums.empty())
    return nullptr;
  sample_size(width, height, sample.width, sample.height);
  Bytes rgb(std::size_t{sample.width} * sample.height * 3);
  PreviewCanvas canvas = {sample.width, sample.height,        rgb.data(), {0, 0, sample.width, sample.height},
                          unturned,     {0, 0, width, height}};
  if (!seek_file(source, 0) || !render_previews(source, &canvas, 1, library_text))
    return library_text;
  sample.sums.resize(main_sample_sums(sample.width, sample.height));
  sum_main_sample({sample.width, sample.height, rgb.data()}, sample.sums.data());
  return nullptr;
}

void keep(StoredPicture& picture, KeptPictureKind why)
{
  picture.renew = false;
  picture.kept = true;
  picture.kept_kind = why;
}

// Decodes the old picture, reduced, and judges it against the source in
// every orientation. A picture of the main picture is renewed in the
// orientation and framing it is most alike in; the Exif thumbnail and the
// multi-picture previews, which their containers name previews, are renewed
// whatever their pixels (unturned when no orientation is alike) where they
// may be previews by their size and shape. Any other is kept, and so is one
// whose decoding would cost more than the budget left.
const char* judge_old_picture(std::FILE* source, const Bytes& old, std::uint32_t width, std::uint32_t height,
                              bool source_damaged, SourceSample& sample, WorkBudget& budget, StoredPicture& picture,
                              char* library_text)
{
  unsigned char* rgb = nullptr;
  StoredPictureDecode decode = {judging_side, budget.left, 0, 0, 0, 0, 0};
  const PictureCoding decoded = decode_stored_picture(old.data(), old.size(), decode, &rgb);
  if (decoded == coding_out_of_memory)
    return messages::memory_allocation_fail;
  if (decoded != coding_done) {
    keep(picture,
         decoded == coding_too_large       ? kept_too_large
           : decoded == coding_over_budget ? kept_over_budget
                                           : kept_undecodable);
    return nullptr;
  }
  const MallocBytes owned(rgb);
  budget.spend(decode.work_done);
  const std::uint64_t main_pixels = std::uint64_t{width} * height;
  if (sample.sums.empty() && !budget.spend(main_pixels)) {
    keep(picture, kept_over_budget);
    return nullptr;
  }
  if (picture.kind == StoredPicture::photoshop_thumbnail && picture.photoshop.blue_first)
    swap_red_and_blue(rgb, std::size_t{decode.decoded_width} * decode.decoded_height);
  if (const char* failure = make_sample(source, width, height, sample, library_text))
    return failure;
  const OldPicture pixels = {{decode.decoded_width, decode.decoded_height, rgb}, decode.width, decode.height};
  const MainSample shrunk = {sample.width, sample.height, sample.sums.data()};
  Resemblance resemblance = best_resemblance(pixels, shrunk, width, height);
  const bool may_be_preview =
    resemblance.alike || (declared(picture) && plausible_preview(decode.width, decode.height, width, height));
  if (!resemblance.alike && may_be_preview)
    resemblance = resemblance_in(pixels, unbanded_frame(pixels), shrunk, width, height, unturned);
  picture.width = decode.width;
  picture.height = decode.height;
  picture.orientation = resemblance.orientation;
  picture.framing = resemblance.framing;
  picture.likeness = resemblance.likeness;
  if (may_be_preview)
    picture.renew = true;
  else
    keep(picture, source_damaged ? kept_unjudged : kept_unlike);
  return nullptr;
}

// The part of the main picture a renewed picture shows, in the main
// picture's own coordinates as stored: the framing's part is in the turned
// picture's.
PictureRect part_as_stored(const StoredPicture& picture, std::uint32_t width, std::uint32_t height)
{
  const PictureRect& part = picture.framing.part;
  const PixelPosition a = stored_position(picture.orientation, width, height, part.left, part.top);
  const PixelPosition b =
    stored_position(picture.orientation, width, height, part.left + part.width - 1, part.top + part.height - 1);
  const std::uint32_t left = a.x < b.x ? a.x : b.x, top = a.y < b.y ? a.y : b.y;
  return {left, top, (a.x < b.x ? b.x : a.x) - left + 1, (a.y < b.y ? b.y : a.y) - top + 1};
}

// The canvas filled with the mean colour of its place: the last resort for
// a picture that does not fit its old place otherwise.
void flatten(const PreviewCanvas& canvas)
{
  std::uint64_t sum[3] = {0, 0, 0};
  for (JDIMENSION y = 0; y < canvas.place.height; ++y)
    for (JDIMENSION x = 0; x < canvas.place.width; ++x)
      for (int c = 0; c < 3; ++c)
        sum[c] += canvas.rgb[((std::size_t{canvas.place.top} + y) * canvas.width + canvas.place.left + x) * 3 + c];
  const std::uint64_t count = std::uint64_t{canvas.place.width} * canvas.place.height;
  for (std::size_t i = 0; i < std::size_t{canvas.width} * canvas.height; ++i)
    for (int c = 0; c < 3; ++c)
      canvas.rgb[3 * i + c] = static_cast<unsigned char>(count ? sum[c] / count : 0);
}

// Puts a new stream into `range` (the old stream's bytes) if it fits: the
// rest of the range cleared, and the length field that names it updated.
using Placer = bool (*)(StoredPicture&, Bytes&, const unsigned char*, std::size_t);

bool place_in_range(StoredPicture& picture, Bytes& bytes, const unsigned char* jpeg, std::size_t size)
{
  const std::size_t start = picture.segment < 0 ? 0 : static_cast<std::size_t>(picture.offset);
  const std::size_t length = static_cast<std::size_t>(picture.length);
  if (size > length)
    return false;
  if (size)
    std::memcpy(bytes.data() + start, jpeg, size);
  std::fill(bytes.begin() + static_cast<long>(start + size), bytes.begin() + static_cast<long>(start + length), 0);
  if (picture.kind == StoredPicture::photoshop_thumbnail)
    put_photoshop_thumbnail_size(bytes.data(), picture.photoshop, static_cast<std::uint32_t>(size));
  return true;
}

bool place_exif(StoredPicture& picture, Bytes& payload, const unsigned char* jpeg, std::size_t size)
{
  return place_exif_thumbnail(payload, picture.exif, jpeg, size);
}

// A picture written whole may move what follows it, but takes at most twice
// its old room, so that the output is never larger than the source by more
// than the renewed pictures' old sizes.
bool place_whole(StoredPicture& picture, Bytes& bytes, const unsigned char* jpeg, std::size_t size)
{
  if (size > 2 * static_cast<std::uint64_t>(picture.length))
    return false;
  bytes.assign(jpeg, jpeg + size);
  return true;
}

// Encodes the canvas like the old picture until it fits: its tables, then
// coarser ones, then a flat picture; when nothing fits in its old place, the
// old range is cleared, and a picture written whole, which has no range,
// stays as it is (coding_over_budget). A picture that cannot be encoded
// like the old one stays as it is.
PictureCoding encode_into(StoredPicture& picture, const Bytes& old, const PreviewCanvas& canvas, Bytes& bytes,
                          Placer place)
{
  bool flattened = false;
  for (const EncodeAttempt& attempt : encode_attempts) {
    if (attempt.flat && !flattened) {
      flatten(canvas);
      flattened = true;
    }
    unsigned char* jpeg = nullptr;
    std::size_t size = 0;
    const PictureCoding coded =
      encode_preview_like(old.data(), old.size(), canvas, attempt.table_percent, attempt.with_segments, &jpeg, &size);
    if (coded != coding_done)
      return coded;
    const MallocBytes owned(jpeg);
    if (place(picture, bytes, jpeg, size))
      return coding_done;
  }
  if (place == place_whole)
    return coding_over_budget;
  if (picture.kind == StoredPicture::exif_thumbnail)
    std::fill(bytes.begin() + static_cast<long>(picture.exif.start),
              bytes.begin() + static_cast<long>(picture.exif.start + picture.exif.length), 0);
  else
    place_in_range(picture, bytes, nullptr, 0);
  return coding_done;
}

// The Exif thumbnail of a preview written whole, made again in its payload
// from the new preview's pixels: `made` stays false for one that cannot be
// decoded or encoded again, or is larger than the preview's picture, and
// stays as it is.
PictureCoding renew_inner_thumbnail(Bytes& payload, const ExifThumbnail& thumbnail, const PreviewCanvas& canvas,
                                    WorkBudget& budget, bool& made)
{
  const Bytes old(payload.begin() + static_cast<long>(thumbnail.start),
                  payload.begin() + static_cast<long>(thumbnail.start + thumbnail.length));
  unsigned char* rgb = nullptr;
  StoredPictureDecode decode = {0, budget.left, 0, 0, 0, 0, 0};
  const PictureCoding decoded = decode_stored_picture(old.data(), old.size(), decode, &rgb);
  if (decoded != coding_done)
    return decoded == coding_out_of_memory ? decoded : coding_done;
  const MallocBytes owned(rgb);
  budget.spend(decode.work_done);
  const JDIMENSION width = decode.width, height = decode.height;
  if (!budget.spend(renewal_work(std::uint64_t{width} * height)))
    return coding_done;
  StoredPicture inner;
  inner.kind = StoredPicture::exif_thumbnail;
  inner.exif = thumbnail;
  // The thumbnail is of the preview as it shows the picture: unturned.
  inner.framing = frame_main_picture(width, height, without_black_bands({width, height, rgb}), canvas.place.width,
                                     canvas.place.height);
  const PictureRect& place = inner.framing.place;
  const PictureRect part = {canvas.place.left + inner.framing.part.left, canvas.place.top + inner.framing.part.top,
                            inner.framing.part.width, inner.framing.part.height};
  if (place.width > part.width || place.height > part.height)
    return coding_done;
  Bytes cells(std::size_t{place.width} * place.height * 3);
  average_cells({canvas.width, canvas.height, canvas.rgb}, part, place.width, place.height, cells.data());
  Bytes pixels(std::size_t{width} * height * 3, 0);
  for (std::uint32_t y = 0; y < place.height; ++y)
    std::memcpy(&pixels[((std::size_t{place.top} + y) * width + place.left) * 3],
                &cells[std::size_t{y} * place.width * 3], std::size_t{place.width} * 3);
  const PreviewCanvas drawn = {width, height, pixels.data(), place, unturned, {0, 0, width, height}};
  const PictureCoding coded = encode_into(inner, old, drawn, payload, place_exif);
  made = coded == coding_done;
  return coded == coding_out_of_memory ? coded : coding_done;
}

// A preview written whole keeps the old preview's segments, and with them
// its own Exif thumbnail: that is made again too, and its segment grown or
// cut to fit. The segments are taken from the last, so that one grown or
// cut moves none still to be read.
PictureCoding renew_inner_thumbnails(Bytes& jpeg, const PreviewCanvas& canvas, WorkBudget& budget)
{
  MemoryBytes in(jpeg.data(), jpeg.size());
  JpegLayout layout;
  read_layout(in, 0, static_cast<long long>(jpeg.size()), MarkerRule::as_the_library, layout);
  for (auto segment = layout.header.rbegin(); segment != layout.header.rend(); ++segment) {
    const auto payload_start = jpeg.begin() + static_cast<long>(segment->payload());
    const auto payload_end = payload_start + static_cast<long>(segment->payload_length());
    Bytes payload(payload_start, payload_end);
    ExifThumbnail thumbnail;
    if (segment->marker != marker_app1 || !find_exif_thumbnail(payload.data(), payload.size(), thumbnail))
      continue;
    bool made = false;
    if (renew_inner_thumbnail(payload, thumbnail, canvas, budget, made) == coding_out_of_memory)
      return coding_out_of_memory;
    if (!made)
      continue;
    jpeg.insert(jpeg.erase(payload_start, payload_end), payload.begin(), payload.end());
    put_u16(jpeg.data() + segment->offset + 2, false, static_cast<unsigned>(payload.size() + 2));
  }
  return coding_done;
}

// Makes one picture again from its rendered canvas, into its segment's
// payload or its own new bytes.
const char* renew_picture(std::FILE* source, std::FILE* merged, const JpegLayout& merged_layout, StoredPicture& picture,
                          const PreviewCanvas& canvas, RewrittenPayloads& rewritten, WorkBudget& budget)
{
  Bytes old;
  if (!read_old_picture(source, merged, merged_layout, picture, old))
    return library_message(JERR_FILE_READ);
  if (picture.kind == StoredPicture::photoshop_thumbnail && picture.photoshop.blue_first)
    swap_red_and_blue(canvas.rgb, std::size_t{canvas.width} * canvas.height);
  PictureCoding coded;
  if (picture.segment >= 0) {
    const std::size_t index = static_cast<std::size_t>(picture.segment);
    auto payload = rewritten.find(index);
    if (payload == rewritten.end()) {
      payload = rewritten.emplace(index, Bytes{}).first;
      if (!read_payload(merged, merged_layout.header[index], payload->second))
        return library_message(JERR_FILE_READ);
    }
    Bytes before = payload->second;
    coded = encode_into(picture, old, canvas, payload->second,
                        picture.kind == StoredPicture::exif_thumbnail ? place_exif : place_in_range);
    if (coded != coding_done)
      payload->second.swap(before);
  } else if (picture.kind == StoredPicture::listed_preview) {
    coded = encode_into(picture, old, canvas, picture.renewed, place_whole);
    if (coded == coding_done)
      coded = renew_inner_thumbnails(picture.renewed, canvas, budget);
  } else {
    picture.renewed = old;
    coded = encode_into(picture, old, canvas, picture.renewed, place_in_range);
  }
  if (coded == coding_out_of_memory)
    return messages::memory_allocation_fail;
  if (coded == coding_failed || coded == coding_over_budget) {
    picture.renewed.clear();
    keep(picture, coded == coding_failed ? kept_not_encodable : kept_over_budget);
  }
  return nullptr;
}

}  // namespace

void find_pictures_in_segments(std::FILE* merged, const JpegLayout& layout, int skip,
                               std::vector<StoredPicture>& pictures)
{
  Bytes payload;
  for (std::size_t i = 0; i < layout.header.size(); ++i) {
    const JpegSegment& segment = layout.header[i];
    if (!is_app_segment(segment.marker) || static_cast<int>(i) == skip || !read_payload(merged, segment, payload))
      continue;
    StoredPicture thumbnail;
    thumbnail.segment = static_cast<int>(i);
    if (find_exif_thumbnail(payload.data(), payload.size(), thumbnail.exif)) {
      thumbnail.kind = StoredPicture::exif_thumbnail;
      thumbnail.offset = static_cast<long long>(thumbnail.exif.start);
      thumbnail.length = static_cast<long long>(thumbnail.exif.length);
      pictures.push_back(thumbnail);
    } else if (exif_thumbnail_runs_past(payload.data(), payload.size())) {
      StoredPicture split;
      split.segment = static_cast<int>(i);
      keep(split, kept_split_thumbnail);
      pictures.push_back(split);
    }
    for (const EmbeddedJpeg& stream : find_embedded_jpegs(payload.data(), payload.size())) {
      if (thumbnail.kind == StoredPicture::exif_thumbnail && stream.offset < thumbnail.offset + thumbnail.length &&
          thumbnail.offset < stream.offset + stream.length)
        continue;  // the Exif thumbnail, found already
      StoredPicture picture;
      picture.segment = static_cast<int>(i);
      picture.offset = stream.offset;
      picture.length = stream.length;
      if (segment.marker == photoshop_signature.marker &&
          find_photoshop_thumbnail(payload.data(), payload.size(), static_cast<std::size_t>(stream.offset),
                                   picture.photoshop))
        picture.kind = StoredPicture::photoshop_thumbnail;
      pictures.push_back(picture);
    }
  }
}

void find_pictures_after_picture(std::FILE* source, long long begin, long long end,
                                 std::vector<StoredPicture>& pictures)
{
  for (const EmbeddedJpeg& stream : find_embedded_jpegs_in_file(source, begin, end, longest_stored_picture)) {
    StoredPicture picture;
    picture.offset = stream.offset;
    picture.length = stream.length;
    pictures.push_back(picture);
  }
}

const char* renew_stored_pictures(std::FILE* source, std::FILE* merged, const JpegLayout& merged_layout,
                                  bool source_damaged, std::vector<StoredPicture>& pictures,
                                  RewrittenPayloads& rewritten, char* library_text)
{
  std::uint32_t width = 0, height = 0;
  FileBytes merged_bytes(merged);
  if (pictures.empty() || !frame_size(merged_bytes, merged_layout, width, height))
    return nullptr;
  const std::uint64_t main_pixels = std::uint64_t{width} * height;
  const long long source_bytes = file_size(source);
  WorkBudget budget = {work_per_main_pixel * main_pixels +
                       work_per_file_byte * static_cast<std::uint64_t>(source_bytes > 0 ? source_bytes : 0)};
  Bytes old;
  SourceSample sample;
  for (StoredPicture& picture : pictures) {
    picture.renew = false;
    if (picture.kept)
      continue;
    if (picture.length > longest_stored_picture) {
      keep(picture, kept_too_large);
      continue;
    }
    if (!read_old_picture(source, merged, merged_layout, picture, old))
      return library_message(JERR_FILE_READ);
    if (const char* failure =
          judge_old_picture(source, old, width, height, source_damaged, sample, budget, picture, library_text))
      return failure;
  }
  Bytes().swap(old);
  std::vector<std::uint32_t>().swap(sample.sums);

  // The pictures made again, rendered in batches of bounded memory, each
  // batch a decoding of the merged picture, each picture paid for when it
  // joins one; a picture the budget cannot pay for is kept as it was, with
  // every later one.
  std::vector<StoredPicture*> chosen;
  for (StoredPicture& picture : pictures)
    if (picture.renew)
      chosen.push_back(&picture);
  auto canvas_bytes = [](const StoredPicture* picture) { return std::size_t{picture->width} * picture->height * 3; };
  for (std::size_t first = 0, last = 0; first < chosen.size(); first = last) {
    std::size_t bytes = 0;
    auto joins_batch = [&](const StoredPicture* picture) {
      const bool room = last == first || bytes + canvas_bytes(picture) <= render_batch_bytes;
      return room && budget.spend(renewal_work(std::uint64_t{picture->width} * picture->height));
    };
    if (budget.spend(main_pixels))
      while (last < chosen.size() && joins_batch(chosen[last]))
        bytes += canvas_bytes(chosen[last++]);
    if (last == first) {
      for (std::size_t i = first; i < chosen.size(); ++i)
        keep(*chosen[i], kept_over_budget);
      break;
    }
    std::vector<Bytes> pixels(last - first);
    std::vector<PreviewCanvas> canvases;
    for (std::size_t i = first; i < last; ++i) {
      pixels[i - first].resize(canvas_bytes(chosen[i]));
      canvases.push_back({chosen[i]->width, chosen[i]->height, pixels[i - first].data(), chosen[i]->framing.place,
                          chosen[i]->orientation, part_as_stored(*chosen[i], width, height)});
    }
    if (!seek_file(merged, 0) || !render_previews(merged, canvases.data(), canvases.size(), library_text))
      return library_text;
    for (std::size_t i = first; i < last; ++i)
      if (const char* failure =
            renew_picture(source, merged, merged_layout, *chosen[i], canvases[i - first], rewritten, budget))
        return failure;
  }
  return nullptr;
}
