#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

thread_local long allocationsLeft = -1;
thread_local bool failed = false;

void* allocate(std::size_t size)
{
    if (allocationsLeft >= 0 && allocationsLeft-- == 0) {
        failed = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

namespace OrvaneTest {

void failAllocationAfter(long count)
{
    allocationsLeft = count;
    failed = false;
}

bool allocationFailed()
{
    return failed;
}

} // namespace OrvaneTest

// The whole test program allocates through here; the frees match, so the
// sanitizers still see malloc paired with free.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
