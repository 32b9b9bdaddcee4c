// Makes one allocation of the test program fail, to reach the code that
// reports a failed allocation.
//
// The test program replaces the global operator new with one that throws
// std::bad_alloc once, for the first allocation of at least the armed size
// after FailNextAllocation. The sanitizers still see every allocation: the
// replacement allocates with malloc.
#pragma once

#include <cstddef>

void FailNextAllocation(std::size_t atLeast);

// Disarms a failure that has not happened; true when it had.
bool AllocationFailed();
