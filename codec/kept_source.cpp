#include "codec/kept_source.h"

void lend_kept_source(KeptSource* kept, CodecCall* call) { kept->errors.call = call; }

void end_kept_source_call(KeptSource* kept)
{
  kept->cinfo.progress = nullptr;
  kept->errors.call = nullptr;
}

void release_kept_source(KeptSource* kept)
{
  jpeg_destroy_decompress(&kept->cinfo);
  kept->arrays = nullptr;
}
