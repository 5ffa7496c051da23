#pragma once
// Makes one chosen allocation of the calling thread throw std::bad_alloc, so a
// test can walk an operation through every point where memory can run out.

namespace OrvaneTest {

// The allocation number `count` of this thread from now on (0: the next one)
// throws; -1 disarms.
void failAllocationAfter(long count);

// Whether the armed allocation has thrown since the last failAllocationAfter.
bool allocationFailed();

} // namespace OrvaneTest
