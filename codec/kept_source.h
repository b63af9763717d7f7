// A source decompressor that outlives the codec call that read it: a merge
// decodes its source once, in buffered-image mode, compares the pixels made
// from the coefficients, and writes the output from the same coefficients.
// Also where those arrays lie, so that the system can have their memory
// ready before the source is read into it. Leaves out what is decoded and
// how: the steps that use it decide.
#pragma once

#include <cstdio>

#include "codec/codec_call.h"
#include "codec/scan_row_starts.h"

// Plain data, owned by whoever holds it across its steps. Between calls its
// error manager points nowhere that may be used: each call that goes on
// using it lends it to its own call first.
struct KeptSource {
  jpeg_decompress_struct cinfo;
  CodecErrorManager errors;
  jvirt_barray_ptr* arrays;  // the whole-image coefficient arrays; null until read, or when decoded without them
  ScanRowStarts row_starts;  // learnt while a source without its arrays was decoded
};

// Where a decompressor's whole-image coefficient arrays lie: each
// component's rows, which the library allocates in one block (up to a
// gigabyte: rows past the first block are left out here).
struct CoefficientMemory {
  unsigned char* start[MAX_COMPONENTS];
  std::size_t length[MAX_COMPONENTS];
  int count;
};
// After jpeg_start_decompress in buffered-image mode, before the source is
// read: finds the arrays' memory and asks for large pages under it. The
// first strip of each array is written as the library would on first use,
// zeroed and marked as defined.
CoefficientMemory prepare_coefficient_memory(j_decompress_ptr cinfo);
// Faults the memory in, a slice of each array at a time, in the order in
// which a source of one scan fills it. Makes no library call: it can run on
// one thread while another reads the source into the arrays.
void fault_in_coefficient_memory(const CoefficientMemory& memory);

// Once the source is read: defines every row of every array. A component
// no scan covered (a file whose last scans are missing) leaves rows the
// library never wrote, which it shows as zeros but lets no one write past;
// written now as those zeros, any row may be replaced in any order.
void define_every_coefficient_row(j_decompress_ptr cinfo, jvirt_barray_ptr* arrays);

// After jpeg_read_header: whether the source is one sequential Huffman scan
// of every component whose MCUs are its iMCUs, one that the splice can
// follow in the file MCU by MCU (codec/huffman_scan_reader.h) without its
// coefficient arrays.
bool one_followable_scan(j_decompress_ptr cinfo);

// A source decoded without its coefficient arrays, its decompressor kept
// for its parameters: reads the file again from its start, into the arrays,
// with the errors of the call the source is lent to.
void read_kept_source_again(KeptSource* kept, std::FILE* file);

// Makes the decompressor's errors and warnings the given call's; it reports
// no progress.
void lend_kept_source(KeptSource* kept, CodecCall* call);
// Ends the current call's hold: no progress is reported through it any more.
void end_kept_source_call(KeptSource* kept);
// Destroys the decompressor and its arrays; a source never created, or
// already released, is left as it is.
void release_kept_source(KeptSource* kept);
