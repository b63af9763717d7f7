// Assembling the output: the merged picture's segments (the multi-picture
// index pointed at the pictures' new places, renewed payloads written in
// place of the old), then its scans, then what followed the source's EOI
// (the listed pictures, renewed or copied, and an AFCP trailer's offsets
// moved with them). Finding and renewing the pictures is stored_pictures.cpp's.
#include "extras/stored_extras.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "codec/byte_order.h"
#include "codec/codec_call.h"
#include "codec/codec_texts.h"
#include "codec/jpeg_layout.h"
#include "codec/jpeg_markers.h"
#include "extras/afcp_trailer.h"
#include "extras/mpf_index.h"
#include "extras/stored_pictures.h"
#include "platform/platform.h"

namespace {

// A picture after the source's EOI that the multi-picture index lists, or
// one written again in its old place there.
struct TailPicture {
  static constexpr std::size_t unlisted = SIZE_MAX;
  std::size_t entry;  // in the index, or unlisted
  long long offset;   // in the source
  long long size;
  Bytes renewed;  // its new bytes, when it is a preview made again
};

// What the output is made of.
struct Assembly {
  JpegLayout source, merged;
  int mpf = -1;  // index of the MPF APP2 in merged.header
  Bytes mpf_payload;
  RewrittenPayloads rewritten;  // header segments with pictures made again
  MpfIndex index;
  bool index_usable = false;
  std::vector<TailPicture> tail_pictures;  // in file order
};

bool by_offset(const TailPicture& a, const TailPicture& b) { return a.offset < b.offset; }

bool payload_starts(std::FILE* file, const JpegSegment& segment, const SegmentSignature& signature)
{
  unsigned char bytes[16];
  const std::size_t length = signature.length;
  return length <= sizeof bytes && segment.payload_length() >= static_cast<long long>(length) &&
    read_bytes_at(file, segment.payload(), bytes, length) && opens_with(bytes, length, signature);
}

// The first of the header's segments that opens with the signature; -1 when none does.
int find_segment(std::FILE* file, const JpegLayout& layout, const SegmentSignature& signature)
{
  for (std::size_t i = 0; i < layout.header.size(); ++i)
    if (layout.header[i].marker == signature.marker && payload_starts(file, layout.header[i], signature))
      return static_cast<int>(i);
  return -1;
}

// The pictures the index lists after the source's EOI, each wholly within
// what follows EOI and none overlapping another. False when the index says
// otherwise: it is then copied as it stands.
bool locate_tail_pictures(std::FILE* source, Assembly& assembly)
{
  const int source_mpf = find_segment(source, assembly.source, mpf_signature);
  if (source_mpf < 0 || assembly.source.picture_end < 0 || assembly.index.entries.empty())
    return false;
  const long long header = assembly.source.header[static_cast<std::size_t>(source_mpf)].payload() + mpf_header_offset;
  for (std::size_t i = 1; i < assembly.index.entries.size(); ++i) {
    const MpfEntry& entry = assembly.index.entries[i];
    if (entry.size == 0)
      continue;  // listed, but not in this file
    const long long offset = header + entry.offset;
    if (offset < assembly.source.picture_end || entry.size > assembly.source.file_size - offset)
      return false;
    assembly.tail_pictures.push_back({i, offset, entry.size, {}});
  }
  std::sort(assembly.tail_pictures.begin(), assembly.tail_pictures.end(), by_offset);
  for (std::size_t i = 1; i < assembly.tail_pictures.size(); ++i)
    if (assembly.tail_pictures[i - 1].offset + assembly.tail_pictures[i - 1].size > assembly.tail_pictures[i].offset)
      return false;
  return true;
}

// --- Pictures made again ----------------------------------------------------

// The multi-picture index's type of a stereo view (a disparity picture).
constexpr std::uint32_t mpf_disparity_type = 0x020002;

// Counts the pictures left as they were: the listed pictures that are not
// previews, by their type, and the pictures found but not renewed.
void count_kept(const Assembly& assembly, const std::vector<StoredPicture>& pictures, KeptPictures& kept)
{
  for (const TailPicture& listed : assembly.tail_pictures) {
    if (listed.entry == TailPicture::unlisted)
      continue;
    const MpfEntry& entry = assembly.index.entries[listed.entry];
    if (!is_mpf_preview(entry))
      kept.count[(entry.attribute & 0xFFFFFF) == mpf_disparity_type ? kept_stereo_view : kept_listed_picture]++;
  }
  for (const StoredPicture& picture : pictures)
    if (picture.kept)
      kept.count[picture.kept_kind]++;
}

// Finds the stored pictures of the source (the multi-picture previews as
// the index lists them, every other stream by searching) and makes those of
// the main picture again. Returns null, or the reason it could not.
const char* renew_pictures(std::FILE* source, std::FILE* merged, bool source_damaged, Assembly& assembly,
                           KeptPictures& kept, char* library_text)
{
  std::vector<StoredPicture> pictures;
  find_pictures_in_segments(merged, assembly.merged, assembly.mpf, pictures);
  if (assembly.source.picture_end >= 0) {
    long long at = assembly.source.picture_end;
    for (const TailPicture& listed : assembly.tail_pictures) {
      find_pictures_after_picture(source, at, listed.offset, pictures);
      if (is_mpf_preview(assembly.index.entries[listed.entry])) {
        StoredPicture preview;
        preview.kind = StoredPicture::listed_preview;
        preview.offset = listed.offset;
        preview.length = listed.size;
        pictures.push_back(preview);
      }
      at = listed.offset + listed.size;
    }
    find_pictures_after_picture(source, at, assembly.source.file_size, pictures);
  }
  if (const char* failure = renew_stored_pictures(source, merged, assembly.merged, source_damaged, pictures,
                                                  assembly.rewritten, library_text))
    return failure;
  count_kept(assembly, pictures, kept);

  for (StoredPicture& picture : pictures) {
    if (picture.segment >= 0 || picture.renewed.empty())
      continue;
    if (picture.kind == StoredPicture::listed_preview) {
      for (TailPicture& listed : assembly.tail_pictures)
        if (listed.offset == picture.offset)
          listed.renewed.swap(picture.renewed);
    } else {
      assembly.tail_pictures.push_back({TailPicture::unlisted, picture.offset, picture.length, {}});
      assembly.tail_pictures.back().renewed.swap(picture.renewed);
    }
  }
  std::sort(assembly.tail_pictures.begin(), assembly.tail_pictures.end(), by_offset);
  return nullptr;
}

// --- Writing ----------------------------------------------------------------

bool write_segment(std::FILE* to, int marker, const Bytes& payload)
{
  const std::size_t length = payload.size() + 2;
  unsigned char head[4] = {0xFF, static_cast<unsigned char>(marker)};
  put_u16(head + 2, false, static_cast<unsigned>(length));
  return std::fwrite(head, 1, 4, to) == 4 && std::fwrite(payload.data(), 1, payload.size(), to) == payload.size();
}

long long written_length(const Assembly& assembly, std::size_t segment)
{
  const auto rewritten = assembly.rewritten.find(segment);
  if (rewritten != assembly.rewritten.end())
    return static_cast<long long>(rewritten->second.size()) + 4;
  return assembly.merged.header[segment].length;
}

// The index, pointing at where every listed picture now lies: the first
// picture is the output's own, the others follow its EOI as they followed
// the source's, renewed or not. False when an offset no longer fits.
bool point_index_at_new_places(Assembly& assembly)
{
  long long position = 2, mp_header = -1;
  for (std::size_t i = 0; i < assembly.merged.header.size(); ++i) {
    if (static_cast<int>(i) == assembly.mpf)
      mp_header = position + 4 + static_cast<long long>(mpf_header_offset);
    position += written_length(assembly, i);
  }
  const long long picture_size = position + (assembly.merged.picture_end - assembly.merged.first_scan);
  if (mp_header < 0 || picture_size > UINT32_MAX)
    return false;
  assembly.index.entries[0].size = static_cast<std::uint32_t>(picture_size);
  assembly.index.entries[0].offset = 0;
  long long source_at = assembly.source.picture_end, output_at = picture_size;
  for (const TailPicture& picture : assembly.tail_pictures) {
    output_at += picture.offset - source_at;
    const long long size = picture.renewed.empty() ? picture.size : static_cast<long long>(picture.renewed.size());
    if (output_at - mp_header > UINT32_MAX || size > UINT32_MAX)
      return false;
    if (picture.entry != TailPicture::unlisted) {
      MpfEntry& entry = assembly.index.entries[picture.entry];
      entry.offset = static_cast<std::uint32_t>(output_at - mp_header);
      entry.size = static_cast<std::uint32_t>(size);
    }
    output_at += size;
    source_at = picture.offset + picture.size;
  }
  for (const MpfEntry& entry : assembly.index.entries)
    write_mpf_entry(assembly.mpf_payload.data(), assembly.index, entry);
  return true;
}

// How far the bytes after the last listed picture move: the output's own
// picture and every renewed picture differ in length from the source's.
long long shift_after_pictures(const Assembly& assembly)
{
  long long shift = 2 + (assembly.merged.picture_end - assembly.merged.first_scan) - assembly.source.picture_end;
  for (std::size_t i = 0; i < assembly.merged.header.size(); ++i)
    shift += written_length(assembly, i);
  for (const TailPicture& picture : assembly.tail_pictures)
    if (!picture.renewed.empty())
      shift += static_cast<long long>(picture.renewed.size()) - picture.size;
  return shift;
}

// Returns null, or the reason the output could not be written.
const char* write_output(std::FILE* source, std::FILE* merged, const Assembly& assembly, std::FILE* output)
{
  bool read_failed = false;
  const unsigned char soi[2] = {0xFF, marker_soi};
  bool written = std::fwrite(soi, 1, 2, output) == 2;
  for (std::size_t i = 0; written && i < assembly.merged.header.size(); ++i) {
    const JpegSegment& segment = assembly.merged.header[i];
    const auto rewritten = assembly.rewritten.find(i);
    if (rewritten != assembly.rewritten.end())
      written = write_segment(output, segment.marker, rewritten->second);
    else if (static_cast<int>(i) == assembly.mpf && assembly.index_usable)
      written = write_segment(output, segment.marker, assembly.mpf_payload);
    else
      written = copy_file_range(merged, segment.offset, segment.length, output, read_failed);
  }
  written = written &&
    copy_file_range(merged, assembly.merged.first_scan, assembly.merged.picture_end - assembly.merged.first_scan,
                    output, read_failed);
  if (assembly.source.picture_end >= 0) {
    long long at = assembly.source.picture_end;
    for (const TailPicture& picture : assembly.tail_pictures) {
      written = written && copy_file_range(source, at, picture.offset - at, output, read_failed);
      if (!picture.renewed.empty())
        written =
          written && std::fwrite(picture.renewed.data(), 1, picture.renewed.size(), output) == picture.renewed.size();
      else
        written = written && copy_file_range(source, picture.offset, picture.size, output, read_failed);
      at = picture.offset + picture.size;
    }
    written = written &&
      copy_moving_afcp_offsets(source, at, assembly.source.file_size, shift_after_pictures(assembly), output,
                               read_failed);
  }
  if (read_failed)
    return library_message(JERR_FILE_READ);
  if (!written || std::fflush(output) != 0 || std::ferror(output))
    return library_message(JERR_FILE_WRITE);
  return nullptr;
}

// Returns null, or the reason the output could not be made.
const char* assemble_output(std::FILE* source, std::FILE* merged, const MergedPicture& picture, std::FILE* output,
                            KeptPictures& kept, char* library_text)
{
  Assembly assembly;
  if (!read_jpeg_layout(merged, assembly.merged) || assembly.merged.picture_end < 0)
    return library_message(JERR_FILE_READ);
  if (!read_jpeg_layout(source, assembly.source))
    assembly.source = JpegLayout{};  // a source the library read but this cannot: nothing to carry

  assembly.mpf = find_segment(merged, assembly.merged, mpf_signature);
  if (assembly.mpf >= 0) {
    if (!read_payload(merged, assembly.merged.header[static_cast<std::size_t>(assembly.mpf)], assembly.mpf_payload))
      return library_message(JERR_FILE_READ);
    assembly.index_usable = read_mpf_index(assembly.mpf_payload.data(), assembly.mpf_payload.size(), assembly.index) &&
      locate_tail_pictures(source, assembly);
    if (!assembly.index_usable)
      assembly.tail_pictures.clear();
  }

  if (picture.mcus_replaced)
    if (const char* failure = renew_pictures(source, merged, picture.source_damaged, assembly, kept, library_text))
      return failure;
  if (assembly.index_usable)
    assembly.index_usable = point_index_at_new_places(assembly);
  return write_output(source, merged, assembly, output);
}

}  // namespace

int carry_stored_extras(std::FILE* source_jpeg, std::FILE* merged_jpeg, const MergedPicture& merged,
                        std::FILE* output_jpeg, char* text, KeptPictures* kept)
{
  text[0] = '\0';
  *kept = KeptPictures{};
  const char* failure = nullptr;
  try {
    failure = assemble_output(source_jpeg, merged_jpeg, merged, output_jpeg, *kept, text);
  } catch (const std::bad_alloc&) {
    failure = messages::memory_allocation_fail;
  }
  if (!failure)
    return 1;
  copy_step_text(text, failure);
  return 0;
}
