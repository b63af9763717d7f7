// Runs the re-encode step once, as the merge job does:
//   kestrin_encode_bench RETOUCHED.bmp OUT.jpg SOURCE.jpg [TINT_INDEX [QUALITY100]]
#include <cstdio>
#include <cstdlib>

#include "jobs/job_context.h"
#include "steps/retouched_encoder.h"

int main(int argc, char** argv)
{
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s RETOUCHED.bmp OUT.jpg SOURCE.jpg [TINT_INDEX [QUALITY100]]\n", argv[0]);
    return 2;
  }
  job_request.tint_mode = argc > 4 ? std::atoi(argv[4]) : TINT_NONE;
  job_request.quality100 = argc > 5 ? std::atoi(argv[5]) : 0;
  char* error_text = nullptr;
  JDIMENSION drop_top = 0;
  int ok = encode_retouched_bmp(std::fopen(argv[1], "rb"), std::fopen(argv[2], "wb"), std::fopen(argv[3], "rb"), nullptr,
                                &error_text, &drop_top);
  if (!ok) {
    std::fprintf(stderr, "%s\n", error_text);
    return 1;
  }
  return 0;
}
