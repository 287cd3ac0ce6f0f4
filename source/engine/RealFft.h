#pragma once

#include <fftw3.h>

#include <cstddef>
#include <new>
#include <vector>

/** A real transform of one power-of-two size on FFTW plans of its own: out of place, on aligned
    buffers, planned with FFTW_ESTIMATE so that the same input gives the same bits in every run and
    every instance. Plans are made in the constructor, never on the audio thread.

    FFTW's planner is shared with the host and with other plug-ins in the process, and is not
    thread-safe by itself: loading this code makes it safe for the whole process, before any plan.
*/
class RealFft
{
public:
    /** An allocator that gives every array the alignment FFTW plans for. */
    template <typename T>
    struct Allocator
    {
        using value_type = T;

        Allocator() noexcept = default;
        template <typename U> Allocator (const Allocator<U>&) noexcept {}

        T* allocate (std::size_t count)
        {
            if (auto* memory = fftwf_malloc (count * sizeof (T)))
                return static_cast<T*> (memory);

            throw std::bad_alloc();
        }

        void deallocate (T* memory, std::size_t) noexcept { fftwf_free (memory); }

        template <typename U> bool operator== (const Allocator<U>&) const noexcept { return true; }
        template <typename U> bool operator!= (const Allocator<U>&) const noexcept { return false; }
    };

    /** Samples or interleaved bins on FFTW's alignment; the only arrays the transforms accept. */
    using Buffer = std::vector<float, Allocator<float>>;

    /** Plans both directions for `size` samples (a power of two, at least 2). */
    explicit RealFft (int size);
    ~RealFft();

    /** Samples per transform. */
    int getSize() const noexcept { return size; }

    /** Bins 0..size / 2 of `samples` into `bins`, interleaved (re, im); `samples` is left as it is. */
    void forward (const float* samples, float* bins) const noexcept;

    /** Samples from bins 0..size / 2, the others taken as their conjugates, unscaled: size times
        the signal. Overwrites `bins`. */
    void inverse (float* bins, float* samples) const noexcept;

    /** Makes FFTW's planner safe for every thread of the process; idempotent. Done when the code
        is loaded and again by the first instance. */
    static void makePlannerThreadSafe();

private:
    //==============================================================================
    int size;
    fftwf_plan forwardPlan = nullptr;
    fftwf_plan inversePlan = nullptr;

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;
};
