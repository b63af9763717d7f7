#include "jobs/job.h"

#include <cstdio>
#include <iterator>

#include "codec/orientation.h"

namespace {

// 93750 as "93,750", as the result line shows counts.
std::string with_thousands(std::size_t count)
{
  const std::string digits = std::to_string(count);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0)
      text += ',';
    text += digits[i];
  }
  return text;
}

// A retouch of part of the picture leaves more than one MCU in twenty as it
// was; an editor that converts colours, dithers, shifts, resizes or decodes
// the JPEG its own way changes practically every one (a one-pixel shift of a
// photo: all of them). A change made on purpose to the whole picture is a
// full re-encode too, and the line says no more than that.
bool almost_everywhere(std::size_t replaced, std::size_t total) { return replaced * 20 >= total * 19; }

}  // namespace

void append_replaced_mcus(JobOutcome& outcome, std::size_t replaced, std::size_t total)
{
  outcome.text += "\n";
  if (replaced == 0) {
    outcome.text += messages::nothing_replaced;
    return;
  }
  char line[256];
  const std::size_t kept = total - replaced;
  if (kept == 0)
    std::snprintf(line, sizeof line, messages::all_replaced, with_thousands(total).c_str());
  else
    std::snprintf(line, sizeof line, kept == 1 ? messages::mcus_replaced_one_kept : messages::mcus_replaced,
                  with_thousands(replaced).c_str(), with_thousands(total).c_str(), with_thousands(kept).c_str());
  outcome.text += line;
  if (almost_everywhere(replaced, total)) {
    outcome.text += "\n";
    outcome.text += messages::replaced_almost_everywhere;
  }
}

void append_turned_back(JobOutcome& outcome, int retouched_orientation)
{
  if (retouched_orientation == unturned)
    return;
  outcome.text += "\n";
  outcome.text += messages::retouched_turned_back;
}

void append_kept_pictures(JobOutcome& outcome, const KeptPictures& kept)
{
  static_assert(std::size(messages::kept_picture_kinds) == kept_picture_kind_count);
  for (int kind = 0; kind < kept_picture_kind_count; ++kind) {
    const std::size_t count = kept.count[kind];
    if (count == 0)
      continue;
    const messages::KeptPictureWords& words = messages::kept_picture_kinds[kind];
    char line[512];
    if (count == 1)
      std::snprintf(line, sizeof line, messages::kept_one_picture, words.one);
    else
      std::snprintf(line, sizeof line, messages::kept_pictures, with_thousands(count).c_str(), words.many);
    outcome.text += "\n";
    outcome.text += line;
  }
}

void append_warning(JobOutcome& outcome, const char* warning)
{
  if (!warning || !*warning)
    return;
  outcome.text += "\n";
  outcome.text += messages::warning_prefix;
  outcome.text += warning;
}
