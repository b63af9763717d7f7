// Reads a JPEG's header facts and DCT coefficients with the JPEG library,
// independently of Kestrin's steps: the oracle for coefficient-level checks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct InspectedComponent {
  int id = 0;
  int h_samp = 0, v_samp = 0;
  int quant_tbl_no = 0, dc_tbl_no = 0, ac_tbl_no = 0;
  std::array<std::uint16_t, 64> quant{};  // natural order
  int width_in_blocks = 0, height_in_blocks = 0;
  std::vector<std::int16_t> coefficients;  // height x width blocks of 64, row-major

  const std::int16_t* block(int row, int column) const
  {
    return &coefficients[(static_cast<std::size_t>(row) * width_in_blocks + column) * 64];
  }
};

struct InspectedJpeg {
  bool ok = false;
  std::string error;
  int width = 0, height = 0;
  int color_space = 0;  // J_COLOR_SPACE of the file
  bool progressive = false;
  int restart_interval = 0;
  bool has_jfif = false, has_adobe = false;
  std::vector<InspectedComponent> components;
  std::vector<std::pair<int, std::vector<unsigned char>>> markers;  // saved COM/APPn, in file order
};

InspectedJpeg inspect_jpeg(const std::string& path);

// Writes an arithmetic-coded copy of a JPEG whose first block of component
// 0 holds value at coefficient k (natural order), a value sequential
// Huffman coding may not carry. Returns the library's message on failure.
std::string write_arithmetic_with_coefficient(const std::string& in_path, const std::string& out_path, int k,
                                              int value);

// A marker segment (FF, code, length, data) to splice into a JPEG's bytes.
std::vector<unsigned char> marker_segment(int code, const std::string& data);

// The marker codes (0xE0.., 0xFE, 0xDB...) of a file in order, read from its bytes.
std::vector<int> marker_sequence(const std::string& path);

// Which MCUs hold other coefficients in `after` than in `before`, two JPEGs
// of the same frame: row by row from the top-left MCU, whose size is the
// largest sampling factors times 8 (8x8 for one component). Empty when the
// frames differ.
struct ChangedMcus {
  int mcu_width = 0, mcu_height = 0;
  int columns = 0, rows = 0;
  std::vector<bool> changed;
  bool at(int row, int column) const { return changed[static_cast<std::size_t>(row) * columns + column]; }
};
ChangedMcus changed_mcus(const InspectedJpeg& before, const InspectedJpeg& after);
