/*
 * Tracks the files a job writes in a fixed table of slots, each also entered in the interrupt
 * clean-up, so a failed or interrupted job can remove them. Each file is created and entered while
 * interrupts are held, so it never exists unlisted. A committed or removed file leaves its slot,
 * which remove_written_files then skips.
 */
#include "jobs/written_files.h"

namespace {

void enter(WrittenFiles& files, int slot, const PathString& path)
{
  files.path[slot] = path;
  files.interrupt_slot[slot] = add_interrupt_cleanup(path);
}

void forget(WrittenFiles& files, int slot)
{
  files.path[slot].clear();
  remove_interrupt_cleanup(files.interrupt_slot[slot]);
  files.interrupt_slot[slot] = -1;
}

}  // namespace

std::FILE* create_temporary_file(WrittenFiles& files, int slot, const PathString& folder, const PathChar* stem,
                                 const PathChar* extension)
{
  PathString path;
  hold_interrupts();
  std::FILE* file = create_unique_file(folder + stem + KS_TEXT("-"), extension, true, path);
  // Entered before interrupts are released, so an interrupt cannot land between the file's
  // creation and its listing.
  if (file)
    enter(files, slot, path);
  release_interrupts();
  return file;
}

std::FILE* create_output_file(WrittenFiles& files, int slot, const PathString& destination, StagedOutput& staged)
{
  hold_interrupts();
  std::FILE* file = create_staged_output(destination, staged);
  // A destination written directly has no staging name and is never entered, so it is never
  // removed.
  if (file && !staged.staging.empty())
    enter(files, slot, staged.staging);
  release_interrupts();
  return file;
}

bool commit_output_file(WrittenFiles& files, int slot, const StagedOutput& staged)
{
  // The move is the job's last word: an interrupt from here on waits for the
  // job's own end, so that none ends the process with the new file in place.
  if (!hold_interrupts_until_exit())
    return false;
  hold_interrupts();
  const bool moved = commit_staged_output(staged);
  if (moved)
    forget(files, slot);
  release_interrupts();
  return moved;
}

void remove_written_file(WrittenFiles& files, int slot)
{
  // Empty after a commit or an earlier removal: nothing of the job's is left there.
  if (files.path[slot].empty())
    return;
  remove_file(files.path[slot]);
  forget(files, slot);
}

void remove_written_files(WrittenFiles& files)
{
  for (int slot = 0; slot < written_file_slots; ++slot)
    remove_written_file(files, slot);
}
