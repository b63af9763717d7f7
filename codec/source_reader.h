// Reading a source on a second thread: while one thread entropy-decodes a
// single-scan source into its whole-image coefficient arrays, the thread
// that started it reads scanlines made from the iMCU rows already decoded.
// The pixels and the arrays are those of reading the whole source first and
// the pixels after; the work of the two halves overlaps. Leaves out what the
// pixels are used for, and sources of several scans (progressive, or one
// scan per component), whose rows are whole only after the last scan: their
// callers read the whole source first.
//
// The two threads share one decompressor. The library keeps its input side
// (source manager, entropy decoder, input controller) apart from its output
// side (IDCT, upsampling, colour conversion), as its own buffered-image mode
// relies on; here the reader thread uses only the input side and the
// starting thread only the output side, and the one place where they meet,
// the coefficient controller's output, is Kestrin's: it takes only iMCU rows
// the reader has published under a lock. The reader stops at the end of the
// scan: what follows it is markers, and a marker such as a second frame
// header rewrites fields of the whole decompressor as it is read.
#pragma once

#include "codec/codec_call.h"
#include "codec/jpeg_compat.h"
#include "codec/progress.h"

struct SourceReader;

// For a decompressor in buffered-image mode whose source has one scan (all
// components, sequential), after jpeg_start_output of scan 1 and before the
// first scanline: starts the reader thread. It reports no progress (the
// scanlines do) but ends its reading as a failure when the channel asks for
// a cancel. Returns null when no thread can be started: the caller then reads
// the whole source itself. Until the reader is finished or abandoned the
// caller's thread makes no library call on cinfo but jpeg_read_scanlines,
// and cinfo's client_data is the reader's.
SourceReader* start_source_reader(j_decompress_ptr cinfo, const ProgressChannel* channel);

// After the last scanline: waits for the reader to reach the end of the
// scan, and gives the decompressor back to this thread alone, with the
// reader's warnings counted as its own. The first of them, if any, becomes
// the call's warning unless the call met one before the reader started (in
// the header): they came after that, but before any the scanlines met.
// Returns false when the reading failed: the call's text then holds the
// reader's reason. The caller then reads the rest of the source, to its end.
bool finish_source_reader(SourceReader* reader, j_decompress_ptr cinfo);

// On a failure of the caller's own: stops the reader where it is, waits for
// it, and gives the decompressor back for destruction. A null reader is
// left alone.
void abandon_source_reader(SourceReader* reader, j_decompress_ptr cinfo);
