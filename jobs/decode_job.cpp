#include "jobs/decode_job.h"

#include "jobs/job_paths.h"
#include "codec/messages.h"
#include "jobs/written_files.h"
#include "steps/jpeg_to_bmp.h"

namespace {

constexpr int bmp_slot = 0;

}  // namespace

void run_decode_job(const JobRequest& request, JobOwner owner)
{

  if (!paths_fit({&request.source_jpeg_path, &request.bmp_path}))
    return report_refusal(owner, messages::path_too_long, STEP_DECODE);
  // The BMP replaces whatever stands at its path: never the source itself.
  if (same_file(request.source_jpeg_path, request.bmp_path))
    return report_refusal(owner, messages::bmp_is_source, STEP_DECODE);

  show_step_text(KS_TEXT("Step 1/1"));
  // The BMP is written beside its path and moved there only when complete,
  // so a failure leaves a file the user had at that path as it was.
  WrittenFiles written;
  StagedOutput staged_bmp;
  std::FILE* jpeg_file = open_file(request.source_jpeg_path, "rb");
  std::FILE* bmp_file = create_output_file(written, bmp_slot, request.bmp_path, staged_bmp);

  if (!jpeg_file || !bmp_file) {
    close_open_files({jpeg_file, bmp_file});
    ResultText = messages::file_open_error;
  } else {
    char step_text[step_error_text_size];
    int mcu_width = 0, mcu_height = 0;
    // A name ending in .png asks for a PNG of the same pixels.
    const DecodedFormat format = names_png(request.bmp_path) ? DECODED_PNG : DECODED_BMP;
    if (decode_jpeg_to_bmp(jpeg_file, bmp_file, step_text, &mcu_width, &mcu_height, format)) {
      // A job cancelled after its last progress report leaves the destination as it was.
      if (job_cancel_requested()) {
        result_from_step_text(messages::job_cancelled);
      } else if (commit_output_file(written, bmp_slot, staged_bmp)) {
        format_decode_result(mcu_width, mcu_height);
        append_warning(step_text);  // after a success, the step's text is its first warning
        report_outcome(owner, 1, STEP_DECODE);
        return;
      } else {
        ResultText = messages::output_move_error;
      }
    } else {
      result_from_step_text(step_text);
    }
  }
  remove_written_files(written);
  report_outcome(owner, 0, STEP_DECODE);
}

void run_decode_job(JobOwner owner) { run_decode_job(job_request, owner); }
