/*
 * Builds the command line's JSON objects by hand as strings: small helpers quote texts, make
 * string arrays and key-value fields, and outcome_json joins its fields in a fixed order. It adds
 * "region" only when the outcome holds one, and the iMCU figures and kept pictures only for a
 * merge. Multi-line texts become an array of lines. usage_json joins the usage lines and splits
 * the result at line breaks the same way, and both objects end with a line break.
 */
#include "app/outcome_json.h"

#include <cstddef>
#include <cstdio>
#include <vector>

#include "app/app_texts.h"

namespace {

// A UTF-8 text as a JSON string: quotes, backslashes and control characters
// escaped, everything else as it is.
std::string quoted(const std::string& text)
{
  std::string json = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      json += escape;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

std::string string_list(const std::vector<std::string>& texts)
{
  std::string json = "[";
  for (std::size_t i = 0; i < texts.size(); ++i)
    json += (i ? ", " : "") + quoted(texts[i]);
  return json + "]";
}

std::vector<std::string> lines_of(const std::string& text)
{
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    // A trailing line break adds no empty line: "a\n" gives ["a"] and "" gives [], while "a\n\nb"
    // keeps its empty middle line as ["a", "", "b"].
    if (stop > start || end != std::string::npos)
      lines.push_back(text.substr(start, stop - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}

std::string field(const char* key, const std::string& value) { return std::string("\"") + key + "\": " + value; }

std::string number(std::size_t value) { return std::to_string(value); }

// The step's number as the captions give it: a decode's one step is 1, a
// merge's checks before any step 0 and its steps 1 to 4.
int step_number(int step_code) { return step_code == step_decode ? 1 : step_code - step_check_file_names; }

std::string kept_pictures_list(const KeptPictures& kept)
{
  std::string json = "[";
  bool first = true;
  for (int kind = 0; kind < kept_picture_kind_count; ++kind) {
    // Kinds with no kept pictures are left out, so a merge that kept none writes [].
    if (kept.count[kind] == 0)
      continue;
    json += (first ? "" : ", ") + std::string("{") + field("kind", quoted(messages::kept_picture_kinds[kind].many)) +
      ", " + field("count", number(kept.count[kind])) + "}";
    first = false;
  }
  return json + "]";
}

// Any exit status other than 0 or 1 is reported as "usage".
const char* status_word(int exit_status) { return exit_status == 0 ? "ok" : exit_status == 1 ? "failed" : "usage"; }

}  // namespace

std::string outcome_json(JobKind job, const JobOutcome& outcome, int exit_status)
{
  // The one warning becomes a one-element list; no warning gives an empty list.
  const std::vector<std::string> warnings =
    outcome.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{outcome.warning};
  // An out-of-range step code falls back to 0, so the caption lookup stays inside error_captions.
  const int step_code = outcome.step_code >= 0 && outcome.step_code < step_code_count ? outcome.step_code : 0;
  // A successful outcome has the JSON literal null as its caption.
  const std::string caption = outcome.success ? "null" : quoted(messages::error_captions[step_code]);
  std::vector<std::string> fields = {
    field("status", quoted(status_word(exit_status))),
    field("exit_status", std::to_string(exit_status)),
    field("job", quoted(job == JobKind::decode ? "decode" : "merge")),
    field("step", std::to_string(step_number(step_code))),
    field("caption", caption),
    field("texts", string_list(lines_of(outcome.text))),
    field("mcu_width", number(outcome.mcu_width)),
    field("mcu_height", number(outcome.mcu_height)),
  };
  if (const std::optional<PictureRect>& r = outcome.region) {
    std::string rect = "{";
    rect += field("x", number(r->x)) + ", " + field("y", number(r->y)) + ", ";
    rect += field("width", number(r->width)) + ", " + field("height", number(r->height)) + "}";
    fields.push_back(field("region", rect));
  }
  // Merge-only figures; a decode's object has no iMCU keys.
  if (job == JobKind::merge) {
    fields.push_back(field("imcu_width", number(outcome.imcu_width)));
    fields.push_back(field("imcu_height", number(outcome.imcu_height)));
    fields.push_back(field("replaced_imcus", number(outcome.replaced_imcus)));
    fields.push_back(field("total_imcus", number(outcome.total_imcus)));
    fields.push_back(field("kept_pictures", kept_pictures_list(outcome.kept_pictures)));
  }
  fields.push_back(field("warnings", string_list(warnings)));
  std::string json = "{";
  for (std::size_t i = 0; i < fields.size(); ++i)
    json += (i ? ", " : "") + fields[i];
  return json + "}\n";
}

std::string usage_json(int exit_status)
{
  std::string usage;
  for (const char* line : messages::usage_lines)
    usage += line;
  std::string json = "{";
  json += field("status", quoted(status_word(exit_status))) + ", ";
  json += field("exit_status", std::to_string(exit_status)) + ", ";
  json += field("texts", string_list(lines_of(usage)));
  return json + "}\n";
}
