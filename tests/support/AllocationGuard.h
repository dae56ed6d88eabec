#pragma once

#include <cstdint>

namespace nimbrel::test
{

/** Counts heap allocations and frees made by the current thread while an instance lives.

    Every allocation path ends in malloc/calloc/realloc/aligned allocation/free, which this test
    support replaces for the whole executable (operator new and delete go through them too). */
class AllocationGuard
{
public:
    AllocationGuard() noexcept;
    ~AllocationGuard();

    int64_t getAllocations() const noexcept;
    int64_t getDeallocations() const noexcept;

    /** False in sanitizer builds, where the sanitizer owns the allocator and nothing is counted. */
    static bool isAvailable() noexcept;

private:
    int64_t allocationsAtStart, deallocationsAtStart;
};

} // namespace nimbrel::test
