// Per-block cost of PluginProcessor::processBlock against the block's real-time budget, at 48 kHz
// stereo, for the steady configurations and the heavy one-off blocks (end of a full capture, slot
// change, at 32, 64 and 512 samples). Each benchmark times single blocks; the summary at the end gives the median, 99th
// percentile and worst block as a share of the budget, and the real-time factor.

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // Each block's real-time budget is blockSize / sampleRate; at 48 kHz a 64-sample block has
    // 1.333 ms and a 512-sample block 10.67 ms.
    constexpr double sampleRate = 48000.0;
    constexpr int numChannels = 2;
    // Sets how many steady blocks each benchmark times. For example, 4 s × 48000 / 512 gives 375
    // blocks; registerBenchmarks raises any count below 200 to 200.
    constexpr double secondsPerConfiguration = 4.0;

    using Clock = std::chrono::steady_clock;

    //==============================================================================
    struct Summary
    {
        // The name and blockSize together identify a summary, so a later run of the same benchmark
        // replaces the earlier entry rather than adding a second row.
        std::string name;
        int blockSize = 0;
        double p50 = 0, p99 = 0, worst = 0;   // shares of the block's budget
        double realTimeFactor = 0;            // audio seconds per CPU second
    };

    // A function-local static, so the list exists before the first benchmark records into it and
    // is still alive when printSummary reads it after all runs.
    std::vector<Summary>& summaries()
    {
        static std::vector<Summary> all;
        return all;
    }

    // Takes the timings by value so it can sort them in place; callers move their vectors in.
    void summarise (benchmark::State& state, const std::string& name, int blockSize, std::vector<double> seconds)
    {
        // No timed iterations: adds no row and sets no counters.
        if (seconds.empty())
            return;

        std::sort (seconds.begin(), seconds.end());
        const auto budget = blockSize / sampleRate;
        // Truncating index into the sorted timings. With 375 blocks, at (0.5) reads index 187 and
        // at (0.99) reads index (size_t) 370.26 = 370.
        const auto at = [&] (double fraction) { return seconds[(size_t) (fraction * (double) (seconds.size() - 1))]; };

        double total = 0;
        for (auto s : seconds)
            total += s;

        // Each ratio divides by the budget, so 1.0 means a block took its whole budget. The
        // real-time factor is audio time over processing time: 375 blocks × 10.67 ms = 4 s of
        // audio, processed in 0.2 s in total, gives 20.
        Summary summary { name, blockSize, at (0.5) / budget, at (0.99) / budget, seconds.back() / budget,
                          (double) seconds.size() * budget / total };

        // These counters appear in Google Benchmark's own report next to the manual time, besides
        // the table printSummary prints.
        state.counters["p50_budget"] = summary.p50;
        state.counters["p99_budget"] = summary.p99;
        state.counters["max_budget"] = summary.worst;
        state.counters["realtime_x"] = summary.realTimeFactor;

        // Google Benchmark may run a function more than once; the last run counts.
        auto& all = summaries();
        all.erase (std::remove_if (all.begin(), all.end(), [&] (const Summary& s)
                                   { return s.name == name && s.blockSize == blockSize; }),
                   all.end());
        all.push_back (summary);
    }

    //==============================================================================
    juce::AudioBuffer<float> makeSignal (int numSamples, juce::int64 seed)
    {
        // A few partials and some noise: a donor and an input the frames have something to do with.
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        // Fixed seeds make the noise identical on every run. The donor (seed 1) and the input
        // (seed 2) still differ from each other.
        juce::Random random (seed);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);

            for (int i = 0; i < numSamples; ++i)
            {
                const auto t = (double) i / sampleRate;
                // Partials at 220 Hz and 661 Hz plus uniform noise of ±0.05, so the peak is at
                // most 0.35. The 661 Hz partial's phase is offset by the channel index in radians,
                // so the two channels differ.
                samples[i] = (float) (0.2 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)
                                      + 0.1 * std::sin (juce::MathConstants<double>::twoPi * 661.0 * t + channel)
                                      + 0.05 * (random.nextFloat() * 2.0f - 1.0f));
            }
        }

        return buffer;
    }

    // Owns a processor prepared for one maximum block size, the donor, and a one-second input that
    // loops. block () is the only place that times anything.
    struct Rig
    {
        // The host-facing rate and block size are set before prepareToPlay, so the processor
        // reports the same details it was prepared with.
        explicit Rig (int maximumBlockSize) : maximumBlock (maximumBlockSize)
        {
            processor->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
            processor->prepareToPlay (sampleRate, maximumBlockSize);
        }

        // Takes a value in the parameter's own range and converts it to the normalised 0..1 value
        // that setValueNotifyingHost expects.
        void set (const char* id, float value)
        {
            auto* parameter = processor->apvts.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        // Requests the slot and runs one block of at most 64 samples, never more than the prepared
        // maximum, so the request reaches the processor before the donor is written into the
        // active slot.
        void loadDonor (int slot)
        {
            processor->requestedSlot = slot;
            block (std::min (64, maximumBlock));
            // The write scope stays held until the function returns, so the whole donor load
            // happens inside it.
            const DonorHandover::WriteScope scope (processor->engine.handover);
            processor->engine.loadDonorIntoActiveSlot (donor, donor.getNumSamples());
        }

        // Runs one block of the input signal and returns its duration in seconds.
        double block (int numSamples)
        {
            // With avoidReallocating set, any block up to the 4096-sample capacity reuses the
            // existing storage, and the previous contents are not kept.
            buffer.setSize (numChannels, numSamples, false, false, true);

            // Copies the looping input in outside the timed section. Reads wrap modulo the input
            // length of 48000 samples.
            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < numSamples; ++i)
                    buffer.setSample (channel, i, input.getSample (channel, (inputPosition + i) % input.getNumSamples()));

            // Wraps the read position: 47990 + 32 gives 22.
            inputPosition = (inputPosition + numSamples) % input.getNumSamples();

            // Only processBlock lies between the two clock reads.
            const auto start = Clock::now();
            processor->processBlock (buffer, midi);
            const auto end = Clock::now();

            // Clearing after the block means MIDI queued by a configuration's setUp reaches
            // exactly one block.
            midi.clear();
            return std::chrono::duration<double> (end - start).count();
        }

        const int maximumBlock;
        // Members initialise in declaration order, so maximumBlock is set and the processor exists
        // before the constructor body prepares it.
        std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>();
        // A donor of maxDonorSamples, so loadDonor fills a slot completely.
        juce::AudioBuffer<float> donor = makeSignal (maxDonorSamples, 1);
        juce::AudioBuffer<float> input = makeSignal ((int) sampleRate, 2);
        // Capacity of 4096 samples, the largest block size registered.
        juce::AudioBuffer<float> buffer { numChannels, 4096 };
        juce::MidiBuffer midi;
        int inputPosition = 0;
    };

    //==============================================================================
    struct Configuration
    {
        std::string name;
        std::function<void (Rig&)> setUp;
    };

    // The registered lambdas hold references to these elements, so the vector is a function-local
    // static that outlives registration and every run.
    const std::vector<Configuration>& configurations()
    {
        static const std::vector<Configuration> all {
            { "idle", [] (Rig&) {} },
            { "freeze", [] (Rig& rig) { rig.set ("engage", 1.0f); } },
            { "phrase+formant+scatter", [] (Rig& rig)
              {
                  rig.set ("phraseEngage", 1.0f);
                  rig.set ("formant", 0.8f);
                  rig.set ("scatter", 0.6f);
                  rig.set ("pitch", 7.0f);
              } },
            { "everything on", [] (Rig& rig)
              {
                  rig.set ("engage", 1.0f);
                  rig.set ("phraseEngage", 1.0f);
                  rig.set ("formant", 1.0f);
                  rig.set ("morph", 0.7f);
                  rig.set ("grain", 1.0f);
                  rig.set ("scatter", 0.5f);
              } },
            { "midi 8 voices", [] (Rig& rig)
              {
                  // The mode switch gets one 64-sample block before the notes are queued. The
                  // note-ons are placed at sample 0 and are delivered by the first warm-up block
                  // in steadyBlocks.
                  rig.set ("midiMode", 1.0f);
                  rig.set ("morph", 0.5f);
                  rig.block (64);

                  // Eight note-ons on channel 1 at velocity 100, keys 52, 54, …, 66.
                  for (int voice = 0; voice < 8; ++voice)
                      rig.midi.addEvent (juce::MidiMessage::noteOn (1, 52 + voice * 2, (juce::uint8) 100), 0);
              } },
        };

        return all;
    }

    // The order is: load the donor into slot 0, apply the configuration, warm up for half a
    // second, then time the steady blocks.
    void steadyBlocks (benchmark::State& state, const Configuration& configuration, int blockSize)
    {
        Rig rig (blockSize);
        rig.loadDonor (0);
        configuration.setUp (rig);

        // Past the parameter and gain ramps and the first frames.
        for (int done = 0; done < (int) sampleRate / 2; done += blockSize)
            rig.block (blockSize);

        std::vector<double> seconds;
        // Reserving the iteration count up front keeps push_back from allocating between timed
        // blocks.
        seconds.reserve ((size_t) state.max_iterations);

        for (auto _ : state)
        {
            const auto elapsed = rig.block (blockSize);
            // With UseManualTime, the reported time is processBlock alone, not the input copy or
            // the bookkeeping.
            state.SetIterationTime (elapsed);
            seconds.push_back (elapsed);
        }

        summarise (state, configuration.name, blockSize, std::move (seconds));
    }

    void endOfFullCapture (benchmark::State& state, int blockSize)
    {
        Rig rig (blockSize);
        // The recording length is set once. Each iteration then runs a whole untimed capture up to
        // its last block.
        rig.set ("recLength", 5.0f);
        std::vector<double> seconds;

        for (auto _ : state)
        {
            // Record up to one block short of the full donor, untimed; the next block fills it and
            // the engine ends the capture: analysis, display data, slot copy.
            rig.set ("recTrigger", 1.0f);

            // Keeps running blocks until recording has started and the donor is within one block
            // of maxDonorSamples.
            while (rig.processor->engine.recording.load() == false || rig.processor->engine.donorLength.load() < maxDonorSamples - blockSize)
                rig.block (blockSize);

            // This block reaches maxDonorSamples, so it is the one that ends the capture.
            const auto elapsed = rig.block (blockSize);
            state.SetIterationTime (elapsed);
            seconds.push_back (elapsed);

            // Releasing the trigger and running one more block leaves the engine ready for the
            // next iteration's trigger.
            rig.set ("recTrigger", 0.0f);
            rig.block (blockSize);
        }

        summarise (state, "end of a full capture", blockSize, std::move (seconds));
    }

    // Both slots are loaded first, so every swap moves between two donors. Slot 0 ends up
    // requested and freeze engaged.
    void slotChange (benchmark::State& state, int blockSize)
    {
        Rig rig (blockSize);
        rig.loadDonor (1);
        rig.loadDonor (0);
        rig.set ("engage", 1.0f);
        std::vector<double> seconds;
        int slot = 0;

        for (auto _ : state)
        {
            // The requested slot alternates 1, 0, 1, …, so every timed block carries a change.
            slot = 1 - slot;
            rig.processor->requestedSlot = slot;
            const auto elapsed = rig.block (blockSize);
            state.SetIterationTime (elapsed);
            seconds.push_back (elapsed);
        }

        summarise (state, "slot change", blockSize, std::move (seconds));
    }

    // Registers 5 configurations × 4 block sizes = 20 steady benchmarks, plus 3 × 2 one-off ones.
    void registerBenchmarks()
    {
        for (const auto& configuration : configurations())
        {
            for (const auto blockSize : { 32, 64, 512, 4096 })
            {
                // 4 × 48000 / 32 = 6000 blocks. At 4096 it would be 46, so the floor of 200
                // applies.
                const auto blocks = std::max (200, (int) (secondsPerConfiguration * sampleRate / blockSize));
                const auto name = configuration.name + "/" + std::to_string (blockSize);

                benchmark::RegisterBenchmark (name.c_str(), [&configuration, blockSize] (benchmark::State& state)
                                              { steadyBlocks (state, configuration, blockSize); })
                    ->Iterations (blocks)
                    ->UseManualTime()
                    ->Unit (benchmark::kMicrosecond);
            }
        }

        // The one-off blocks at the small block sizes hosts use, where their cost shows most.
        for (const auto blockSize : { 32, 64, 512 })
        {
            const auto capture = "end of a full capture/" + std::to_string (blockSize);
            benchmark::RegisterBenchmark (capture.c_str(), [blockSize] (benchmark::State& state)
                                          { endOfFullCapture (state, blockSize); })
                ->Iterations (100)->UseManualTime()->Unit (benchmark::kMicrosecond);

            const auto slot = "slot change/" + std::to_string (blockSize);
            benchmark::RegisterBenchmark (slot.c_str(), [blockSize] (benchmark::State& state)
                                          { slotChange (state, blockSize); })
                ->Iterations (200)->UseManualTime()->Unit (benchmark::kMicrosecond);
        }
    }

    // Rows appear in the order the benchmarks finished, each as a percentage of its block's
    // budget.
    void printSummary()
    {
        std::printf ("\n%-26s %6s %10s %10s %10s %14s\n", "configuration", "block", "p50", "p99", "max", "real-time");

        for (const auto& s : summaries())
            std::printf ("%-26s %6d %9.2f%% %9.2f%% %9.2f%% %13.1fx\n", s.name.c_str(), s.blockSize,
                         100.0 * s.p50, 100.0 * s.p99, 100.0 * s.worst, s.realTimeFactor);
    }
}

int main (int argc, char** argv)
{
    // The processor owns a message-thread timer, so JUCE's message manager must exist.
    juce::ScopedJuceInitialiser_GUI juce;

    // Registration comes before Initialize, so command-line filters apply to these dynamically
    // named benchmarks.
    registerBenchmarks();
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed after the runs, since summarise fills the table only as each benchmark ends.
    printSummary();
    return 0;
}
