#include "jobs/merge_job.h"

#include <string>

#include "collage/collage_step.h"
#include "collage/stored_extras.h"
#include "jobs/job_paths.h"
#include "codec/messages.h"
#include "jobs/written_files.h"
#include "steps/decode_and_compare.h"
#include "steps/retouched_encoder.h"

namespace {

// The files a merge writes, by clean-up slot: a failure or an interrupt
// removes exactly these. The output is staged beside its destination and
// becomes the user's only when it is moved into place.
enum MergeFile { OUTPUT_JPEG, MAP_FILE, MERGED_JPEG, merge_file_count };
static_assert(merge_file_count <= interrupt_cleanup_slots);

struct MergeRun {
  const JobRequest& request;
  JobOwner owner;
  PathString temp_folder;
  WrittenFiles written;
  StagedOutput output;
  std::FILE* output_file;  // held from the start until step 4 takes it
  FileStamp source_stamp;  // the source and the retouched BMP as first opened:
  FileStamp bmp_stamp;     // every later open and read must find them unchanged
  std::string first_warning;
};

// Closes the handles of a step whose opens did not all succeed.
bool all_open(std::initializer_list<std::FILE*> handles)
{
  bool ok = true;
  for (std::FILE* handle : handles)
    ok = ok && handle;
  if (!ok)
    close_open_files(handles);
  return ok;
}

bool unchanged(std::FILE* file, const FileStamp& first)
{
  FileStamp now;
  return stamp_of_file(file, now) && now == first;
}

bool unchanged(const PathString& path, const FileStamp& first)
{
  FileStamp now;
  return stamp_of_path(path, now) && now == first;
}

// Made after each read: a file rewritten while a step read it, even in place
// and with its time set back, shows in its stamp once the read is over.
const PathChar* changed_input(const MergeRun& run, bool source, bool bmp)
{
  if (source && !unchanged(run.request.source_jpeg_path, run.source_stamp))
    return messages::source_changed;
  if (bmp && !unchanged(run.request.bmp_path, run.bmp_stamp))
    return messages::retouched_bmp_changed;
  return nullptr;
}

// After a step succeeded its text, if any, is a warning; the job keeps the first.
void keep_first_warning(MergeRun& run, const char* step_text)
{
  if (run.first_warning.empty() && step_text)
    run.first_warning = step_text;
}

// Everything the job made goes before the outcome is reported.
void finish_failed(MergeRun& run, int step_code)
{
  close_open_files({run.output_file});
  run.output_file = nullptr;
  remove_written_files(run.written);
  report_outcome(run.owner, 0, step_code);
}

void fail_with_text(MergeRun& run, int step_code, const PathChar* text)
{
  ResultText = text;
  finish_failed(run, step_code);
}

void fail_with_step_text(MergeRun& run, int step_code, const char* step_text)
{
  result_from_step_text(step_text);
  finish_failed(run, step_code);
}

// Step 3, called by the collage once it holds the source's coefficients.
// Its failure stays here for the job to report with step 3's code: a text
// of the job's own, or the encode's.
struct ChangedRowsEncode {
  MergeRun& run;
  EncodeOptions options;
  const PathChar* failure;
  char text[step_error_text_size];
};

int encode_changed_rows_of(void* context, const QuantizedMcuSink& sink)
{
  auto* encode = static_cast<ChangedRowsEncode*>(context);
  MergeRun& run = encode->run;
  std::FILE* retouched = open_file(run.request.bmp_path, "rb");
  std::FILE* source = open_file(run.request.source_jpeg_path, "rb");
  std::FILE* map = open_file(run.written.path[MAP_FILE], "rb");
  if (!all_open({retouched, source, map})) {
    encode->failure = messages::file_open_error;
    return 0;
  }
  if (!unchanged(retouched, run.bmp_stamp) || !unchanged(source, run.source_stamp)) {
    encode->failure = !unchanged(retouched, run.bmp_stamp) ? messages::retouched_bmp_changed : messages::source_changed;
    close_open_files({retouched, source, map});
    return 0;
  }
  const bool encoded = encode_changed_rows(retouched, source, map, encode->options, sink, encode->text);
  encode->failure = changed_input(run, true, true);
  if (encode->failure || !encoded)
    return 0;
  keep_first_warning(run, encode->text);
  show_step_text(KS_TEXT("Step 4/4"));
  return 1;
}

}  // namespace

void run_merge_job(const JobRequest& request, JobOwner owner)
{
  if (!paths_fit({&request.source_jpeg_path, &request.bmp_path, &request.output_jpeg_path}))
    return report_refusal(owner, messages::path_too_long, STEP_CHECK_FILE_NAMES);
  if (same_file(request.source_jpeg_path, request.output_jpeg_path))
    return report_refusal(owner, messages::source_is_output, STEP_CHECK_FILE_NAMES);
  // The output replaces its destination: never the user's retouched work.
  if (same_file(request.bmp_path, request.output_jpeg_path))
    return report_refusal(owner, messages::output_is_bmp, STEP_CHECK_FILE_NAMES);

  MergeRun run{request, owner, temporary_folder(), {}, {}, nullptr, {}, {}, {}};
  char step_text[step_error_text_size];

  show_step_text(KS_TEXT("Step 1/4"));
  // The output's file is made first, so that a destination that cannot be
  // written fails before any work, with the last step's caption.
  run.output_file = create_output_file(run.written, OUTPUT_JPEG, request.output_jpeg_path, run.output);
  if (!run.output_file)
    return fail_with_text(run, STEP_MERGE_COLLAGE, messages::file_open_error);
  // Steps 1 and 2 run as one pass, the source's rows compared with the
  // retouched BMP as they are decoded; each still fails with its own code,
  // step 1's first.
  std::FILE* source = open_file(request.source_jpeg_path, "rb");
  std::FILE* map = create_temporary_file(run.written, MAP_FILE, run.temp_folder, KS_TEXT("ksdiff"), KS_TEXT(".bin"));
  std::FILE* retouched = open_file(request.bmp_path, "rb");
  if (!source || !map) {
    close_open_files({source, map, retouched});
    return fail_with_text(run, STEP_MERGE_DECODE, messages::file_open_error);
  }
  stamp_of_file(source, run.source_stamp);
  if (retouched)
    stamp_of_file(retouched, run.bmp_stamp);
  int mcu_width = 0, mcu_height = 0;
  char compare_text[compare_error_text_size];
  const bool bmp_opened = retouched;
  const DecodeAndCompareResult compared =
    decode_and_compare(source, retouched, map, &mcu_width, &mcu_height, step_text, compare_text);
  // A file that changed while it was read explains a failure better than
  // the failure's own text.
  if (const PathChar* change = changed_input(run, true, false))
    return fail_with_text(run, STEP_MERGE_DECODE, change);
  if (compared == DECODE_FAILED)
    return fail_with_step_text(run, STEP_MERGE_DECODE, step_text);
  keep_first_warning(run, step_text);
  show_step_text(KS_TEXT("Step 2/4"));
  if (const PathChar* change = changed_input(run, false, bmp_opened))
    return fail_with_text(run, STEP_MERGE_COMPARE, change);
  if (compared == COMPARE_FAILED)
    return fail_with_step_text(run, STEP_MERGE_COMPARE, compare_text);

  // Steps 3 and 4 run as one collage: once it has read the source's
  // coefficients, the rows holding marked MCUs are encoded, their blocks going
  // straight into those coefficients, and the output is written from them.
  show_step_text(KS_TEXT("Step 3/4"));
  // Files changed since the map was made would give a wrong output.
  const PathChar* changed = !unchanged(request.bmp_path, run.bmp_stamp)           ? messages::retouched_bmp_changed
                            : !unchanged(request.source_jpeg_path, run.source_stamp) ? messages::source_changed
                                                                                     : nullptr;
  if (changed)
    return fail_with_text(run, STEP_MERGE_ENCODE, changed);
  std::FILE* merged =
    create_temporary_file(run.written, MERGED_JPEG, run.temp_folder, KS_TEXT("ksmerge"), KS_TEXT(".jpg"));
  if (!all_open({merged}))
    return fail_with_text(run, STEP_MERGE_COLLAGE, messages::file_open_error);
  source = open_file(request.source_jpeg_path, "rb");
  map = open_file(run.written.path[MAP_FILE], "rb");
  if (!all_open({source, map, merged}))
    return fail_with_text(run, STEP_MERGE_ENCODE, messages::file_open_error);
  ChangedRowsEncode encode{run, {request.tint_mode, request.quality100 != 0}, nullptr, {}};
  bool encode_failed = false;
  const bool collaged = collage_reencoded_rows(source, merged, map, RowReencoder{&encode, encode_changed_rows_of},
                                               step_text, &encode_failed);
  if (encode_failed)
    return encode.failure ? fail_with_text(run, STEP_MERGE_ENCODE, encode.failure)
                          : fail_with_step_text(run, STEP_MERGE_ENCODE, encode.text);
  if (const PathChar* change = changed_input(run, true, false))
    return fail_with_text(run, STEP_MERGE_COLLAGE, change);
  if (!collaged)
    return fail_with_step_text(run, STEP_MERGE_COLLAGE, step_text);
  keep_first_warning(run, step_text);

  source = open_file(request.source_jpeg_path, "rb");
  merged = open_file(run.written.path[MERGED_JPEG], "rb");
  map = open_file(run.written.path[MAP_FILE], "rb");
  if (!all_open({source, merged, map}))
    return fail_with_text(run, STEP_MERGE_COLLAGE, messages::file_open_error);
  std::FILE* output = run.output_file;
  run.output_file = nullptr;  // the step owns it now
  const bool carried = carry_stored_extras(source, merged, map, output, step_text);
  // The last check, just before the output goes into place: both files must
  // still be the ones the output was made from.
  if (const PathChar* change = changed_input(run, true, true))
    return fail_with_text(run, STEP_MERGE_COLLAGE, change);
  if (!carried)
    return fail_with_step_text(run, STEP_MERGE_COLLAGE, step_text);
  // A job cancelled after its last progress report leaves the destination as it was.
  if (job_cancel_requested())
    return fail_with_step_text(run, STEP_MERGE_COLLAGE, messages::job_cancelled);
  if (!commit_output_file(run.written, OUTPUT_JPEG, run.output))
    return fail_with_text(run, STEP_MERGE_COLLAGE, messages::output_move_error);
  remove_written_files(run.written);
  ResultText = messages::ok;
  append_warning(run.first_warning.c_str());
  report_outcome(owner, 1, STEP_MERGE_COLLAGE);
}

void run_merge_job(JobOwner owner) { run_merge_job(job_request, owner); }
