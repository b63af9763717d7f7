// The Exif orientation of a JPEG file: how its picture as stored is turned
// to be shown (numbered as codec/orientation.h numbers them), read from the
// first APP1 segment that holds Exif: its TIFF header, then tag 0x0112 of
// IFD0 (a SHORT, count 1). Every other field and segment is left out.
#pragma once

#include <cstdio>

// 1 (as stored) when the file has no Exif segment, its IFD0 has no such tag,
// or the tag is not an orientation. Reads by position: the file's position
// is anywhere afterwards.
int read_exif_orientation(std::FILE* jpeg);
