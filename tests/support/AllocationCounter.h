#pragma once

#include <cstddef>

/** Counts calls of the global operator new made on the calling thread while a scope is open.
    The test program replaces the global operator new (AllocationCounter.cpp) to do so.
*/
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    /** Allocations on this thread since the scope opened. */
    std::size_t count() const noexcept;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

private:
    std::size_t startCount = 0;
    bool wasCounting = false;
};
