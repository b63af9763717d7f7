// Reading the source's coding from its segments (the frame type, each
// scan's header, the DHT and DRI in force at it), checked as the compressor
// checks a scan script; and the compressor's hooks that write the source's
// segments in its marker writer's place and give each scan the source's
// table slots, tables and restart interval as its entropy coder starts.
#include "splice/source_coding.h"

#include <algorithm>
#include <cstring>

#include "codec/byte_order.h"
#include "codec/codec_call.h"
#include "codec/file_bytes.h"
#include "codec/jpeg_markers.h"

namespace {

constexpr int sof1 = 0xC1, sof2 = 0xC2, sof9 = 0xC9, sof10 = 0xCA;
// The largest successive approximation the compressor takes for 8-bit data.
constexpr int largest_approximation_bit = 10;
constexpr std::size_t huffman_counts_length = 16;

bool frame_type_kept(int marker)
{
  return marker == marker_sof0 || marker == sof1 || marker == sof2 || marker == sof9 || marker == sof10;
}

// A DHT payload's tables, each code length count and symbol as the source
// has it, so that writing them again gives its bytes.
bool read_huffman_definitions(const Bytes& payload, std::size_t segment, std::vector<HuffmanDefinition>& definitions)
{
  std::size_t at = 0;
  while (at < payload.size()) {
    if (payload.size() - at < 1 + huffman_counts_length)
      return false;
    const int index = payload[at];
    if ((index >> 4) > 1 || (index & 0x0F) >= NUM_HUFF_TBLS)
      return false;
    HuffmanDefinition definition{};
    definition.segment = segment;
    definition.ac = (index >> 4) == 1;
    definition.slot = index & 0x0F;
    std::size_t symbols = 0;
    for (std::size_t length = 1; length <= huffman_counts_length; ++length) {
      definition.table.bits[length] = payload[at + length];
      symbols += payload[at + length];
    }
    at += 1 + huffman_counts_length;
    if (symbols > 256 || payload.size() - at < symbols)
      return false;
    bool seen[256] = {};
    for (std::size_t i = 0; i < symbols; ++i) {
      const UINT8 symbol = payload[at + i];
      if (seen[symbol])
        return false;  // the compressor refuses a symbol coded twice
      seen[symbol] = true;
      definition.table.huffval[i] = symbol;
    }
    at += symbols;
    definitions.push_back(definition);
  }
  return true;
}

int component_index_of(j_decompress_ptr source, int id)
{
  for (int ci = 0; ci < source->num_components; ++ci)
    if (source->comp_info[ci].component_id == id)
      return ci;
  return -1;
}

// An SOS payload: its components by index, their table slots, and the
// spectral selection and successive approximation.
bool read_scan_header(const Bytes& payload, j_decompress_ptr source, SourceScan& scan, jpeg_scan_info& script)
{
  if (payload.empty())
    return false;
  const int count = payload[0];
  if (count < 1 || count > MAX_COMPS_IN_SCAN || payload.size() != 1 + 2 * static_cast<std::size_t>(count) + 3)
    return false;
  scan.tables.count = script.comps_in_scan = count;
  for (int c = 0; c < count; ++c) {
    const int ci = component_index_of(source, payload[1 + 2 * c]);
    const int selectors = payload[2 + 2 * c];
    if (ci < 0 || (selectors >> 4) >= NUM_HUFF_TBLS || (selectors & 0x0F) >= NUM_HUFF_TBLS)
      return false;
    scan.tables.component[c] = script.component_index[c] = ci;
    scan.tables.dc_table[c] = selectors >> 4;
    scan.tables.ac_table[c] = selectors & 0x0F;
  }
  const std::size_t end = payload.size();
  script.Ss = payload[end - 3];
  script.Se = payload[end - 2];
  script.Ah = payload[end - 1] >> 4;
  script.Al = payload[end - 1] & 0x0F;
  return true;
}

bool progressive_scan_codable(const jpeg_scan_info& scan, int last_bit[][DCTSIZE2])
{
  if (scan.Ss < 0 || scan.Ss >= DCTSIZE2 || scan.Se < scan.Ss || scan.Se >= DCTSIZE2 ||
      scan.Ah > largest_approximation_bit || scan.Al > largest_approximation_bit)
    return false;
  if (scan.Ss == 0 ? scan.Se != 0 : scan.comps_in_scan != 1)
    return false;
  for (int c = 0; c < scan.comps_in_scan; ++c) {
    int* bits = last_bit[scan.component_index[c]];
    if (scan.Ss != 0 && bits[0] < 0)
      return false;  // AC before DC
    for (int k = scan.Ss; k <= scan.Se; ++k) {
      if (bits[k] < 0 ? scan.Ah != 0 : (scan.Ah != bits[k] || scan.Al != scan.Ah - 1))
        return false;
      bits[k] = scan.Al;
    }
  }
  return true;
}

// The checks the compressor makes of a script, which would fail the merge:
// components in frame order, each sequential one sent once, a progression
// it accepts, every component's DC sent.
bool script_codable(const std::vector<jpeg_scan_info>& script, int components, bool progressive)
{
  int last_bit[MAX_COMPONENTS][DCTSIZE2];
  std::fill(&last_bit[0][0], &last_bit[0][0] + MAX_COMPONENTS * DCTSIZE2, -1);
  bool sent[MAX_COMPONENTS] = {};
  for (const jpeg_scan_info& scan : script) {
    for (int c = 1; c < scan.comps_in_scan; ++c)
      if (scan.component_index[c] <= scan.component_index[c - 1])
        return false;
    if (progressive) {
      if (!progressive_scan_codable(scan, last_bit))
        return false;
      continue;
    }
    if (scan.Ss != 0 || scan.Se != DCTSIZE2 - 1 || scan.Ah != 0 || scan.Al != 0)
      return false;
    for (int c = 0; c < scan.comps_in_scan; ++c) {
      if (sent[scan.component_index[c]])
        return false;
      sent[scan.component_index[c]] = true;
    }
  }
  for (int ci = 0; ci < components; ++ci)
    if (progressive ? last_bit[ci][0] < 0 : !sent[ci])
      return false;
  return !script.empty();
}

// The segments in file order, the first scan's header among them.
bool gather_segments(const JpegLayout& layout, SourceCoding& coding)
{
  if (layout.first_scan < 0 || layout.first_scan_header.length == 0)
    return false;
  coding.segments = layout.header;
  coding.first_scan_segment = coding.segments.size();
  coding.segments.push_back(layout.first_scan_header);
  coding.segments.insert(coding.segments.end(), layout.between_scans.begin(), layout.between_scans.end());
  int frames = 0;
  for (std::size_t i = 0; i < coding.segments.size(); ++i)
    if (is_frame_header(coding.segments[i].marker)) {
      if (++frames > 1 || i > coding.first_scan_segment || !frame_type_kept(coding.segments[i].marker))
        return false;
      const int marker = coding.segments[i].marker;
      coding.arithmetic = marker == sof9 || marker == sof10;
      coding.progressive = marker == sof2 || marker == sof10;
    }
  return frames == 1;
}

// Walks the segments in order, keeping the tables and restart interval in
// force, and takes each scan with them.
bool read_scans(std::FILE* file, j_decompress_ptr source, SourceCoding& coding)
{
  int dc_in_force[NUM_HUFF_TBLS], ac_in_force[NUM_HUFF_TBLS];
  std::fill(dc_in_force, dc_in_force + NUM_HUFF_TBLS, -1);
  std::fill(ac_in_force, ac_in_force + NUM_HUFF_TBLS, -1);
  unsigned restart_interval = 0;
  Bytes payload;
  for (std::size_t i = 0; i < coding.segments.size(); ++i) {
    const int marker = coding.segments[i].marker;
    if (marker != marker_dht && marker != marker_dri && marker != marker_sos)
      continue;
    if (!read_payload(file, coding.segments[i], payload))
      return false;
    if (marker == marker_dri) {
      if (payload.size() != 2)
        return false;
      restart_interval = big_u16(payload.data());
    } else if (marker == marker_dht) {
      const std::size_t first = coding.huffman.size();
      if (!read_huffman_definitions(payload, i, coding.huffman))
        return false;
      for (std::size_t d = first; d < coding.huffman.size(); ++d)
        (coding.huffman[d].ac ? ac_in_force : dc_in_force)[coding.huffman[d].slot] = static_cast<int>(d);
    } else {
      SourceScan scan{};
      jpeg_scan_info script{};
      if (!read_scan_header(payload, source, scan, script))
        return false;
      scan.header = i;
      scan.tables.restart_interval = restart_interval;
      std::copy(dc_in_force, dc_in_force + NUM_HUFF_TBLS, scan.dc_definition);
      std::copy(ac_in_force, ac_in_force + NUM_HUFF_TBLS, scan.ac_definition);
      coding.scans.push_back(scan);
      coding.script.push_back(script);
    }
  }
  return true;
}

// A sequential Huffman scan codes with the tables in force at it; the
// library read the file with them, so each is there.
bool scans_have_tables(const SourceCoding& coding)
{
  if (coding.arithmetic || coding.progressive)
    return true;
  for (const SourceScan& scan : coding.scans)
    for (int c = 0; c < scan.tables.count; ++c)
      if (scan.dc_definition[scan.tables.dc_table[c]] < 0 || scan.ac_definition[scan.tables.ac_table[c]] < 0)
        return false;
  return true;
}

SourceCodingWriter* writer_of(j_compress_ptr cinfo) { return static_cast<SourceCodingWriter*>(cinfo->client_data); }

// Through the destination as the library writes, which leaves room for
// its next byte.
void emit_bytes(j_compress_ptr cinfo, const JOCTET* bytes, std::size_t count)
{
  jpeg_destination_mgr* destination = cinfo->dest;
  while (count > 0) {
    const std::size_t part = std::min(count, destination->free_in_buffer);
    std::memcpy(destination->next_output_byte, bytes, part);
    destination->next_output_byte += part;
    destination->free_in_buffer -= part;
    bytes += part;
    count -= part;
    if (destination->free_in_buffer == 0 && !(*destination->empty_output_buffer)(cinfo))
      ERREXIT(cinfo, JERR_CANT_SUSPEND);
  }
}

void emit_table(j_compress_ptr cinfo, const JHUFF_TBL& table, bool ac, int slot)
{
  std::size_t symbols = 0;
  for (std::size_t length = 1; length <= huffman_counts_length; ++length)
    symbols += table.bits[length];
  const std::size_t segment_length = 2 + 1 + huffman_counts_length + symbols;
  JOCTET head[4 + 1 + huffman_counts_length] = {0xFF, marker_dht, static_cast<JOCTET>(segment_length >> 8),
                                                static_cast<JOCTET>(segment_length & 0xFF),
                                                static_cast<JOCTET>((ac ? 0x10 : 0) | slot)};
  std::memcpy(head + 5, table.bits + 1, huffman_counts_length);
  emit_bytes(cinfo, head, sizeof head);
  emit_bytes(cinfo, table.huffval, symbols);
}

// A DHT segment whose tables were made anew is written again from its
// definitions, in their order.
bool emit_remade_definitions(j_compress_ptr cinfo, const SourceCoding& coding, std::size_t segment)
{
  const auto in_segment = [&](const HuffmanDefinition& d) { return d.segment == segment; };
  if (std::none_of(coding.huffman.begin(), coding.huffman.end(),
                   [&](const HuffmanDefinition& d) { return in_segment(d) && d.made_anew; }))
    return false;
  for (const HuffmanDefinition& definition : coding.huffman)
    if (in_segment(definition))
      emit_table(cinfo, definition.table, definition.ac, definition.slot);
  return true;
}

// A DQT segment's values made the output's tables', in place: the output's
// entries divide the source's, so each fits the precision it had.
void requantize_segment(j_compress_ptr cinfo, JOCTET* segment, std::size_t length)
{
  std::size_t at = 4;
  while (at < length) {
    const bool wide = (segment[at] >> 4) != 0;
    const int slot = segment[at] & 0x0F;
    const std::size_t size = wide ? 2 * DCTSIZE2 : DCTSIZE2;
    if (slot >= NUM_QUANT_TBLS || length - at - 1 < size)
      return;
    if (const JQUANT_TBL* table = cinfo->quant_tbl_ptrs[slot])
      for (int k = 0; k < DCTSIZE2; ++k) {
        const UINT16 value = table->quantval[jpeg_natural_order[k]];
        if (wide) {
          segment[at + 1 + 2 * k] = static_cast<JOCTET>(value >> 8);
          segment[at + 2 + 2 * k] = static_cast<JOCTET>(value & 0xFF);
        } else {
          segment[at + 1 + k] = static_cast<JOCTET>(value);
        }
      }
    at += 1 + size;
  }
}

// A segment as the source has it, but for the tables the output changed; a
// progressive Huffman scan's tables are the library's, written before its
// header.
void emit_segment(j_compress_ptr cinfo, std::size_t index)
{
  SourceCodingWriter* writer = writer_of(cinfo);
  const SourceCoding& coding = *writer->coding;
  const JpegSegment& segment = coding.segments[index];
  const bool huffman = !coding.arithmetic;
  if (segment.marker == marker_dht && huffman && (coding.progressive || emit_remade_definitions(cinfo, coding, index)))
    return;
  const std::size_t length = static_cast<std::size_t>(segment.length);
  if (!read_bytes_at(writer->source_file, segment.offset, writer->segment, length))
    fail_codec_call(common(cinfo), library_message(JERR_FILE_READ));
  if (segment.marker == marker_dqt)
    requantize_segment(cinfo, writer->segment, length);
  emit_bytes(cinfo, writer->segment, length);
}

// The tables a progressive scan codes with, once each, as the library
// writes them after its statistics pass made them.
void emit_scan_tables(j_compress_ptr cinfo)
{
  bool dc_sent[NUM_HUFF_TBLS] = {}, ac_sent[NUM_HUFF_TBLS] = {};
  for (int c = 0; c < cinfo->comps_in_scan; ++c) {
    const jpeg_component_info* component = cinfo->cur_comp_info[c];
    if (cinfo->Ss == 0 && cinfo->Ah == 0 && !dc_sent[component->dc_tbl_no]) {
      emit_table(cinfo, *cinfo->dc_huff_tbl_ptrs[component->dc_tbl_no], false, component->dc_tbl_no);
      dc_sent[component->dc_tbl_no] = true;
    }
    if (cinfo->Se != 0 && !ac_sent[component->ac_tbl_no]) {
      emit_table(cinfo, *cinfo->ac_huff_tbl_ptrs[component->ac_tbl_no], true, component->ac_tbl_no);
      ac_sent[component->ac_tbl_no] = true;
    }
  }
}

// Every segment before the first scan's header: the source's frame header
// and the tables, APPn and COM segments around it.
void write_frame_segments(j_compress_ptr cinfo)
{
  for (std::size_t i = 0; i < writer_of(cinfo)->coding->first_scan_segment; ++i)
    emit_segment(cinfo, i);
}

// The segments since the scan before, then the scan's own header.
void write_scan_segments(j_compress_ptr cinfo)
{
  SourceCodingWriter* writer = writer_of(cinfo);
  const SourceCoding& coding = *writer->coding;
  const std::size_t header = coding.scans[writer->scan].header;
  const std::size_t first = writer->scan == 0 ? coding.first_scan_segment : coding.scans[writer->scan - 1].header + 1;
  for (std::size_t i = first; i < header; ++i)
    emit_segment(cinfo, i);
  if (coding.progressive && !coding.arithmetic)
    emit_scan_tables(cinfo);
  emit_segment(cinfo, header);
  ++writer->scan;
}

// What follows the last scan's header, then EOI.
void write_end_segments(j_compress_ptr cinfo)
{
  const SourceCoding& coding = *writer_of(cinfo)->coding;
  for (std::size_t i = coding.scans.back().header + 1; i < coding.segments.size(); ++i)
    emit_segment(cinfo, i);
  const JOCTET eoi[2] = {0xFF, marker_eoi};
  emit_bytes(cinfo, eoi, sizeof eoi);
}

void install_table(j_compress_ptr cinfo, JHUFF_TBL*& slot, const JHUFF_TBL& table)
{
  if (!slot)
    slot = jpeg_alloc_huff_table(common(cinfo));
  std::memcpy(slot->bits, table.bits, sizeof table.bits);
  std::memcpy(slot->huffval, table.huffval, sizeof table.huffval);
}

// Before each pass over a scan, its statistics pass or its output: the
// source's table slots and restart interval, and for a sequential Huffman
// scan the tables in force at it.
void start_source_scan(j_compress_ptr cinfo, boolean gather_statistics)
{
  SourceCodingWriter* writer = writer_of(cinfo);
  const SourceCoding& coding = *writer->coding;
  if (writer->scan >= coding.scans.size())
    ERREXIT1(cinfo, JERR_BAD_SCAN_SCRIPT, static_cast<int>(writer->scan));
  const SourceScan& scan = coding.scans[writer->scan];
  cinfo->restart_interval = scan.tables.restart_interval;
  for (int c = 0; c < cinfo->comps_in_scan; ++c) {
    cinfo->cur_comp_info[c]->dc_tbl_no = scan.tables.dc_table[c];
    cinfo->cur_comp_info[c]->ac_tbl_no = scan.tables.ac_table[c];
  }
  if (!coding.arithmetic && !coding.progressive)
    for (int slot = 0; slot < NUM_HUFF_TBLS; ++slot) {
      if (scan.dc_definition[slot] >= 0)
        install_table(cinfo, cinfo->dc_huff_tbl_ptrs[slot], coding.huffman[scan.dc_definition[slot]].table);
      if (scan.ac_definition[slot] >= 0)
        install_table(cinfo, cinfo->ac_huff_tbl_ptrs[slot], coding.huffman[scan.ac_definition[slot]].table);
    }
  (*writer->library_start_pass)(cinfo, gather_statistics);
}

bool lacks_code(const JHUFF_TBL& table, const long* counts)
{
  bool coded[256] = {};
  int symbols = 0;
  for (int length = 1; length <= 16; ++length)
    symbols += table.bits[length];
  for (int i = 0; i < symbols; ++i)
    coded[table.huffval[i]] = true;
  for (int symbol = 0; symbol < 256; ++symbol)
    if (counts[symbol] > 0 && !coded[symbol])
      return true;
  return false;
}

}  // namespace

bool read_source_coding(std::FILE* file, const JpegLayout& layout, j_decompress_ptr source, SourceCoding& coding)
{
  coding = SourceCoding{};
  return gather_segments(layout, coding) && read_scans(file, source, coding) &&
    static_cast<int>(coding.scans.size()) == source->input_scan_number && scans_have_tables(coding) &&
    script_codable(coding.script, source->num_components, coding.progressive);
}

namespace {

bool write_marker(std::FILE* out, int marker)
{
  const unsigned char bytes[2] = {0xFF, static_cast<unsigned char>(marker)};
  return std::fwrite(bytes, 1, 2, out) == 2;
}

bool copy_segments(std::FILE* source, const SourceCoding& coding, std::size_t first, std::size_t end, std::FILE* out,
                   bool& read_failed)
{
  for (std::size_t i = first; i < end; ++i)
    if (!copy_file_range(source, coding.segments[i].offset, coding.segments[i].length, out, read_failed))
      return false;
  return true;
}

}  // namespace

bool write_segments_before_scan(std::FILE* source, const SourceCoding& coding, std::FILE* out, bool& read_failed)
{
  return write_marker(out, marker_soi) &&
    copy_segments(source, coding, 0, coding.scans.front().header + 1, out, read_failed);
}

bool write_segments_after_scan(std::FILE* source, const SourceCoding& coding, std::FILE* out, bool& read_failed)
{
  return copy_segments(source, coding, coding.scans.back().header + 1, coding.segments.size(), out, read_failed) &&
    write_marker(out, marker_eoi);
}

void set_source_coding(j_decompress_ptr source, j_compress_ptr output, const SourceCoding& coding)
{
  output->write_JFIF_header = FALSE;
  output->write_Adobe_marker = FALSE;
  output->arith_code = coding.arithmetic ? TRUE : FALSE;
  std::memcpy(output->arith_dc_L, source->arith_dc_L, sizeof output->arith_dc_L);
  std::memcpy(output->arith_dc_U, source->arith_dc_U, sizeof output->arith_dc_U);
  std::memcpy(output->arith_ac_K, source->arith_ac_K, sizeof output->arith_ac_K);
  output->scan_info = coding.script.data();
  output->num_scans = static_cast<int>(coding.script.size());
  // The library makes a progressive Huffman scan's tables anew whatever this says.
  output->optimize_coding = FALSE;
  output->restart_interval = 0;
  output->restart_in_rows = 0;
}

namespace {

// The symbols the scans code, per definition; with a mask, only those
// that may differ from the ones the source's tables coded.
void count_definitions(j_compress_ptr output, jvirt_barray_ptr* arrays, const SourceCoding& coding,
                       const ChangedImcuMask* mask, long (*counts)[257], SymbolCounts* scan_counts)
{
  std::memset(counts, 0, coding.huffman.size() * sizeof(long[257]));
  for (const SourceScan& scan : coding.scans) {
    std::memset(scan_counts, 0, sizeof(SymbolCounts));
    count_scan_symbols(output, arrays, scan.tables, scan_counts, mask);
    if (scan_counts->out_of_range)
      ERREXIT(output, JERR_BAD_DCT_COEF);
    // A slot no component of the scan codes with counts nothing.
    for (int slot = 0; slot < NUM_HUFF_TBLS; ++slot)
      for (int symbol = 0; symbol < 257; ++symbol) {
        if (scan.dc_definition[slot] >= 0)
          counts[scan.dc_definition[slot]][symbol] += scan_counts->dc[slot][symbol];
        if (scan.ac_definition[slot] >= 0)
          counts[scan.ac_definition[slot]][symbol] += scan_counts->ac[slot][symbol];
      }
  }
}

}  // namespace

bool remake_lacking_tables(j_compress_ptr output, jvirt_barray_ptr* arrays, SourceCoding& coding,
                           const ChangedImcuMask* mask)
{
  const std::size_t definitions = coding.huffman.size();
  if (coding.arithmetic || coding.progressive || definitions == 0)
    return false;
  auto* counts = static_cast<long(*)[257]>(
    (*output->mem->alloc_large)(common(output), JPOOL_IMAGE, definitions * sizeof(long[257])));
  auto* scan_counts =
    static_cast<SymbolCounts*>((*output->mem->alloc_small)(common(output), JPOOL_IMAGE, sizeof(SymbolCounts)));
  count_definitions(output, arrays, coding, mask, counts, scan_counts);
  auto* lacking = static_cast<bool*>((*output->mem->alloc_small)(common(output), JPOOL_IMAGE, definitions));
  bool any = false;
  for (std::size_t d = 0; d < definitions; ++d)
    any |= lacking[d] = lacks_code(coding.huffman[d].table, counts[d]);
  if (!any)
    return false;
  // A table made anew codes every block of its scans, not only those that
  // changed: it is made from the whole count.
  if (mask)
    count_definitions(output, arrays, coding, nullptr, counts, scan_counts);
  for (std::size_t d = 0; d < definitions; ++d)
    if (lacking[d]) {
      jpeg_gen_optimal_table(output, &coding.huffman[d].table, counts[d]);
      coding.huffman[d].made_anew = true;
    }
  return true;
}

void write_with_source_coding(j_compress_ptr output, SourceCodingWriter* writer)
{
  writer->scan = 0;
  writer->segment =
    static_cast<JOCTET*>((*output->mem->alloc_large)(common(output), JPOOL_IMAGE, largest_segment_payload + 4));
  writer->library_start_pass = output->entropy->start_pass;
  output->entropy->start_pass = start_source_scan;
  output->marker->write_frame_header = write_frame_segments;
  output->marker->write_scan_header = write_scan_segments;
  output->marker->write_file_trailer = write_end_segments;
  output->client_data = writer;
}
