#include "engine/SpectralEngine.h"
#include "processor/DonorImport.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int hop = SpectralEngine::hopSamples;

    // Not a whole number of periods in any donor length used here, so a frame across the donor's
    // end joins two unrelated phases of the tone.
    constexpr double oddTone = 1001.7;
    constexpr float toneAmplitude = 0.5f;

    /** Freeze alone, wholly wet, the donor's magnitudes only; silence in, so the output is the freeze. */
    void setFreezeOnlyParameters (ProcessorHarness& harness)
    {
        harness.setParameter ("morph", 1.0f);
        harness.setParameter ("drywet", 1.0f);
        harness.setParameter ("formant", 0.0f);
        harness.setParameter ("grain", 0.0f);
        harness.setParameter ("scatter", 0.0f);
        harness.setParameter ("reverse", 0.0f);
        harness.setParameter ("phraseEngage", 0.0f);
        harness.setParameter ("midiMode", 0.0f);
    }

    /** Records the tone through the REC switch for this many samples (ending with the switch,
        or by itself when the record length is reached first). */
    void captureThroughRecSwitch (ProcessorHarness& harness, int numSamples, float recLengthSeconds)
    {
        harness.setParameter ("recLength", recLengthSeconds);
        harness.setParameter ("recTrigger", 1.0f);
        harness.run (signals::sineBuffer (2, oddTone, rate, numSamples, toneAmplitude), hop);
        harness.setParameter ("recTrigger", 0.0f);
        harness.runSilence (hop);
    }

    juce::File writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
    {
        file.deleteFile();
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));

        if (writer != nullptr)
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }

        return file;
    }

    /** Largest over smallest RMS of consecutive 100 ms windows, in dB. */
    double rippleDb (const float* samples, int numSamples)
    {
        constexpr int window = 4410;
        double quietest = 1.0e9, loudest = 0.0;

        for (int start = 0; start + window <= numSamples; start += window)
        {
            const auto level = (double) signals::rms (samples + start, window);
            quietest = std::min (quietest, level);
            loudest = std::max (loudest, level);
        }

        return signals::decibels (loudest / quietest);
    }

    int longestZeroRun (const float* samples, int numSamples)
    {
        int longest = 0, current = 0;

        for (int i = 0; i < numSamples; ++i)
        {
            current = samples[i] == 0.0f ? current + 1 : 0;
            longest = std::max (longest, current);
        }

        return longest;
    }

    float largestStep (const float* samples, int numSamples)
    {
        float largest = 0.0f;

        for (int i = 1; i < numSamples; ++i)
            largest = std::max (largest, std::abs (samples[i] - samples[i - 1]));

        return largest;
    }

    /** Energy outside +-50 Hz of the tone (above 20 Hz) relative to the energy within, in dB,
        and the RMS level: measured with an independent double-precision transform. */
    struct FloorMeasure { double floorDb; double level; };

    FloorMeasure measureFloor (const std::vector<float>& samples, double toneHz)
    {
        const auto magnitudes = signals::magnitudeSpectrum (samples.data(), (int) samples.size());
        const auto binHz = rate / (double) ((magnitudes.size() - 1) * 2);
        double inside = 0.0, outside = 0.0;

        for (size_t k = 0; k < magnitudes.size(); ++k)
        {
            const auto frequency = (double) k * binHz;
            const auto energy = magnitudes[k] * magnitudes[k];

            if (std::abs (frequency - toneHz) <= 50.0)
                inside += energy;
            else if (frequency > 20.0)
                outside += energy;
        }

        return { 10.0 * std::log10 (std::max (outside, 1.0e-30) / inside),
                 (double) signals::rms (samples.data(), (int) samples.size()) };
    }
}

//==============================================================================
// Each way a donor reaches the engine must give the freeze increments measured inside the donor,
// never across its end-to-start seam.
TEST (Freeze, holdsSteadyAfterEveryWayADonorArrives)
{
    const auto toneOfTwoSeconds = signals::sineBuffer (2, oddTone, rate, 2 * 44100, toneAmplitude);
    const auto folder = juce::File::createTempFile ("veltramor-freeze");
    folder.createDirectory();

    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<ProcessorHarness> ()> arrive;
    };

    const Case cases[] = {
        { "capture shorter than 4608 samples", []
          {
              auto h = std::make_unique<ProcessorHarness>();
              setFreezeOnlyParameters (*h);
              captureThroughRecSwitch (*h, 4400, 5.0f);
              return h;
          } },
        { "capture of 3000 samples", []
          {
              auto h = std::make_unique<ProcessorHarness>();
              setFreezeOnlyParameters (*h);
              captureThroughRecSwitch (*h, 3000, 5.0f);
              return h;
          } },
        { "capture of 30000 samples", []
          {
              auto h = std::make_unique<ProcessorHarness>();
              setFreezeOnlyParameters (*h);
              captureThroughRecSwitch (*h, 30000, 5.0f);
              return h;
          } },
        { "import", [&]
          {
              auto h = std::make_unique<ProcessorHarness>();
              setFreezeOnlyParameters (*h);
              const auto file = writeFloatWav (folder.getChildFile ("tone.wav"), toneOfTwoSeconds);
              EXPECT_TRUE (DonorImport::importDonorFile (*h->processor, file));
              return h;
          } },
        { "slot switch away and back", [&]
          {
              auto h = std::make_unique<ProcessorHarness>();
              setFreezeOnlyParameters (*h);
              captureThroughRecSwitch (*h, 2 * 44100, 2.0f);
              h->processor->requestedSlot = 1;
              h->runSilence (hop);
              h->processor->requestedSlot = 0;
              h->runSilence (hop);
              return h;
          } },
        { "state restore", [&]
          {
              ProcessorHarness source;
              setFreezeOnlyParameters (source);
              captureThroughRecSwitch (source, 2 * 44100, 2.0f);
              juce::MemoryBlock state;
              source.processor->getStateInformation (state);

              auto h = std::make_unique<ProcessorHarness>();
              h->processor->setStateInformation (state.getData(), (int) state.getSize());
              return h;
          } },
        { "re-prepare after a capture", [&]
          {
              auto h = std::make_unique<ProcessorHarness>();
              setFreezeOnlyParameters (*h);
              captureThroughRecSwitch (*h, 2 * 44100, 2.0f);
              h->prepare (rate);
              return h;
          } },
        { "re-prepare after a load", [&]
          {
              auto h = std::make_unique<ProcessorHarness>();
              setFreezeOnlyParameters (*h);
              h->loadDonor (toneOfTwoSeconds);
              h->prepare (rate);
              return h;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto harness = c.arrive();
        setFreezeOnlyParameters (*harness);
        harness->setParameter ("engage", 1.0f);
        ASSERT_TRUE (harness->processor->engine.donorValid);

        const auto output = harness->runSilence (4 * 44100);
        ASSERT_TRUE (harness->processor->engine.freeze.isEngaged());

        // Past the gain ramp and the first overlapping frames.
        const auto* frozen = output.getReadPointer (0) + 22050;
        const auto count = output.getNumSamples() - 22050;

        EXPECT_GT (signals::rms (frozen, count), 0.5 * toneAmplitude / std::sqrt (2.0));
        EXPECT_LE (rippleDb (frozen, count), 1.0);
        EXPECT_LE (signals::strongestOtherComponentDb (frozen, count, rate, 5.0), -40.0);
        EXPECT_NEAR (signals::peakFrequency (frozen, count, rate), oddTone, 0.5);
    }

    folder.deleteRecursively();
}

TEST (Freeze, aRePrepareKeepsTheScanPositionInsideTheDonor)
{
    ProcessorHarness harness;
    setFreezeOnlyParameters (harness);
    captureThroughRecSwitch (harness, 2 * 44100, 2.0f);
    auto& engine = harness.processor->engine;
    ASSERT_EQ (engine.scanPosition, 2 * 44100 - 4096);

    harness.prepare (rate);
    EXPECT_EQ (engine.scanPosition, 2 * 44100 - 4096);

    // A donor that no longer reaches the old position starts at its beginning.
    engine.scanPosition = 2 * 44100 + 5;
    harness.prepare (rate);
    EXPECT_EQ (engine.scanPosition, 0);
}

//==============================================================================
// Ten minutes of freeze, driven hop by hop through the engine's own phase advance and frame
// synthesis; only the hops inside the two measured seconds are synthesised.
TEST (Freeze, aTenMinuteFreezeKeepsItsFloorAndLevel)
{
    for (const auto toneHz : { 10000.0, 1000.3 })
    {
        SCOPED_TRACE (toneHz);
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (rate);
        engine->setDonorFromBuffer (signals::sineBuffer (2, toneHz, rate, 4 * 44100, toneAmplitude), 4 * 44100);

        // The freeze starts where unfrozen playback left it: two analyses a hop apart inside the donor.
        engine->scanPosition = 20000 - hop;
        engine->analyseDonorFrame();
        engine->scanPosition = 20000;
        engine->analyseDonorFrame();

        engine->blockMorph = 1.0f;
        engine->blockFormant = 0.0f;
        engine->freeze.engageOnly();

        constexpr int measuredHops = 90;     // a little over a second
        constexpr int settlingHops = 4;      // until four frames overlap again
        const int starts[] = { (int) (5.0 * rate / hop), (int) (600.0 * rate / hop) };
        std::vector<FloorMeasure> measures;
        int hopIndex = 0;

        for (const auto start : starts)
        {
            for (; hopIndex < start - settlingHops; ++hopIndex)
                engine->advanceFreezePhases();

            std::vector<float> output;

            for (int h = 0; h < settlingHops + measuredHops; ++h, ++hopIndex)
            {
                engine->processMorphFrame (0);
                engine->advanceFreezePhases();

                if (h >= settlingHops)
                    output.insert (output.end(), engine->channels[0].morphOutput.begin(),
                                   engine->channels[0].morphOutput.end());
            }

            measures.push_back (measureFloor (output, toneHz));
        }

        EXPECT_LT (measures[0].floorDb, -60.0);
        EXPECT_LE (measures[1].floorDb, measures[0].floorDb + 3.0);
        EXPECT_NEAR (signals::decibels (measures[1].level / measures[0].level), 0.0, 1.0);
        EXPECT_NEAR (measures[0].level, toneAmplitude / std::sqrt (2.0), 0.1 * toneAmplitude);
    }
}

//==============================================================================
// A new donor while the freeze plays: the old freeze's last frames overlap the new donor's first,
// so the output neither drops out nor jumps.
TEST (Freeze, aDonorChangeWhileFrozenNeitherDropsOutNorJumps)
{
    struct Case
    {
        const char* name;
        std::function<void (ProcessorHarness&, const juce::AudioBuffer<float>&)> change;
    };

    const Case cases[] = {
        { "slot switch", [] (ProcessorHarness& h, const juce::AudioBuffer<float>&) { h.processor->requestedSlot = 1; } },
        { "import or preset", [] (ProcessorHarness& h, const juce::AudioBuffer<float>& other) { h.loadDonor (other); } },
    };

    const auto first = signals::sineBuffer (2, oddTone, rate, 2 * 44100, toneAmplitude);
    const auto second = signals::sineBuffer (2, 1502.3, rate, 3 * 44100, toneAmplitude);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness harness;
        setFreezeOnlyParameters (harness);
        auto& engine = harness.processor->engine;

        // Slot B holds the second tone; slot A, active, the first.
        engine.selectDonorSlot (1);
        harness.loadDonor (second);
        engine.selectDonorSlot (0);
        harness.loadDonor (first);

        harness.setParameter ("engage", 1.0f);
        const auto before = harness.runSilence (2 * 44100, 300);
        c.change (harness, second);
        const auto after = harness.runSilence (2 * 44100, 300);

        const auto steadyBefore = largestStep (before.getReadPointer (0) + 44100, 44100);
        const auto steadyAfter = largestStep (after.getReadPointer (0) + 44100, 44100);
        ASSERT_GT (steadyBefore, 0.0f);
        ASSERT_GT (steadyAfter, 0.0f);

        // The change and the frames around it, with the last samples before it.
        juce::AudioBuffer<float> joined (1, 2 * 44100);
        joined.copyFrom (0, 0, before, 0, 44100, 44100);
        joined.copyFrom (0, 44100, after, 0, 0, 44100);

        EXPECT_LE (longestZeroRun (joined.getReadPointer (0), joined.getNumSamples()), 8);
        EXPECT_LE (largestStep (joined.getReadPointer (0), joined.getNumSamples()),
                   2.0f * std::max (steadyBefore, steadyAfter));
        EXPECT_NEAR (signals::peakFrequency (after.getReadPointer (0) + 44100, 44100, rate), 1502.3, 0.5);
    }
}

TEST (Freeze, aFreezeOfTheFrameThatRunsPastTheDonorsEndHoldsWithoutClicks)
{
    // The donor's end does not join its start: a frame read across it plainly holds a step, which
    // a freeze would play once a hop. It reads on through the loop's seam instead, so the freeze
    // there is as smooth as one well inside the donor.
    const auto donor = signals::sineBuffer (2, oddTone, rate, 44100, toneAmplitude);

    const auto steadyStep = [&] (int scan)
    {
        SpectralEngine engine;
        engine.prepare (rate);
        engine.setDonorFromBuffer (donor, donor.getNumSamples());
        engine.snapSmoothedParameters (1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
        engine.scanPosition = scan;
        engine.analyseDonorFrame();
        engine.setFreezeEngaged (true);

        juce::AudioBuffer<float> block (2, hop);
        std::vector<float> output;

        for (int n = 0; n < 2 * 44100 / hop; ++n)
        {
            block.clear();
            engine.process (block);
            output.insert (output.end(), block.getReadPointer (0), block.getReadPointer (0) + hop);
        }

        return largestStep (output.data() + 44100, (int) output.size() - 44100);
    };

    const auto inside = steadyStep (5000);
    ASSERT_GT (inside, 0.01f);

    for (const auto scan : { 44100 - 1500, 44100 - 600, 44100 - 40 })
        EXPECT_LT (steadyStep (scan), 1.5f * inside) << scan;
}
