// The stream search: every SOI followed by a marker is tried as the start
// of a whole stream; one that is whole is taken, and the search goes on
// after its EOI, else at the next byte.
#include "extras/embedded_jpegs.h"

#include "codec/jpeg_layout.h"
#include "codec/jpeg_markers.h"

namespace {

std::vector<EmbeddedJpeg> find_streams(ByteSource& in, long long begin, long long end, long long longest)
{
  std::vector<EmbeddedJpeg> found;
  JpegLayout layout;  // one for every try: its lists keep their room
  long long at = begin;
  while (at < end) {
    const long long ff = in.find_ff(at, end);
    if (ff < 0 || end - ff < 4)
      break;
    unsigned char soi[3];
    const bool starts = in.read(ff, soi, 3) && soi[1] == marker_soi && soi[2] == 0xFF;
    if (!starts || !read_layout(in, ff, end - ff > longest ? ff + longest : end, MarkerRule::whole_stream, layout)) {
      at = ff + 1;
      continue;
    }
    found.push_back({ff, layout.picture_end - ff});
    at = layout.picture_end;
  }
  return found;
}

}  // namespace

std::vector<EmbeddedJpeg> find_embedded_jpegs(const unsigned char* bytes, std::size_t size)
{
  MemoryBytes in(bytes, size);
  return find_streams(in, 0, static_cast<long long>(size), static_cast<long long>(size));
}

std::vector<EmbeddedJpeg> find_embedded_jpegs_in_file(std::FILE* file, long long begin, long long end,
                                                      long long longest)
{
  FileBytes in(file);
  return find_streams(in, begin, end, longest);
}
