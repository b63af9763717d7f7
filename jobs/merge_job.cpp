// The merge job: its four steps in order, the files it owns between them,
// and the checks that the inputs stayed the files the output is made from.
// What each step does is in its own header.
#include "jobs/merge_job.h"

#include <cstdio>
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

namespace {

// The files a merge writes, by clean-up slot: a failure or an interrupt
// removes exactly these. The output is staged beside its destination and
// becomes the user's only when it is moved into place; the merged picture
// (before the stored extras are carried over) is temporary. The re-encoded
// rows go straight into the source's coefficients, with no file.
enum MergeFile { merge_file_output, merge_file_merged, merge_file_count };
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
  FileStamp source_stamp;     // the source and the retouched picture as first opened:
  FileStamp retouched_stamp;  // every later read must find them unchanged
  DifferenceMap map = {};
  ComparisonFindings compared = {unturned, false};  // the turn step 2 found, for step 3, and its rule
  SplicedImcus spliced = {};                        // what step 4 replaced and clamped, for the result
  bool new_tables = false;                          // step 4 made Huffman tables anew, for the result
  KeptSource source_decoder = {};                   // the source read once, by step 1, for step 4
  StepCode step = step_merge_decode;                // the step running: a failure ends there
  std::string first_warning;
  bool source_damaged = false;  // its decoding warned: stored pictures cannot be judged against it
  KeptPictures kept_pictures;   // stored pictures left as they were
  char step_text[step_error_text_size] = "";
  char compare_text[step_error_text_size] = "";

  MergeRun(const JobRequest& job_request, const ProgressChannel& channel) : request(job_request), progress(channel) {}
  ~MergeRun()
  {
    close_open_files({output_file, source, retouched, merged});
    free_difference_map(map);
    release_kept_source(&source_decoder);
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
  if ((inputs & retouched_input) && run.retouched &&
      !unchanged(run.retouched, run.request.picture_path, run.retouched_stamp))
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
JobOutcome failed(MergeRun& run, const char* text)
{
  close_open_files({run.output_file, run.merged});
  run.output_file = run.merged = nullptr;
  remove_written_files(run.written);
  return {false, run.step, text};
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

// Steps 1 and 2 run as one pass, the source's rows compared with the
// retouched picture as they are decoded; each still fails with its own code,
// step 1's first. A retouched picture that cannot be opened is step 2's
// failure.
// Step 1 has begun already, with the output's file.
const char* decode_and_compare_step(MergeRun& run)
{
  run.source = open_file(run.request.source_jpeg_path, "rb");
  run.retouched = open_file(run.request.picture_path, "rb");
  if (!run.source)
    return messages::file_open_error;
  stamp_of_file(run.source, run.source_stamp);
  if (run.retouched)
    stamp_of_file(run.retouched, run.retouched_stamp);
  const DecodeAndCompareResult compared =
    decode_and_compare(run.source, run.retouched, &run.map, run.request.comparison_rule, run.progress, run.step_text,
                       run.compare_text, &run.source_decoder, &run.compared);
  if (const char* failure = step_result(run, compared != decode_step_failed, source_input))
    return failure;
  run.source_damaged = !run.first_warning.empty();

  enter_step(run, step_merge_compare);
  if (const char* change = changed_input(run, retouched_input))
    return change;
  if (compared == compare_step_failed)
    return run.compare_text;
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
  const bool encoded = encode_changed_rows(run.retouched, run.source, run.map, run.compared.retouched_orientation,
                                           options, sink, run.progress, step->text);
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
  run.merged = create_temporary(run, merge_file_merged, KS_TEXT("ksmerged"));
  if (!run.merged)
    return messages::file_open_error;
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

}  // namespace

JobOutcome run_merge_job(const JobRequest& request, const ProgressChannel& progress)
{
  if (!paths_fit({&request.source_jpeg_path, &request.picture_path, &request.output_jpeg_path}))
    return {false, step_check_file_names, messages::path_too_long};
  if (same_file(request.source_jpeg_path, request.output_jpeg_path))
    return {false, step_check_file_names, messages::source_is_output};
  // The output replaces its destination: never the user's retouched work.
  if (same_file(request.picture_path, request.output_jpeg_path))
    return {false, step_check_file_names, messages::output_is_bmp};

  MergeRun run(request, progress);
  // The output's file is made first, so that a destination that cannot be
  // written fails before any work, with the last step's caption.
  enter_step(run, step_merge_decode);
  run.output_file = create_output_file(run.written, merge_file_output, request.output_jpeg_path, run.output);
  if (!run.output_file) {
    run.step = step_merge_collage;
    return failed(run, messages::file_open_error);
  }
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
  remove_written_files(run.written);
  JobOutcome outcome = {true, step_merge_collage, messages::ok};
  append_replaced_mcus(outcome, run.map.grid, run.spliced, run.compared.tolerant_rule_used);
  append_new_tables(outcome, run.new_tables);
  append_turned_back(outcome, run.compared.retouched_orientation);
  append_kept_pictures(outcome, run.kept_pictures);
  append_warning(outcome, run.first_warning.c_str());
  return outcome;
}
