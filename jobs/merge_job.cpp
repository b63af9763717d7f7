#include "jobs/merge_job.h"

#include "collage/collage_step.h"
#include "jobs/job_paths.h"
#include "jobs/messages.h"
#include "steps/difference_map.h"
#include "steps/jpeg_to_bmp.h"
#include "steps/retouched_encoder.h"

namespace {

// The files a merge writes. Each slot is also the interrupt clean-up slot,
// so a Ctrl-C removes exactly what the job would remove on failure.
enum MergeFile { TEMP_BMP, MAP_FILE, TEMP_JPEG, OUTPUT_JPEG, merge_file_count };
static_assert(merge_file_count <= interrupt_cleanup_slots);

struct MergeRun {
  JobOwner owner;
  PathString temp_folder;
  PathString written[merge_file_count];  // set while the file exists and is ours to remove
};

void mark_written(MergeRun& run, MergeFile file, const PathString& path)
{
  run.written[file] = path;
  set_interrupt_cleanup(file, path);
}

void remove_written(MergeRun& run, MergeFile file)
{
  if (run.written[file].empty())
    return;
  remove_file(run.written[file]);
  run.written[file].clear();
  clear_interrupt_cleanup(file);
}

// Creates a temporary file under a name no other run uses ("kstemp-<random>.bmp"),
// never through a link or over an existing file.
std::FILE* create_temporary(MergeRun& run, MergeFile file, const PathChar* stem, const PathChar* extension)
{
  for (int attempt = 0; attempt < 16; ++attempt) {
    PathString path = run.temp_folder + stem + KS_TEXT("-") + unique_suffix() + extension;
    if (std::FILE* handle = create_new_file(path)) {
      mark_written(run, file, path);
      return handle;
    }
    if (!file_exists(path))
      break;  // not a name clash: the folder itself is unusable
  }
  return nullptr;
}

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

void finish_failed(MergeRun& run, int step_code)
{
  report_outcome(run.owner, 0, step_code);
  for (int file = 0; file < merge_file_count; ++file)
    remove_written(run, static_cast<MergeFile>(file));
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

}  // namespace

void run_merge_job(JobOwner owner)
{
  const JobRequest& request = job_request;
  if (!paths_fit({&request.source_jpeg_path, &request.bmp_path, &request.output_jpeg_path}))
    return report_refusal(owner, messages::path_too_long, STEP_CHECK_FILE_NAMES);
  if (same_file(request.source_jpeg_path, request.output_jpeg_path))
    return report_refusal(owner, messages::source_is_output, STEP_CHECK_FILE_NAMES);
  // A failed last step removes the output: it must never be the user's retouched work.
  if (same_file(request.bmp_path, request.output_jpeg_path))
    return report_refusal(owner, messages::output_is_bmp, STEP_CHECK_FILE_NAMES);

  MergeRun run{owner, temporary_folder(), {}};
  watch_interrupts();
  keep_freed_memory_for_reuse();
  last_pass_counter = INT_MAX;
  char* step_text = nullptr;

  show_step_text(KS_TEXT("Step 1/4"));
  std::FILE* source = open_file(request.source_jpeg_path, "rb");
  std::FILE* temp_bmp = create_temporary(run, TEMP_BMP, KS_TEXT("kstemp"), KS_TEXT(".bmp"));
  if (!all_open({source, temp_bmp}))
    return fail_with_text(run, STEP_MERGE_DECODE, messages::file_open_error);
  int mcu_width = 0, mcu_height = 0;
  if (!decode_jpeg_to_bmp(source, temp_bmp, &step_text, &mcu_width, &mcu_height))
    return fail_with_step_text(run, STEP_MERGE_DECODE, step_text);

  show_step_text(KS_TEXT("Step 2/4"));
  temp_bmp = open_file(run.written[TEMP_BMP], "rb");
  std::FILE* retouched = open_file(request.bmp_path, "rb");
  std::FILE* map = create_temporary(run, MAP_FILE, KS_TEXT("ksdiff"), KS_TEXT(".bin"));
  if (!all_open({temp_bmp, retouched, map}))
    return fail_with_text(run, STEP_MERGE_COMPARE, messages::file_open_error);
  if (!build_difference_map(temp_bmp, retouched, map, mcu_width, mcu_height, &step_text))
    return fail_with_step_text(run, STEP_MERGE_COMPARE, step_text);
  remove_written(run, TEMP_BMP);

  show_step_text(KS_TEXT("Step 3/4"));
  retouched = open_file(request.bmp_path, "rb");
  std::FILE* temp_jpeg = create_temporary(run, TEMP_JPEG, KS_TEXT("kstemp"), KS_TEXT(".jpg"));
  source = open_file(request.source_jpeg_path, "rb");
  if (!all_open({retouched, temp_jpeg, source}))
    return fail_with_text(run, STEP_MERGE_ENCODE, messages::file_open_error);
  if (!encode_retouched_bmp(retouched, temp_jpeg, source, &step_text))
    return fail_with_step_text(run, STEP_MERGE_ENCODE, step_text);

  show_step_text(KS_TEXT("Step 4/4"));
  source = open_file(request.source_jpeg_path, "rb");
  std::FILE* output = open_file(request.output_jpeg_path, "wb");
  // Only an output this job created or emptied is removed after a failure.
  if (output)
    mark_written(run, OUTPUT_JPEG, request.output_jpeg_path);
  temp_jpeg = open_file(run.written[TEMP_JPEG], "rb");
  map = open_file(run.written[MAP_FILE], "rb");
  if (!all_open({source, output, temp_jpeg, map}))
    return fail_with_text(run, STEP_MERGE_COLLAGE, messages::file_open_error);
  if (!collage_jpeg(source, output, temp_jpeg, map, &step_text))
    return fail_with_step_text(run, STEP_MERGE_COLLAGE, step_text);

  // The output is the user's now: it stays whatever happens next.
  run.written[OUTPUT_JPEG].clear();
  clear_interrupt_cleanup(OUTPUT_JPEG);
  ResultText = messages::ok;
  report_outcome(owner, 1, STEP_MERGE_COLLAGE);
  remove_written(run, TEMP_JPEG);
  remove_written(run, MAP_FILE);
}
