// A source decompressor that outlives the codec call that read it: a merge
// decodes its source once, in buffered-image mode, compares the pixels made
// from the coefficients, and writes the output from the same coefficients.
// Leaves out what is decoded and how: the steps that use it decide.
#pragma once

#include "codec/codec_call.h"

// Plain data, owned by whoever holds it across its steps. Between calls its
// error manager points nowhere that may be used: each call that goes on
// using it lends it to its own call first.
struct KeptSource {
  jpeg_decompress_struct cinfo;
  CodecErrorManager errors;
  jvirt_barray_ptr* arrays;  // the whole-image coefficient arrays; null until the source is read
};

// Makes the decompressor's errors and warnings the given call's; it reports
// no progress.
void lend_kept_source(KeptSource* kept, CodecCall* call);
// Ends the current call's hold: no progress is reported through it any more.
void end_kept_source_call(KeptSource* kept);
// Destroys the decompressor and its arrays; a source never created, or
// already released, is left as it is.
void release_kept_source(KeptSource* kept);
