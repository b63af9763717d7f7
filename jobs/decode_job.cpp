// The decode job: the names checked (never a destination named as a JPEG,
// nor one holding a file that is neither a BMP nor a PNG), the BMP or PNG
// staged beside its path, the decode step run, and the picture moved into
// place.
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

JobOutcome failed(const std::string& text)
{
  JobOutcome outcome;
  outcome.step_code = step_decode;
  outcome.text = text;
  return outcome;
}

// A decode writes a BMP or a PNG, over nothing but a BMP or a PNG: a name
// given by a slip (a globbed "*.jpg", names swapped) never costs a photo.
// The text for a destination refused, or empty.
std::string refused_destination(const PathString& path)
{
  if (names_jpeg(path))
    return std::string(messages::decode_named_as_jpeg) + "\n" + path_text(path) + ": " + messages::named_as_jpeg;
  if (is_standard_output(path))
    return "";
  const FileKind kind = kind_of_file_at(path);
  if (kind == FileKind::empty || kind == FileKind::bmp || kind == FileKind::png)
    return "";
  return std::string(messages::decode_over_other_file) + "\n" + path_text(path) + ": " + kind_phrase(kind);
}

}  // namespace

JobOutcome run_decode_job(const JobRequest& request, const ProgressChannel& progress)
{
  if (!paths_fit({&request.source_jpeg_path, &request.picture_path}))
    return failed(messages::path_too_long);
  // The picture replaces whatever stands at its path: never the source itself.
  if (same_file(request.source_jpeg_path, request.picture_path))
    return failed(messages::bmp_is_source);
  const std::string refused = refused_destination(request.picture_path);
  if (!refused.empty())
    return failed(refused);

  show_step_text(progress, step_labels[step_decode]);
  // The picture is written beside its path and moved there only when complete,
  // so a failure leaves a file the user had at that path as it was.
  WrittenFiles written;
  StagedOutput staged_picture;
  std::FILE* jpeg_file = open_file(request.source_jpeg_path, "rb");
  JobOutcome outcome = failed(messages::file_open_error);
  std::FILE* picture_file = nullptr;
  if (!jpeg_file)
    outcome.text = file_failure(messages::file_open_error, request.source_jpeg_path, last_system_error());
  else if (!(picture_file = create_output_file(written, picture_slot, request.picture_path, staged_picture)))
    outcome.text = file_failure(messages::file_open_error, request.picture_path, last_system_error());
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
    outcome.mcu_width = static_cast<unsigned>(mcu_width);
    outcome.mcu_height = static_cast<unsigned>(mcu_height);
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
      outcome.success = true;
      outcome.text = result;
      outcome.mcu_width = static_cast<unsigned>(mcu_width);
      outcome.mcu_height = static_cast<unsigned>(mcu_height);
      outcome.region = part;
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
