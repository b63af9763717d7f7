// The files a job has made and must take away again if it fails or is
// interrupted. One table drives both clean-ups: a file is entered in its
// slot, and in the interrupt clean-up, in the same moment it comes into
// being, and leaves both when it is removed or handed to the user.
#pragma once

#include <cstdio>

#include "platform/platform.h"

constexpr int written_file_slots = 4;  // the most files a job writes
struct WrittenFiles {
  PathString path[written_file_slots];  // empty: nothing of the job's in that slot
  int interrupt_slot[written_file_slots] = {-1, -1, -1, -1};
};

// A new temporary file in folder, named stem-<random>extension, so that no
// two runs share one.
std::FILE* create_temporary_file(WrittenFiles& files, int slot, const PathString& folder, const PathChar* stem,
                                 const PathChar* extension);

// The user's file, staged beside its destination (see StagedOutput).
std::FILE* create_output_file(WrittenFiles& files, int slot, const PathString& destination, StagedOutput& staged);
// Moves the complete staged file over its destination; it is the user's from
// then on. The job's last word: from here an interrupt no longer ends the
// process (see hold_interrupts_until_exit), which ends with the job's status.
bool commit_output_file(WrittenFiles& files, int slot, const StagedOutput& staged);

void remove_written_file(WrittenFiles& files, int slot);
void remove_written_files(WrittenFiles& files);
