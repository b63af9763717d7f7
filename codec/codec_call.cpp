/*
 * Routes the JPEG library's warnings and errors into a CodecCall. Each object's manager replaces
 * output_message, so the call keeps the first warning, and error_exit, so the message is formatted
 * into the call's text before a longjmp to its recovery point. codec_call_of hands back the
 * reader's call on any thread but the starting one while a reader is set. A step's own failures
 * use the same text and the same longjmp.
 */
#include "codec/codec_call.h"

#include <cstring>

void begin_codec_call(CodecCall* call, const ProgressChannel* channel)
{
  std::memset(call, 0, sizeof *call);
  // Any counter the library reports is lower than LONG_MAX, so the first report counts as a new
  // pass.
  call->last_pass_counter = LONG_MAX;
  call->channel = channel;
}

namespace {

// A warning: the call keeps the first any of its objects met.
void output_to_call_text(j_common_ptr cinfo)
{
  CodecCall* call = codec_call_of(cinfo);
  // Only an empty text takes a warning, so later warnings never overwrite the first.
  if (call->text[0] == '\0')
    (*cinfo->err->format_message)(cinfo, call->text);
}

// An error replaces whatever warning the call held.
[[noreturn]] void return_to_recovery_point(j_common_ptr cinfo)
{
  CodecCall* call = codec_call_of(cinfo);
  (*cinfo->err->format_message)(cinfo, call->text);
  std::longjmp(call->recovery_point, 1);
}

}  // namespace

jpeg_error_mgr* init_codec_error_manager(CodecErrorManager* manager, CodecCall* call)
{
  jpeg_std_error(&manager->library);
  manager->library.output_message = output_to_call_text;
  manager->library.error_exit = return_to_recovery_point;
  manager->call = call;
  manager->reader_call = nullptr;
  return &manager->library;
}

CodecCall* codec_call_of(j_common_ptr cinfo)
{
  const CodecErrorManager* manager = reinterpret_cast<CodecErrorManager*>(cinfo->err);
  if (manager->reader_call && std::this_thread::get_id() != *manager->starting_thread)
    return manager->reader_call;
  return manager->call;
}

void fail_codec_call(CodecCall* call, const char* text)
{
  copy_step_text(call->text, text);
  std::longjmp(call->recovery_point, 1);
}

void fail_codec_call(j_common_ptr cinfo, const char* text) { fail_codec_call(codec_call_of(cinfo), text); }

void copy_step_text(char* buffer, const char* text)
{
  // Copying a buffer onto itself would be an overlapping strncpy, which is undefined.
  if (buffer == text)
    return;
  std::strncpy(buffer, text, step_error_text_size - 1);
  // strncpy leaves no terminator when text is cut, so the last byte is set by hand.
  buffer[step_error_text_size - 1] = '\0';
}

// The table a fresh manager points at is the library's own, static and constant.
const char* library_message(int code)
{
  jpeg_error_mgr library;
  jpeg_std_error(&library);
  // Codes outside 1 to last_jpeg_message give an empty text.
  return code > 0 && code <= library.last_jpeg_message ? library.jpeg_message_table[code] : "";
}

void close_open_files(std::initializer_list<std::FILE*> files)
{
  for (std::FILE* file : files)
    if (file)
      std::fclose(file);
}
