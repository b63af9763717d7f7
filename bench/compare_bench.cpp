// Runs the compare step once on two BMPs, as the merge job would:
//   kestrin_compare_bench source.bmp retouched.bmp map.bin [mcu_width mcu_height]
#include <cstdio>
#include <cstdlib>

#include "steps/difference_map.h"

int main(int argc, char** argv)
{
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: %s source.bmp retouched.bmp map.bin [mcu_width mcu_height]\n", argv[0]);
    return 2;
  }
  const int mcu_width = argc == 6 ? std::atoi(argv[4]) : 16;
  const int mcu_height = argc == 6 ? std::atoi(argv[5]) : 16;
  std::FILE* source = std::fopen(argv[1], "rb");
  std::FILE* retouched = std::fopen(argv[2], "rb");
  std::FILE* map = std::fopen(argv[3], "wb");
  char* error_text = nullptr;
  if (build_difference_map(source, retouched, map, mcu_width, mcu_height, &error_text))
    return 0;
  std::fprintf(stderr, "%s\n", error_text);
  return 1;
}
