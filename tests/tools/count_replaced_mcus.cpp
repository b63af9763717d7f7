// Compares two JPEGs of the same geometry MCU by MCU at coefficient level
// (dequantized values, so a quality-100 merge compares fairly) and reports
// how many MCUs differ:
//   kestrin_count_replaced original.jpg merged.jpg
#include <algorithm>
#include <cstdio>

#include "tests/support/coefficient_dump.h"

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrin_count_replaced original.jpg merged.jpg\n");
    return 2;
  }
  const InspectedJpeg original = inspect_jpeg(argv[1]), merged = inspect_jpeg(argv[2]);
  if (!original.ok || !merged.ok) {
    std::fprintf(stderr, "cannot read: %s%s\n", original.error.c_str(), merged.error.c_str());
    return 1;
  }
  if (original.components.size() != merged.components.size() || original.width != merged.width ||
      original.height != merged.height) {
    std::fprintf(stderr, "the two pictures differ in geometry\n");
    return 1;
  }
  // With a single component the sampling factors are treated as 1, so each MCU is one 8x8 block
  // whatever factors the header declares.
  const bool single = original.components.size() == 1;
  int max_h = 1, max_v = 1;
  for (const auto& component : original.components) {
    max_h = std::max(max_h, single ? 1 : component.h_samp);
    max_v = std::max(max_v, single ? 1 : component.v_samp);
  }
  // Ceiling division counts a partial MCU at the edge, e.g. width 88 with max_h 2 gives (88+15)/16
  // = 6 columns.
  const int columns = (original.width + max_h * 8 - 1) / (max_h * 8);
  const int rows = (original.height + max_v * 8 - 1) / (max_v * 8);
  int replaced = 0;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      bool differs = false;
      for (std::size_t ci = 0; ci < original.components.size() && !differs; ++ci) {
        const auto& a = original.components[ci];
        const auto& b = merged.components[ci];
        const int h = single ? 1 : a.h_samp, v = single ? 1 : a.v_samp;
        // Block loops stop at the component's own block counts, so edge MCUs never index past the
        // stored blocks; `!differs` ends every loop at the first mismatch.
        for (int by = row * v; by < (row + 1) * v && by < a.height_in_blocks && !differs; ++by)
          for (int bx = column * h; bx < (column + 1) * h && bx < a.width_in_blocks && !differs; ++bx)
            for (int k = 0; k < 64 && !differs; ++k)
              differs = a.block(by, bx)[k] * a.quant[k] != b.block(by, bx)[k] * b.quant[k];
      }
      // The bool adds 1 for each differing MCU and 0 otherwise.
      replaced += differs;
    }
  std::printf("Replaced %d of %d MCUs; the other %d keep the original's exact coefficients.\n", replaced,
              rows * columns, rows * columns - replaced);
  return 0;
}
