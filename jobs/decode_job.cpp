// The decode job: the names checked, the BMP or PNG staged beside its path,
// the decode step run, and the picture moved into place.
#include "jobs/decode_job.h"

#include <cstdio>
#include <optional>
#include <string>

#include "codec/codec_texts.h"
#include "jobs/job_paths.h"
#include "jobs/written_files.h"
#include "steps/jpeg_to_picture.h"

namespace {

constexpr int picture_slot = 0;

JobOutcome failed(const char* text) { return {false, step_decode, text}; }

}  // namespace

JobOutcome run_decode_job(const JobRequest& request, const ProgressChannel& progress)
{
  if (!paths_fit({&request.source_jpeg_path, &request.picture_path}))
    return failed(messages::path_too_long);
  // The picture replaces whatever stands at its path: never the source itself.
  if (same_file(request.source_jpeg_path, request.picture_path))
    return failed(messages::bmp_is_source);

  show_step_text(progress, step_labels[step_decode]);
  // The picture is written beside its path and moved there only when complete,
  // so a failure leaves a file the user had at that path as it was.
  WrittenFiles written;
  StagedOutput staged_picture;
  std::FILE* jpeg_file = open_file(request.source_jpeg_path, "rb");
  std::FILE* picture_file = create_output_file(written, picture_slot, request.picture_path, staged_picture);
  JobOutcome outcome = failed(messages::file_open_error);
  if (jpeg_file && picture_file) {
    char step_text[step_error_text_size];
    int mcu_width = 0, mcu_height = 0;
    // A name ending in .png asks for a PNG of the same pixels.
    const DecodedFormat format = names_png(request.picture_path) ? decoded_png : decoded_bmp;
    std::optional<PictureRect> part = request.region;
    const bool decoded = decode_jpeg_to_picture(jpeg_file, picture_file, progress, step_text, &mcu_width, &mcu_height,
                                                format, part ? &*part : nullptr);
    // The picture is closed before it moves: a close that fails may have lost its last bytes.
    const bool closed = std::fclose(picture_file) == 0;
    picture_file = nullptr;
    if (!decoded) {
      outcome.text = step_text;
    } else if (!closed) {
      outcome.text = library_message(JERR_FILE_WRITE);
    } else if (job_cancel_requested(&progress)) {
      // A job cancelled after its last progress report leaves the destination as it was.
      outcome.text = messages::job_cancelled;
    } else if (!commit_output_file(written, picture_slot, staged_picture)) {
      outcome.text = messages::output_move_error;
    } else {
      char result[64];
      std::snprintf(result, sizeof result, messages::decode_result, mcu_width, mcu_height);
      outcome = {true, step_decode, result};
      if (part) {
        char written_part[160];
        std::snprintf(written_part, sizeof written_part, messages::region_written, part->x, part->y, part->width,
                      part->height, part->x, part->y);
        outcome.text += std::string("\n") + written_part;
      }
      append_warning(outcome, step_text);  // after a success, the step's text is its first warning
    }
  }
  close_open_files({jpeg_file, picture_file});
  remove_written_files(written);
  return outcome;
}
