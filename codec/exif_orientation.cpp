#include "codec/exif_orientation.h"

#include "codec/jpeg_markers.h"
#include "codec/orientation.h"
#include "codec/tiff_fields.h"

namespace {

constexpr std::size_t tiff_header_at = exif_signature.length;
constexpr unsigned orientation_tag = 0x0112;
constexpr unsigned tiff_short = 3;

// The next byte of the source. The sources Kestrin reads never suspend (a
// file or memory, whose end the library fills in with a warning).
bool next_byte(j_decompress_ptr cinfo, unsigned char& byte)
{
  jpeg_source_mgr* source = cinfo->src;
  if (source->bytes_in_buffer == 0 && !(*source->fill_input_buffer)(cinfo))
    return false;
  byte = *source->next_input_byte++;
  source->bytes_in_buffer--;
  return true;
}

// The segment's length, which counts its own two bytes; -1 when the source
// suspends.
long payload_length(j_decompress_ptr cinfo)
{
  unsigned char high = 0, low = 0;
  if (!next_byte(cinfo, high) || !next_byte(cinfo, low))
    return -1;
  return (long{high} << 8 | low) - 2;
}

// APP1 once the header is read: passed over, as the library does by default.
boolean pass_over_app1(j_decompress_ptr cinfo)
{
  const long length = payload_length(cinfo);
  if (length < 0)
    return FALSE;
  if (length > 0)
    (*cinfo->src->skip_input_data)(cinfo, length);
  return TRUE;
}

// The library's marker processor for APP1: reads the first Exif segment's
// payload (at most 65533 bytes: the length field counts itself) and passes
// over the rest.
boolean read_app1(j_decompress_ptr cinfo)
{
  auto* reading = static_cast<ExifOrientationReading*>(cinfo->client_data);
  const long length = payload_length(cinfo);
  if (length < 0)
    return FALSE;
  if (length == 0)
    return TRUE;
  if (reading->found || length < static_cast<long>(exif_signature.length)) {
    (*cinfo->src->skip_input_data)(cinfo, length);
    return TRUE;
  }
  auto* payload = static_cast<unsigned char*>(
    (*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, static_cast<std::size_t>(length)));
  for (long i = 0; i < length; ++i)
    if (!next_byte(cinfo, payload[i]))
      return FALSE;
  if (opens_with(payload, static_cast<std::size_t>(length), exif_signature)) {
    reading->found = true;
    reading->orientation = exif_payload_orientation(payload, static_cast<std::size_t>(length));
  }
  return TRUE;
}

}  // namespace

void read_exif_orientation_with_header(j_decompress_ptr cinfo, ExifOrientationReading* reading)
{
  reading->found = false;
  reading->orientation = unturned;
  cinfo->client_data = reading;
  jpeg_set_marker_processor(cinfo, marker_app1, read_app1);
}

int orientation_read(j_decompress_ptr cinfo, ExifOrientationReading* reading)
{
  jpeg_set_marker_processor(cinfo, marker_app1, pass_over_app1);
  cinfo->client_data = nullptr;
  return reading->orientation;
}

int exif_payload_orientation(const unsigned char* payload, std::size_t size)
{
  bool little_endian = false;
  if (!opens_with(payload, size, exif_signature) || !read_tiff_header(payload, size, tiff_header_at, little_endian))
    return unturned;
  const TiffBytes bytes = {payload, size, little_endian};
  const std::uint32_t ifd0 = bytes.u32(tiff_header_at + 4);  // within the 8 bytes the header check saw
  TiffEntry entry = {};
  if (!find_tiff_entry(bytes, tiff_header_at, ifd0, orientation_tag, entry) || entry.type != tiff_short ||
      entry.count != 1)
    return unturned;
  const int orientation = static_cast<int>(bytes.u16(entry.value_field));  // within the entry found
  return is_orientation(orientation) ? orientation : unturned;
}
