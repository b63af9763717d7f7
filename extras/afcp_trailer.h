// AFCP trailers (the "AXS File Concatenation Protocol" that some editors use
// to append IPTC data, a thumbnail or a preview after a file's own data).
// Such a trailer records where its parts lie as absolute offsets from the
// start of the file, so that when the bytes before it grow or shrink, every
// one of those offsets must move by as much, or readers find garbage.
//
// Layout, every number in the byte order its signature names ("AXS!"
// big-endian, "AXS*" little-endian): a 12-byte header (the signature, a
// version, an entry count, a checksum), then per entry 12 bytes (a tag, the
// data's size and the data's offset), the entries' data, and last a 12-byte
// record (the signature, the header's offset, a checksum).
//
// Other trailers may follow it. An AFCP trailer is found as readers find
// it: walking the trailers back from the end of the copied bytes, each of a
// kind that tells its own length (AFCP, FotoStation, Photo Mechanic, Canon
// VRD, Samsung, Nikon App), until the walk reaches the first of them or
// bytes of no kind it knows; nothing is searched for.
//
// The guarantee: only an AFCP trailer met on that walk whose header, entries
// and data all lie within the copied bytes, and whose moved offsets still
// fit their 32 bits, is changed, and then only in its offsets. Anything
// else, the other trailers and what the walk does not reach, is copied byte
// for byte. Every offset and length is checked in 64-bit arithmetic before
// it is used.
#pragma once

#include <cstdio>

// Copies the source's bytes from `from` up to `end` (its end of file) to
// output. The offsets of every AFCP trailer found among their trailers are
// moved by `shift`: where those bytes lie in the output less where they lay
// in the source. False when a read (read_failed is then set) or a write
// failed.
bool copy_moving_afcp_offsets(std::FILE* source, long long from, long long end, long long shift, std::FILE* output,
                              bool& read_failed);
