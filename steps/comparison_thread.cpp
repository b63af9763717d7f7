// The ring of rows between the decode and the comparison thread. Rows are
// handed over and taken back a batch at a time, so that the lock is met a
// few times an iMCU row, not once a row. The comparison's failure stops
// the comparing, not the taking of rows: the decode goes on to its end, as
// on one thread.
#include "steps/comparison_thread.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t ring_rows = 64;
constexpr std::size_t batch_rows = 8;

}  // namespace

struct ComparisonThread {
  BandComparison* comparison;
  std::size_t row_bytes;
  std::vector<unsigned char> ring;
  std::size_t made = 0;  // rows made, the decode's own count
  std::thread thread;

  std::mutex lock;  // guards what follows
  std::condition_variable changed;
  std::size_t handed_over = 0;  // rows the comparison may take
  std::size_t compared = 0;     // rows whose place in the ring is free again
  bool last_handed_over = false;
  bool stop = false;
  const char* failure = nullptr;
};

namespace {

void compare_rows(ComparisonThread* t)
{
  std::size_t taken = 0;
  const char* failure = nullptr;
  for (;;) {
    std::size_t available;
    {
      std::unique_lock<std::mutex> hold(t->lock);
      t->compared = taken;
      t->changed.notify_all();
      t->changed.wait(hold, [&] { return t->stop || t->handed_over > taken || t->last_handed_over; });
      if (t->stop || (t->last_handed_over && t->handed_over == taken)) {
        t->failure = failure;
        return;
      }
      available = t->handed_over;
    }
    for (; taken < available; ++taken)
      if (!failure)
        failure = compare_source_row(*t->comparison, &t->ring[(taken % ring_rows) * t->row_bytes]);
  }
}

}  // namespace

ComparisonThread* start_comparison_thread(BandComparison* comparison, std::size_t row_bytes)
{
  auto* t = new (std::nothrow) ComparisonThread;
  if (!t)
    return nullptr;
  t->comparison = comparison;
  t->row_bytes = row_bytes;
  try {
    t->ring.resize(ring_rows * row_bytes);
    t->thread = std::thread(compare_rows, t);
  } catch (const std::bad_alloc&) {
    delete t;
    return nullptr;
  } catch (const std::system_error&) {
    delete t;
    return nullptr;
  }
  return t;
}

unsigned char* next_row_to_make(ComparisonThread* t)
{
  // At a batch's first row, the places of the whole batch must be free.
  if (t->made % batch_rows == 0 && t->made + batch_rows > ring_rows) {
    std::unique_lock<std::mutex> hold(t->lock);
    t->changed.wait(hold, [&] { return t->made + batch_rows - t->compared <= ring_rows; });
  }
  return &t->ring[(t->made % ring_rows) * t->row_bytes];
}

void hand_over_row(ComparisonThread* t)
{
  if (++t->made % batch_rows != 0)
    return;
  {
    std::lock_guard<std::mutex> hold(t->lock);
    t->handed_over = t->made;
  }
  t->changed.notify_all();
}

const char* finish_comparison_thread(ComparisonThread* t)
{
  {
    std::lock_guard<std::mutex> hold(t->lock);
    t->handed_over = t->made;
    t->last_handed_over = true;
  }
  t->changed.notify_all();
  t->thread.join();
  const char* failure = t->failure;
  delete t;
  return failure;
}

void abandon_comparison_thread(ComparisonThread* t)
{
  if (!t)
    return;
  {
    std::lock_guard<std::mutex> hold(t->lock);
    t->stop = true;
  }
  t->changed.notify_all();
  t->thread.join();
  delete t;
}
