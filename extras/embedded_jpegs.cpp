// The stream search: every SOI is the start of a walk through a whole
// stream (codec/jpeg_layout.h's MarkerWalk), and every walk goes on at once
// in one pass over the range, forward, each byte read once. Walks that come
// to stand alike go on as one, so that a place is walked once however many
// starts lead there. Of the starts whose stream is whole, the first is
// taken, and the search goes on after its EOI.
#include "extras/embedded_jpegs.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <utility>

#include "codec/jpeg_layout.h"
#include "codec/jpeg_markers.h"

namespace {

// The starts met so far and what became of their walks, decided in order:
// a start is taken when its walk ended within `longest` bytes and it lies
// after the last stream taken. A start is forgotten once decided, so that
// those kept lie within `longest` bytes of the first still walking. Starts
// whose walks came to stand alike share one walk, kept by the last of them
// (the one forgotten last).
class Starts {
public:
  static constexpr long long walking = -2, failed = -1;
  explicit Starts(long long longest) : longest_(longest) {}
  long long add(long long offset)
  {
    const long long start = first_ + static_cast<long long>(starts_.size());
    starts_.push_back({offset, walking, start});
    return start;
  }
  bool forgotten(long long start) const { return start < first_; }
  // Two starts whose walks stand alike: one walk goes on for both.
  long long join(long long a, long long b)
  {
    if (forgotten(a) || forgotten(b))
      return forgotten(a) ? b : a;
    a = keeper(a);
    b = keeper(b);
    at(std::min(a, b)).keeper = std::max(a, b);
    return std::max(a, b);
  }
  void end(long long start, long long picture_end)
  {
    if (!forgotten(start))
      at(keeper(start)).picture_end = picture_end;
  }
  // Decides the first starts, as far as the bytes before `read_to` tell:
  // a walk still going there cannot end within `longest` of a start that
  // far back.
  void decide(long long read_to)
  {
    while (!starts_.empty()) {
      const long long offset = starts_.front().offset, picture_end = at(keeper(first_)).picture_end;
      if (offset >= after_ && picture_end == walking && offset + longest_ > read_to)
        return;
      if (offset >= after_ && picture_end >= 0 && picture_end - offset <= longest_) {
        found_.push_back({offset, picture_end - offset});
        after_ = picture_end;
      }
      starts_.pop_front();
      ++first_;
    }
  }
  std::vector<EmbeddedJpeg>& found() { return found_; }

private:
  struct Start {
    long long offset;       // of its SOI
    long long picture_end;  // just past its EOI, once its walk read it; walking or failed
    long long keeper;       // the start that keeps its walk: itself, or one joined after it
  };
  Start& at(long long start) { return starts_[static_cast<std::size_t>(start - first_)]; }
  long long keeper(long long start)
  {
    while (at(start).keeper != start) {
      at(start).keeper = at(at(start).keeper).keeper;  // halves the way for the next time
      start = at(start).keeper;
    }
    return start;
  }

  long long longest_;
  std::deque<Start> starts_;  // from the first not yet decided
  long long first_ = 0;       // the first start's number
  long long after_ = -1;      // the end of the last stream found
  std::vector<EmbeddedJpeg> found_;
};

class StreamSearch {
public:
  StreamSearch(ByteSource& in, long long end, long long longest) : in_(in), end_(end), starts_(longest) {}
  std::vector<EmbeddedJpeg> search(long long begin);

private:
  void visit(long long at, unsigned char byte, bool after_ff);
  void go_on(const MarkerWalk& walk, long long start);

  ByteSource& in_;
  long long end_;
  Starts starts_;
  std::map<MarkerWalk, long long> waiting_;  // walks waiting for the byte at their at(), each with its start
  long long scanning_ = -1;                  // the start of the walks scanning entropy-coded data, all alike
  MarkerWalk scanning_walk_{0, MarkerRule::whole_stream};
};

// The bytes visited are every 0xFF (a SOI's first byte, the next marker of
// the walks that scan) and the byte after it, and the bytes walks wait for.
// Walks still going when the range ends are not whole within it.
std::vector<EmbeddedJpeg> StreamSearch::search(long long begin)
{
  long long at = begin;
  bool after_ff = false;
  while (at < end_) {
    const long long waited = waiting_.empty() ? end_ : std::min(end_, waiting_.begin()->first.at());
    long long next = at;
    if (!after_ff) {
      const long long ff = in_.find_ff(at, waited);
      next = ff >= 0 ? ff : waited;
    }
    unsigned char byte = 0;
    if (next >= end_ || !in_.read(next, &byte, 1))
      break;
    visit(next, byte, after_ff);
    starts_.decide(next + 1);
    after_ff = byte == 0xFF;
    at = next + 1;
  }
  starts_.decide(std::numeric_limits<long long>::max() / 2);
  return std::move(starts_.found());
}

void StreamSearch::visit(long long at, unsigned char byte, bool after_ff)
{
  while (!waiting_.empty() && waiting_.begin()->first.at() == at) {
    auto node = waiting_.extract(waiting_.begin());
    MarkerWalk& walk = node.key();
    if (walk.scans()) {
      scanning_walk_ = walk;
      scanning_ = scanning_ < 0 ? node.mapped() : starts_.join(scanning_, node.mapped());
      continue;
    }
    walk.take(byte, end_, nullptr);
    go_on(walk, node.mapped());
  }
  if (byte == 0xFF && scanning_ >= 0) {
    scanning_walk_.found_ff(at);
    go_on(scanning_walk_, scanning_);
    scanning_ = -1;
  }
  if (after_ff && byte == marker_soi) {
    MarkerWalk walk(at - 1, MarkerRule::whole_stream);
    walk.take(0xFF, end_, nullptr);
    walk.take(marker_soi, end_, nullptr);
    go_on(walk, starts_.add(at - 1));
  }
}

// A walk whose starts are all decided is dropped.
void StreamSearch::go_on(const MarkerWalk& walk, long long start)
{
  if (starts_.forgotten(start))
    return;
  if (walk.done()) {
    starts_.end(start, walk.picture_end() >= 0 ? walk.picture_end() : Starts::failed);
    return;
  }
  const auto [alike, added] = waiting_.try_emplace(walk, start);
  if (!added)
    alike->second = starts_.join(alike->second, start);
}

std::vector<EmbeddedJpeg> find_streams(ByteSource& in, long long begin, long long end, long long longest)
{
  StreamSearch search(in, end, longest);
  return search.search(begin);
}

}  // namespace

std::vector<EmbeddedJpeg> find_embedded_jpegs(const unsigned char* bytes, std::size_t size)
{
  MemoryBytes in(bytes, size);
  return find_streams(in, 0, static_cast<long long>(size), static_cast<long long>(size));
}

std::vector<EmbeddedJpeg> find_embedded_jpegs_in_file(std::FILE* file, long long begin, long long end,
                                                      long long longest)
{
  FileBytes in(file);
  return find_streams(in, begin, end, longest);
}
