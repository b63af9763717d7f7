// Runs the collage step once: kestrin_collage_bench SOURCE.jpg DROP.jpg MAP OUTPUT.jpg
#include <cstdio>

#include "codec/codec_call.h"
#include "collage/collage_step.h"

int main(int argc, char** argv)
{
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s source.jpg drop.jpg map output.jpg\n", argv[0]);
    return 2;
  }
  std::FILE* source = std::fopen(argv[1], "rb");
  std::FILE* drop = std::fopen(argv[2], "rb");
  std::FILE* map = std::fopen(argv[3], "rb");
  std::FILE* output = std::fopen(argv[4], "wb");
  char error_text[step_error_text_size];
  if (!collage_jpeg(source, output, drop, map, 0, error_text)) {
    std::fprintf(stderr, "%s\n", error_text);
    return 1;
  }
  return 0;
}
