// The source's own coding, kept in the merged picture: what the source's
// markers say of it (its frame type, its scans in order, the Huffman tables
// and restart interval each scan codes with, where every segment lies), and
// the compressor set and hooked to code the output the same way, writing
// the source's segments as they are but for the tables the output changed.
// The coefficients are coded again by the library: with the same tables the
// untouched MCUs give the source's own bits. Leaves out today's one
// sequential scan with optimized tables (splice_step.cpp).
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include "codec/jpeg_compat.h"
#include "codec/jpeg_layout.h"
#include "codec/optimal_huffman_tables.h"

// One Huffman table a DHT segment defines, in the order the segment does.
struct HuffmanDefinition {
  std::size_t segment;  // its DHT segment in SourceCoding::segments
  bool ac;
  int slot;
  JHUFF_TBL table;  // as the source defines it, or made anew
  bool made_anew;   // made anew: the source's lacked a code the output needs
};

struct SourceScan {
  std::size_t header;                // its SOS segment in SourceCoding::segments
  CountedScan tables;                // its components, their table slots and its restart interval
  int dc_definition[NUM_HUFF_TBLS];  // the definition in force in each slot, -1 where none is
  int ac_definition[NUM_HUFF_TBLS];
};

struct SourceCoding {
  std::vector<JpegSegment> segments;  // from SOI to EOI, both left out, in file order
  std::size_t first_scan_segment = 0;
  std::vector<HuffmanDefinition> huffman;
  std::vector<SourceScan> scans;
  std::vector<jpeg_scan_info> script;  // the scans as the compressor takes them
  bool arithmetic = false;
  bool progressive = false;
};

// Reads the source's coding from its markers, as the layout finds them.
// False when the compressor could not code the output the same way (a frame
// type it does not write, a scan script it refuses, markers that do not
// match what the library read), or the file cannot be read: the output is
// then one sequential scan with optimized tables. Makes no library call.
bool read_source_coding(std::FILE* file, const JpegLayout& layout, j_decompress_ptr source, SourceCoding& coding);

// Plain data in the splice's frame, reached through the compressor's
// client_data while it writes the output.
struct CopiedScan;

struct SourceCodingWriter {
  SourceCoding* coding;
  std::FILE* source_file;  // read by position
  JOCTET* segment;         // one whole segment at a time
  std::size_t scan;        // the scan being coded
  void (*library_start_pass)(j_compress_ptr, boolean);
  CopiedScan* copied_scan;  // set when the scan copies the source's bits (splice/copied_scan.h)
};

// For a source of one sequential Huffman scan whose tables all stay, its
// segments as they are, straight to a file: SOI and every segment up to
// and including the scan's header; then, after the scan, those after it
// and EOI. False when a read (read_failed is then set) or a write failed.
bool write_segments_before_scan(std::FILE* source, const SourceCoding& coding, std::FILE* out, bool& read_failed);
bool write_segments_after_scan(std::FILE* source, const SourceCoding& coding, std::FILE* out, bool& read_failed);

// After jpeg_copy_critical_parameters and before jpeg_write_coefficients:
// the source's coding mode, scan script and arithmetic conditioning; no
// JFIF or Adobe header of the library's own (the source's segments are
// written as they are).
void set_source_coding(j_decompress_ptr source, j_compress_ptr output, const SourceCoding& coding);

// After jpeg_write_coefficients, once the arrays hold their final values,
// for a sequential Huffman source: every table definition that lacks a code
// for a symbol the output's scans need is made anew, optimal for the scans
// that use it. Returns whether any was.
// With a mask (else null), only what may have changed where it is set is
// counted to find the definitions that lack a code (the source's tables
// coded the rest already); each of those is made from every block its
// scans code, as it codes them all.
bool remake_lacking_tables(j_compress_ptr output, jvirt_barray_ptr* arrays, SourceCoding& coding,
                           const ChangedImcuMask* mask);

// After jpeg_write_coefficients, before jpeg_finish_compress: the frame, the
// scan headers and the end are written as the source's segments, each scan
// coded with the source's table slots, tables and restart interval. The
// writer, whose coding and file outlive the compressor, becomes the
// compressor's client_data; its buffer comes from the compressor's pool.
void write_with_source_coding(j_compress_ptr output, SourceCodingWriter* writer);
