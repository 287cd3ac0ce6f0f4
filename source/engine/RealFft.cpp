#include "engine/RealFft.h"

#include <juce_core/juce_core.h>

#include <dlfcn.h>

#include <mutex>

namespace
{
    // The planner's lock functions live in the library that holds fftwf_make_planner_thread_safe
    // (libfftw3f_threads, loaded with this code), but they are installed into libfftw3f, which the
    // host may use itself. When a host unloads the plug-in, libfftw3f stays and would go on
    // calling functions that are gone; so that library is kept loaded for the life of the process.
    // False when it cannot be: then nothing is installed.
    bool keepPlannerLocksLoaded()
    {
        Dl_info info {};

        if (dladdr (reinterpret_cast<void*> (&fftwf_make_planner_thread_safe), &info) == 0 || info.dli_fname == nullptr)
            return false;

        // The handle is never closed: it is what keeps the library.
        return dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }
}

void RealFft::makePlannerThreadSafe()
{
    // Once per process, before this code's first plan. FFTW installs its own lock around the
    // planner, which every caller in the process (host, other plug-ins) then goes through.
    static std::once_flag once;
    std::call_once (once, []
    {
        if (keepPlannerLocksLoaded())
            fftwf_make_planner_thread_safe();
        else
            jassertfalse;
    });
}

namespace
{
    // Also when the program or plug-in is loaded, before any thread of ours runs: the lock is only
    // sound if it is in place before anyone in the process plans, and a host loads plug-ins on
    // one thread.
    [[maybe_unused]] const bool plannerSafeFromLoad = (RealFft::makePlannerThreadSafe(), true);
}

RealFft::RealFft (int sizeToUse) : size (sizeToUse)
{
    jassert (size >= 2 && juce::isPowerOfTwo (size));
    makePlannerThreadSafe();

    // Planned on arrays of the same alignment as those the transforms later get; ESTIMATE never
    // touches their contents, and picks the same algorithm in every run.
    Buffer samples ((size_t) size), bins ((size_t) size + 2);
    forwardPlan = fftwf_plan_dft_r2c_1d (size, samples.data(), reinterpret_cast<fftwf_complex*> (bins.data()),
                                         FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (size, reinterpret_cast<fftwf_complex*> (bins.data()), samples.data(),
                                         FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    jassert (forwardPlan != nullptr && inversePlan != nullptr);
}

RealFft::~RealFft()
{
    fftwf_destroy_plan (forwardPlan);
    fftwf_destroy_plan (inversePlan);
}

void RealFft::forward (const float* samples, float* bins) const noexcept
{
    jassert (fftwf_alignment_of (const_cast<float*> (samples)) == 0 && fftwf_alignment_of (bins) == 0);
    // An out-of-place real transform keeps its input; the new-array interface takes no const.
    fftwf_execute_dft_r2c (forwardPlan, const_cast<float*> (samples), reinterpret_cast<fftwf_complex*> (bins));
}

void RealFft::inverse (float* bins, float* samples) const noexcept
{
    jassert (fftwf_alignment_of (bins) == 0 && fftwf_alignment_of (samples) == 0);
    fftwf_execute_dft_c2r (inversePlan, reinterpret_cast<fftwf_complex*> (bins), samples);
}
