// The band comparison on a second thread: the decode hands over each row
// as it makes it, into a ring of rows, and goes on decoding while the rows
// before are compared, in order, as on one thread. Leaves out what the
// comparison does (steps/band_comparison.h) and how the rows are made.
#pragma once

#include <cstddef>

#include "steps/band_comparison.h"

struct ComparisonThread;

// Starts comparing rows of row_bytes bytes into the comparison, which the
// caller keeps and frees. Returns null when no thread can be started: the
// caller then compares on its own thread. Until the thread is finished or
// abandoned the caller does not touch the comparison.
ComparisonThread* start_comparison_thread(BandComparison* comparison, std::size_t row_bytes);

// Where to make the next row, once the ring has room for it.
unsigned char* next_row_to_make(ComparisonThread* thread);

// The row made where next_row_to_make said is handed over.
void hand_over_row(ComparisonThread* thread);

// After the last row: waits until every row is compared and ends the
// thread. Returns the comparison's failure, null when there was none.
const char* finish_comparison_thread(ComparisonThread* thread);

// On a failure of the caller's: stops the thread where it is and waits for
// it. A null thread is left alone.
void abandon_comparison_thread(ComparisonThread* thread);
