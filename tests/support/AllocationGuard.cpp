/*
 * Counts the heap calls a thread makes while a guard is alive, by replacing the C allocation
 * functions with ones that count and then forward to glibc. The counters are per thread and only
 * rise; a guard notes them at construction and reports the difference, so other threads do not
 * disturb it and guards can nest. With the replacements compiled out the counts stay at zero,
 * which is why callers ask isAvailable first.
 */
#include "support/AllocationGuard.h"

#include <cstddef>
#include <cstdlib>

namespace
{
// Initial-exec TLS in the executable: reading it never allocates.
thread_local int guardDepth = 0;
thread_local int64_t allocationCount = 0;
thread_local int64_t deallocationCount = 0;

inline void noteAllocation() noexcept
{
    if (guardDepth > 0)
        ++allocationCount;
}

inline void noteDeallocation (void* pointer) noexcept
{
    // Freeing null releases nothing, so it is not counted.
    if (guardDepth > 0 && pointer != nullptr)
        ++deallocationCount;
}
} // namespace

#if ! NIMBREL_ALLOCATION_GUARD_DISABLED
extern "C"
{
// The replacements forward to these glibc entry points because calling malloc from within malloc
// would recurse.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    // Counts as one allocation and no deallocation, even if the block moves.
    noteAllocation();
    return __libc_realloc (pointer, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* memalign (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteAllocation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : 12; // ENOMEM
}

void free (void* pointer)
{
    noteDeallocation (pointer);
    __libc_free (pointer);
}
}
#endif

namespace nimbrel::test
{

AllocationGuard::AllocationGuard() noexcept
    : allocationsAtStart (allocationCount), deallocationsAtStart (deallocationCount)
{
    ++guardDepth;
}

AllocationGuard::~AllocationGuard()
{
    --guardDepth;
}

int64_t AllocationGuard::getAllocations() const noexcept
{
    return allocationCount - allocationsAtStart;
}

int64_t AllocationGuard::getDeallocations() const noexcept
{
    return deallocationCount - deallocationsAtStart;
}

bool AllocationGuard::isAvailable() noexcept
{
#if NIMBREL_ALLOCATION_GUARD_DISABLED
    return false;
#else
    return true;
#endif
}

} // namespace nimbrel::test
