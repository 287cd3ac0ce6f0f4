#include "engine/SpectralEngine.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    constexpr int engineThreads = 3;
    constexpr int enginesPerThread = 12;
    constexpr int leastDirectPlans = 150;

    /** Plans, runs and destroys one real transform straight through FFTW, as a host or another
        plug-in in the same process would; true when a cosine on bin `bin` comes out on that bin. */
    bool planDirectly (int size, int bin)
    {
        auto* samples = static_cast<float*> (fftwf_malloc (sizeof (float) * (size_t) size));
        auto* bins = static_cast<fftwf_complex*> (fftwf_malloc (sizeof (fftwf_complex) * (size_t) (size / 2 + 1)));
        auto plan = fftwf_plan_dft_r2c_1d (size, samples, bins, FFTW_ESTIMATE);
        auto correct = plan != nullptr;

        if (correct)
        {
            for (int n = 0; n < size; ++n)
                samples[n] = (float) std::cos (juce::MathConstants<double>::twoPi * bin * n / size);

            fftwf_execute (plan);
            const auto expected = 0.5 * size;

            for (int k = 0; k <= size / 2; ++k)
            {
                const auto magnitude = std::hypot ((double) bins[k][0], (double) bins[k][1]);
                correct = correct && std::abs (magnitude - (k == bin ? expected : 0.0)) < 1.0e-3 * expected;
            }

            fftwf_destroy_plan (plan);
        }

        fftwf_free (bins);
        fftwf_free (samples);
        return correct;
    }

    /** A new engine's first morph frame of a tone, without a donor, against the tone under the
        analysis and synthesis windows: the engine's transforms work. */
    bool engineResynthesises (SpectralEngine& engine)
    {
        constexpr int frameSize = SpectralEngine::frameSize;
        auto& channel = engine.channels[0];

        for (int n = 0; n < frameSize; ++n)
            channel.inputRing[(size_t) n] = (float) std::sin (0.05 * n);

        engine.processMorphFrame (0);

        const auto hann = [] (int m) { return 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * m / (frameSize - 1)); };

        for (int n = 0; n < SpectralEngine::hopSamples; ++n)
        {
            // The frame is overlap-added under Hann over the four overlapping windows' summed squares.
            const auto squares = hann (n) * hann (n) + hann (n + 512) * hann (n + 512)
                                 + hann (n + 1024) * hann (n + 1024) + hann (n + 1536) * hann (n + 1536);
            const auto expected = hann (n) * hann (n) / squares * std::sin (0.05 * n);

            if (std::abs (channel.morphOutput[(size_t) n] - expected) > 1.0e-4)
                return false;
        }

        return true;
    }
}

// FFTW's planner is one per process: engines made and destroyed on several threads while another
// thread plans through FFTW itself, as a host does, must neither corrupt it nor get wrong plans.
TEST (FftPlannerThreading, enginesPlanAlongsideDirectFftwUsersInTheSameProcess)
{
    std::atomic<int> enginesRunning { engineThreads }, wrongEngines { 0 }, wrongDirectPlans { 0 }, directPlans { 0 };
    std::atomic<bool> start { false };

    std::thread direct ([&]
    {
        while (! start.load())
            std::this_thread::yield();

        // Sizes of every kind the planner has to search differently for, each new to it at first.
        const int sizes[] = { 64, 1000, 1536, 4096, 30, 2187, 625, 8192, 1024, 4410 };

        for (int round = 0; enginesRunning.load() > 0 || round < leastDirectPlans; ++round)
        {
            const auto size = sizes[round % (int) std::size (sizes)];

            if (! planDirectly (size, 1 + round % (size / 2 - 1)))
                ++wrongDirectPlans;

            ++directPlans;
        }
    });

    std::vector<std::thread> makers;

    for (int t = 0; t < engineThreads; ++t)
    {
        makers.emplace_back ([&]
        {
            while (! start.load())
                std::this_thread::yield();

            for (int e = 0; e < enginesPerThread; ++e)
            {
                auto engine = std::make_unique<SpectralEngine>();

                if (! engineResynthesises (*engine))
                    ++wrongEngines;
            }

            --enginesRunning;
        });
    }

    start = true;

    for (auto& maker : makers)
        maker.join();

    direct.join();

    EXPECT_EQ (wrongEngines.load(), 0);
    EXPECT_EQ (wrongDirectPlans.load(), 0);
    EXPECT_GE (directPlans.load(), leastDirectPlans);
}
