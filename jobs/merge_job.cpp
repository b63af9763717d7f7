// The merge job: its four steps in order, the files it owns between them,
// and the checks that the inputs stayed the files the output is made from.
// What each step does is in its own header.
#include "jobs/merge_job.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec_texts.h"
#include "codec/orientation.h"
#include "extras/stored_extras.h"
#include "jobs/job_paths.h"
#include "jobs/written_files.h"
#include "splice/splice_step.h"
#include "steps/decode_and_compare.h"
#include "steps/retouched_encoder.h"
#include "steps/step_texts.h"

namespace {

// The files a merge writes, by clean-up slot: a failure or an interrupt
// removes exactly these. The output is staged beside its destination and
// becomes the user's only when it is moved into place; the merged picture
// (before the stored extras are carried over) is temporary. The re-encoded
// rows go straight into the source's coefficients, with no file.
// A retouched picture that cannot be read twice (a pipe) is copied to a
// temporary file first.
enum MergeFile { merge_file_output, merge_file_merged, merge_file_retouched_copy, merge_file_count };
static_assert(merge_file_count <= written_file_slots);

// Everything the job holds between its steps. Steps borrow the handles and
// never close them; the job closes them once it is over, and frees the map.
struct MergeRun {
  const JobRequest& request;
  const ProgressChannel& progress;
  PathString temp_folder = temporary_folder();
  WrittenFiles written;
  StagedOutput output;
  std::FILE* output_file = nullptr;
  std::FILE* source = nullptr;
  std::FILE* retouched = nullptr;
  std::FILE* merged = nullptr;
  PathString retouched_path;  // the request's, or its copy's when it was read from a pipe
  FileStamp source_stamp;     // the source and the retouched picture as first opened:
  FileStamp retouched_stamp;  // every later read must find them unchanged
  DifferenceMap map = {};
  ComparisonFindings compared = {unturned, false};  // the turn step 2 found, for step 3, and its rule
  SplicedImcus spliced = {};                        // what step 4 replaced and clamped, for the result
  bool new_tables = false;                          // step 4 made Huffman tables anew, for the result
  KeptSource source_decoder = {};                   // the source read once, by step 1, for step 4
  PatchCanvas patch_canvas = {};                    // a patch's retouched pixels, from step 2 for step 3
  StepCode step = step_merge_decode;                // the step running: a failure ends there
  std::string first_warning;
  bool source_damaged = false;  // its decoding warned: stored pictures cannot be judged against it
  KeptPictures kept_pictures;   // stored pictures left as they were
  char step_text[step_error_text_size] = "";
  char compare_text[step_error_text_size] = "";
  std::string failure_text;  // a failure's text made by the job itself, naming a file

  MergeRun(const JobRequest& job_request, const ProgressChannel& channel) : request(job_request), progress(channel) {}
  ~MergeRun()
  {
    close_open_files({output_file, source, retouched, merged});
    free_difference_map(map);
    release_kept_source(&source_decoder);
    free_patch_canvas(patch_canvas);
  }
  MergeRun(const MergeRun&) = delete;
  MergeRun& operator=(const MergeRun&) = delete;
};

void enter_step(MergeRun& run, StepCode step)
{
  run.step = step;
  show_step_text(run.progress, step_labels[step]);
}

bool unchanged(std::FILE* file, const PathString& path, const FileStamp& first)
{
  FileStamp by_handle, by_path;
  return stamp_of_file(file, by_handle) && by_handle == first && stamp_of_path(path, by_path) && by_path == first;
}

// The inputs a check looks at, as flags.
enum Inputs : unsigned { no_input = 0, source_input = 1, retouched_input = 2, both_inputs = 3 };

// Made after each read and before each new one: a file rewritten in place,
// even with its time set back, shows in its stamp, and one replaced under
// its name in the stamp of its path.
const char* changed_input(const MergeRun& run, Inputs inputs)
{
  if ((inputs & source_input) && !unchanged(run.source, run.request.source_jpeg_path, run.source_stamp))
    return messages::source_changed;
  if ((inputs & retouched_input) && run.retouched && !unchanged(run.retouched, run.retouched_path, run.retouched_stamp))
    return messages::retouched_changed;
  return nullptr;
}

// What a step's work comes to, checked once it is over: a file that changed
// while the step read it explains a failure better than the failure's own
// text; after a success the step's text, if any, is a warning, and the job
// keeps the first.
const char* step_result(MergeRun& run, bool done, Inputs read)
{
  if (const char* change = changed_input(run, read))
    return change;
  if (!done)
    return run.step_text;
  if (run.first_warning.empty())
    run.first_warning = run.step_text;
  return nullptr;
}

// Everything the job made goes before the outcome is returned.
JobOutcome failed(MergeRun& run, const std::string& text)
{
  close_open_files({run.output_file, run.merged, run.retouched});
  run.output_file = run.merged = run.retouched = nullptr;
  remove_written_files(run.written);
  JobOutcome outcome;
  outcome.step_code = run.step;
  outcome.text = text;
  outcome.mcu_width = run.map.grid.cell_width;
  outcome.mcu_height = run.map.grid.cell_height;
  outcome.replaced_imcus = run.spliced.replaced;  // what the splice would have replaced, if it ran
  outcome.total_imcus = imcu_count(run.spliced.grid);
  return outcome;
}

// A file the job could not open or make: the job's text, with the file and
// the system's reason, kept in the run.
const char* file_failed(MergeRun& run, const PathString& path)
{
  run.failure_text = file_failure(messages::file_open_error, path, last_system_error());
  return run.failure_text.c_str();
}

// The temporary folder as a message names it, without its last separator.
PathString folder_named(const PathString& folder)
{
  return folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
}

// Borrowed handles are lent from the file's start, and only while the
// inputs checked are still the files first opened.
const char* lend(const MergeRun& run, std::initializer_list<std::FILE*> files, Inputs checked)
{
  for (std::FILE* file : files)
    if (!seek_file(file, 0))
      return messages::file_open_error;
  return changed_input(run, checked);
}

std::FILE* create_temporary(MergeRun& run, MergeFile slot, const PathChar* stem)
{
  return create_temporary_file(run.written, slot, run.temp_folder, stem, KS_TEXT(".jpg"));
}

// A temporary file the job is done with: closed first, since an open file
// cannot be removed on every system.
void close_written_file(MergeRun& run, MergeFile slot, std::FILE*& file)
{
  std::fclose(file);
  file = nullptr;
  remove_written_file(run.written, slot);
}

// Copies what the retouched picture's stream holds from here on to a
// temporary file, which the job reads instead: a pipe is read once, and the
// merge reads its picture twice.
const char* copy_retouched_to_temporary(MergeRun& run)
{
  std::FILE* copy = create_temporary_file(run.written, merge_file_retouched_copy, run.temp_folder,
                                          KS_TEXT("ksretouched"), KS_TEXT(".tmp"));
  if (!copy)
    return file_failed(run, folder_named(run.temp_folder));
  std::vector<unsigned char> bytes(1 << 16);
  std::size_t got = 0;
  bool written = true;
  while (written && (got = std::fread(bytes.data(), 1, bytes.size(), run.retouched)) > 0)
    written = std::fwrite(bytes.data(), 1, got, copy) == got;
  const bool read_whole = !std::ferror(run.retouched);
  std::fclose(run.retouched);
  run.retouched = copy;
  run.retouched_path = run.written.path[merge_file_retouched_copy];
  if (!read_whole)
    return file_failed(run, run.request.picture_path);
  if (!written || std::fflush(copy) != 0 || !seek_file(copy, 0))
    return file_failed(run, run.retouched_path);
  return nullptr;
}

// The retouched picture, opened for step 2, from a pipe copied first.
const char* open_retouched(MergeRun& run)
{
  run.retouched_path = run.request.picture_path;
  run.retouched = open_file(run.retouched_path, "rb");
  if (!run.retouched)
    return file_failed(run, run.retouched_path);
  if (!seek_file(run.retouched, 0))
    return copy_retouched_to_temporary(run);
  return nullptr;
}

// The comparison's refusal of the retouched picture; when the file is
// neither a BMP nor a PNG, a line says what it is.
const char* refused_retouched(MergeRun& run)
{
  const bool too_short = std::strcmp(run.compare_text, messages::retouched_too_short) == 0;
  const bool header_refused = std::strcmp(run.compare_text, messages::modified_bmp_header_error) == 0;
  if (!(too_short || header_refused) || !seek_file(run.retouched, 0))
    return run.compare_text;
  // A file too short for any header says so already, unless it has a kind.
  const FileKind kind = kind_of_stream(run.retouched);
  if (kind == FileKind::empty || kind == FileKind::bmp || kind == FileKind::png ||
      (too_short && kind == FileKind::other))
    return run.compare_text;
  run.failure_text = std::string(run.compare_text) + "\n" + path_text(run.request.picture_path) + ": " +
    kind_phrase(kind) + messages::save_as_bmp_or_png;
  return run.failure_text.c_str();
}

// Steps 1 and 2 run as one pass, the source's rows compared with the
// retouched picture as they are decoded; each still fails with its own code,
// step 1's first. A retouched picture that cannot be opened is step 2's
// failure.
const char* decode_and_compare_step(MergeRun& run)
{
  run.source = open_file(run.request.source_jpeg_path, "rb");
  if (!run.source)
    return file_failed(run, run.request.source_jpeg_path);
  stamp_of_file(run.source, run.source_stamp);
  if (const char* failure = open_retouched(run)) {
    run.step = step_merge_compare;
    return failure;
  }
  stamp_of_file(run.retouched, run.retouched_stamp);
  const PatchPlace* patch_at = run.request.patch_at ? &*run.request.patch_at : nullptr;
  // The source's scan is copied where it can be unless its tables change or
  // the output is to be one optimized scan: then the splice needs its arrays.
  const bool scan_copy_wanted = !run.request.optimize && !run.request.quality100;
  const DecodeAndCompareResult compared = decode_and_compare(
    run.source, run.retouched, &run.map, run.request.comparison_rule, run.progress, run.step_text, run.compare_text,
    &run.source_decoder, &run.compared, patch_at, &run.patch_canvas, scan_copy_wanted);
  if (const char* failure = step_result(run, compared != decode_step_failed, source_input))
    return failure;
  run.source_damaged = !run.first_warning.empty();

  enter_step(run, step_merge_compare);
  if (const char* change = changed_input(run, retouched_input))
    return change;
  if (compared == compare_step_failed)
    return refused_retouched(run);
  return nullptr;
}

// Step 3, which the splice calls once it holds the source's coefficients:
// only the rows holding marked MCUs are encoded, their blocks going straight
// into those coefficients. Its text stays apart from the splice's, which
// the splice writes last: a failure of the job's own is kept in failure,
// the encode's in text. After it the job is in step 4.
struct EncodeStep {
  MergeRun& run;
  const char* failure;
  char text[step_error_text_size];
};

int encode_step(void* context, const QuantizedMcuSink& sink)
{
  auto* step = static_cast<EncodeStep*>(context);
  MergeRun& run = step->run;
  step->failure = lend(run, {run.source, run.retouched}, both_inputs);
  if (step->failure)
    return 0;
  const EncodeOptions options = {run.request.tint_mode, run.request.quality100};
  const PatchCanvas* canvas = run.request.patch_at ? &run.patch_canvas : nullptr;
  const bool encoded = encode_changed_rows(run.retouched, run.source, run.map, run.compared.retouched_orientation,
                                           options, sink, run.progress, step->text, canvas);
  step->failure = changed_input(run, both_inputs);
  if (step->failure || !encoded)
    return 0;
  copy_step_text(run.step_text, step->text);
  step_result(run, true, no_input);  // keeps its warning
  enter_step(run, step_merge_collage);
  return 1;
}

// The output when the splice found it would be the source: the source's
// bytes, stored extras and all. The reason of a failure goes to the run's text.
bool copy_source(MergeRun& run)
{
  std::vector<unsigned char> chunk(1 << 16);
  std::size_t read = 0;
  while ((read = std::fread(chunk.data(), 1, chunk.size(), run.source)) > 0)
    if (std::fwrite(chunk.data(), 1, read, run.output_file) != read) {
      copy_step_text(run.step_text, library_message(JERR_FILE_WRITE));
      return false;
    }
  if (std::ferror(run.source)) {
    copy_step_text(run.step_text, library_message(JERR_FILE_READ));
    return false;
  }
  return true;
}

// Steps 3 and 4 ("Collage" in the captions): the splice, from the source
// step 1 kept, with the encode step inside it, writes the merged picture;
// the source's stored extras are then carried over into the output, which
// is closed, ready to move into place. An output that would be the source
// is the source, copied whole.
const char* encode_and_collage_step(MergeRun& run)
{
  enter_step(run, step_merge_encode);
  if (const char* refused = lend(run, {run.source}, both_inputs))
    return refused;
  EncodeStep encode = {run, nullptr, ""};
  bool encode_failed = false;
  // A damaged source is coded again as one sequential scan, never in its
  // own coding, which may be what its damage broke.
  SpliceCoding coding = {!run.request.optimize && !run.source_damaged, false, false};
  const bool splice_done =
    splice_reencoded_rows(run.source, run.merged, run.source_decoder, run.map, {&encode, encode_step}, run.progress,
                          run.step_text, &encode_failed, &run.spliced, &coding);
  run.new_tables = coding.new_tables;
  release_kept_source(&run.source_decoder);
  if (encode_failed) {
    if (encode.failure)
      return encode.failure;
    // The encode's own text outlives this frame in the run.
    copy_step_text(run.step_text, encode.text);
    return run.step_text;
  }
  if (const char* failure = step_result(run, splice_done, source_input))
    return failure;
  if (replaces_too_many(run.spliced, run.request.max_replaced_percent)) {
    run.failure_text = too_many_replaced(run.spliced, run.request.max_replaced_percent);
    return run.failure_text.c_str();
  }

  if (const char* refused = lend(run, {run.source, run.merged}, no_input))
    return refused;
  const MergedPicture merged = {marked_cell_count(run.map) > 0, run.source_damaged};
  const bool carried = coding.output_is_source
    ? copy_source(run)
    : carry_stored_extras(run.source, run.merged, merged, run.output_file, run.step_text, &run.kept_pictures);
  // A close that fails may have lost the output's last bytes.
  const bool closed = std::fclose(run.output_file) == 0;
  run.output_file = nullptr;
  // The last check, just before the output goes into place: both files must
  // still be the ones the output was made from.
  if (const char* change = changed_input(run, both_inputs))
    return change;
  if (!carried)
    return run.step_text;
  if (!closed)
    return library_message(JERR_FILE_WRITE);
  return nullptr;
}

// A request refused before any file is opened.
JobOutcome refused(const char* text)
{
  JobOutcome outcome;
  outcome.step_code = step_check_file_names;
  outcome.text = text;
  return outcome;
}

}  // namespace

JobOutcome run_merge_job(const JobRequest& request, const ProgressChannel& progress)
{
  if (!paths_fit({&request.source_jpeg_path, &request.picture_path, &request.output_jpeg_path}))
    return refused(messages::path_too_long);
  if (same_file(request.source_jpeg_path, request.output_jpeg_path))
    return refused(messages::source_is_output);
  // The output replaces its destination: never the user's retouched work.
  if (same_file(request.picture_path, request.output_jpeg_path))
    return refused(messages::output_is_bmp);

  MergeRun run(request, progress);
  // The files the job writes are made first, so that a destination or a
  // temporary folder that cannot be written fails before any work, with
  // the check's caption.
  run.step = step_check_file_names;
  run.output_file = create_output_file(run.written, merge_file_output, request.output_jpeg_path, run.output);
  if (!run.output_file)
    return failed(run, file_failed(run, request.output_jpeg_path));
  run.merged = create_temporary(run, merge_file_merged, KS_TEXT("ksmerged"));
  if (!run.merged)
    return failed(run, file_failed(run, folder_named(run.temp_folder)));
  enter_step(run, step_merge_decode);
  if (const char* failure = decode_and_compare_step(run))
    return failed(run, failure);
  if (const char* failure = encode_and_collage_step(run))
    return failed(run, failure);
  // A job cancelled after its last progress report leaves the destination as it was.
  if (job_cancel_requested(&progress))
    return failed(run, messages::job_cancelled);
  if (!commit_output_file(run.written, merge_file_output, run.output))
    return failed(run, messages::output_move_error);
  close_written_file(run, merge_file_merged, run.merged);
  std::fclose(run.retouched);
  run.retouched = nullptr;
  remove_written_files(run.written);
  JobOutcome outcome;
  outcome.success = true;
  outcome.step_code = step_merge_collage;
  outcome.text = messages::ok;
  outcome.mcu_width = run.map.grid.cell_width;
  outcome.mcu_height = run.map.grid.cell_height;
  append_replaced_mcus(outcome, run.map.grid, run.spliced, run.compared.tolerant_rule_used);
  append_new_tables(outcome, run.new_tables);
  append_turned_back(outcome, run.compared.retouched_orientation);
  append_kept_pictures(outcome, run.kept_pictures);
  append_warning(outcome, run.first_warning.c_str());
  return outcome;
}
