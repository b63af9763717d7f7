// One codec call's error handling: where a failing library call returns to,
// and the text it leaves, held on the stack of the step that makes the call.
// Leaves out how the call reports progress and learns of a cancel
// (codec/progress.h): it only names the channel.
#pragma once

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <initializer_list>
#include <thread>

#include "codec/jpeg_compat.h"

struct ProgressChannel;

// A step's text: every library message fits (JMSG_LENGTH_MAX is 200).
constexpr int step_error_text_size = JMSG_LENGTH_MAX;

// What the library objects of one call share. The step arms recovery_point
// with setjmp before its first library call; an error formats its message
// into text and longjmps there. Until then text holds the first warning met
// by any of the call's objects (each shows only its own first), or is empty.
struct CodecCall {
  std::jmp_buf recovery_point;
  char text[step_error_text_size];
  jpeg_progress_mgr progress;
  long last_pass_counter;          // a lower counter means a new pass
  const ProgressChannel* channel;  // where progress goes; null: nowhere
};

// Each library object has its own manager, so that each counts its own
// warnings; all of a call's managers point at the call.
struct CodecErrorManager {
  jpeg_error_mgr library;  // first: the library's err pointer is this struct
  CodecCall* call;
  // While a second thread reads a decompressor's input (codec/source_reader.h),
  // what that thread meets goes to its own call: every thread but the one
  // that started the reader is the reader's. Null reader_call: no reader.
  CodecCall* reader_call;
  const std::thread::id* starting_thread;
};

// Empties the text and the progress state and names the channel the call
// reports to (null: none); call before setjmp.
void begin_codec_call(CodecCall* call, const ProgressChannel* channel);
jpeg_error_mgr* init_codec_error_manager(CodecErrorManager* manager, CodecCall* call);
// The call that cinfo's library object belongs to, as seen from this thread.
CodecCall* codec_call_of(j_common_ptr cinfo);

// A step's own failure inside a codec call: the text, then the same road
// back as a library error.
[[noreturn]] void fail_codec_call(CodecCall* call, const char* text);
[[noreturn]] void fail_codec_call(j_common_ptr cinfo, const char* text);

// Copies text into a step's caller-owned buffer of step_error_text_size
// bytes, cut to fit.
void copy_step_text(char* buffer, const char* text);

// Closes every handle that is not null: a step owns the handles it is
// given, also those it is given next to one that failed to open.
void close_open_files(std::initializer_list<std::FILE*> files);

// The JPEG library's own text for one of its message codes, for a step that
// meets the library's kind of failure outside the library.
const char* library_message(int code);
