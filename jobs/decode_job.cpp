#include "jobs/decode_job.h"

#include "jobs/job_paths.h"
#include "jobs/messages.h"
#include "steps/jpeg_to_bmp.h"

void run_decode_job(JobOwner owner)
{
  const JobRequest& request = job_request;
  last_pass_counter = INT_MAX;

  if (!paths_fit({&request.source_jpeg_path, &request.bmp_path}))
    return report_refusal(owner, messages::path_too_long, STEP_DECODE);
  // Opening the BMP for writing would empty the source, and the clean-up
  // after the failure would delete it.
  if (same_file(request.source_jpeg_path, request.bmp_path))
    return report_refusal(owner, messages::bmp_is_source, STEP_DECODE);

  std::FILE* jpeg_file = open_file(request.source_jpeg_path, "rb");
  std::FILE* bmp_file = open_file(request.bmp_path, "wb");
  show_step_text(KS_TEXT("Step 1/1"));

  if (!jpeg_file || !bmp_file) {
    close_open_files({jpeg_file, bmp_file});
    ResultText = messages::file_open_error;
  } else {
    char* step_text = nullptr;
    int mcu_width = 0, mcu_height = 0;
    if (decode_jpeg_to_bmp(jpeg_file, bmp_file, &step_text, &mcu_width, &mcu_height)) {
      format_decode_result(mcu_width, mcu_height);
      report_outcome(owner, 1, STEP_DECODE);
      return;
    }
    result_from_step_text(step_text);
  }
  report_outcome(owner, 0, STEP_DECODE);
  // Only a BMP this job created or emptied is removed: a file it could not
  // open for writing was never touched, and stays.
  if (bmp_file)
    remove_file(request.bmp_path);
}
