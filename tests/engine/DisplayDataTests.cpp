/*
 * Tests the display data an editor reads from SpectralEngine through getters: detected pitch,
 * spectrum bands, waveform columns and donor fill. analyseInput writes samples straight into
 * channel 0's input ring and runs one morph frame. A getter then copies a snapshot out only when
 * one exists and otherwise leaves the caller's object untouched. LockHolder takes one of the
 * engine's locks on a second thread. This shows that writers on the audio path skip a busy lock
 * and catch up in a later block, while a load inside a DonorHandover write scope waits for the
 * lock.
 */
#include "engine/SpectralEngine.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
    constexpr int frameSize = SpectralEngine::frameSize;

    std::unique_ptr<SpectralEngine> makeEngine (double rate = 44100.0)
    {
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (rate);
        return engine;
    }

    /** Runs one channel-0 morph frame over the given 2048 input samples. */
    void analyseInput (SpectralEngine& engine, const std::vector<float>& samples)
    {
        auto& channel = engine.channels[0];

        for (auto sample : samples)
        {
            channel.inputRing[(size_t) channel.inputWritePosition] = sample;
            // The mask wraps the position and relies on frameSize being a power of two; writing
            // exactly frameSize samples leaves the position where it started, with the ring
            // holding the new samples.
            channel.inputWritePosition = (channel.inputWritePosition + 1) & (frameSize - 1);
        }

        engine.processMorphFrame (0);
    }

    /** Holds a lock on another thread until released, so the engine's writers find it taken. */
    class LockHolder
    {
    public:
        // The constructor returns only after the thread has taken the lock, so code that follows
        // always finds the lock held.
        explicit LockHolder (juce::CriticalSection& lockToHold)
            : thread ([this, &lockToHold]
              {
                  const juce::ScopedLock lock (lockToHold);
                  held = true;
                  while (! released)
                      std::this_thread::yield();
              })
        {
            while (! held)
                std::this_thread::yield();
        }

        ~LockHolder() { release(); }

        // Safe to call more than once, because the thread stops being joinable after the first
        // join.
        void release()
        {
            released = true;
            if (thread.joinable())
                thread.join();
        }

    private:
        // Declared before thread, so both flags are constructed before the thread that reads them
        // starts.
        std::atomic<bool> held { false }, released { false };
        std::thread thread;
    };
}

//==============================================================================
TEST (DisplayData, detectedPitchNamesTheNoteAtCommonSampleRates)
{
    struct Case { double rate; double frequency; int note; double cents; };
    // Frequency must be within 1% and cents within 12, so the cents column is approximate.
    const Case cases[] = {
        { 44100.0, 440.0,  69,  0.0 },
        { 48000.0, 440.0,  69,  0.0 },
        { 96000.0, 440.0,  69,  0.0 },
        { 44100.0, 261.63, 60,  0.0 },
        { 48000.0, 1000.0, 83, 21.3 },   // 1 kHz is 83.21
        { 96000.0, 880.0,  81,  0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, tone " << c.frequency);
        auto engine = makeEngine (c.rate);
        analyseInput (*engine, signals::sine (c.frequency, c.rate, frameSize, 0.5f));

        DetectedPitch pitch;
        ASSERT_TRUE (engine->getDetectedPitch (pitch));
        EXPECT_NEAR (pitch.frequencyHz, c.frequency, c.frequency * 0.01);
        EXPECT_EQ (pitch.midiNote, c.note);
        EXPECT_NEAR (pitch.cents, c.cents, 12.0);
    }
}

TEST (DisplayData, silenceClearsThePitchAndTheGetterLeavesTheCallersCopy)
{
    auto engine = makeEngine();
    analyseInput (*engine, signals::sine (440.0, 44100.0, frameSize, 0.5f));
    DetectedPitch copy;
    ASSERT_TRUE (engine->getDetectedPitch (copy));

    // A silent frame after a pitched one must clear the pitch.
    analyseInput (*engine, std::vector<float> ((size_t) frameSize, 0.0f));

    DetectedPitch untouched;
    untouched.frequencyHz = 123.0f;
    untouched.midiNote = 7;
    // The getter returns false and writes nothing, so the planted 123 Hz and note 7 survive.
    EXPECT_FALSE (engine->getDetectedPitch (untouched));
    EXPECT_EQ (untouched.frequencyHz, 123.0f);
    EXPECT_EQ (untouched.midiNote, 7);
}

TEST (DisplayData, aToneAtTheTopOfTheSearchRangeReadsAsANearbyNote)
{
    // Above 2 kHz the strongest searched bin is the last one, whose upper neighbour is larger.
    for (const auto frequency : { 2010.0, 2030.0, 2100.0 })
    {
        SCOPED_TRACE (frequency);
        auto engine = makeEngine();
        // Tones from 2010 to 2100 Hz must all come out between 1900 and 2000 Hz as note 94 or 95,
        // with cents within 50 either way.
        analyseInput (*engine, signals::sine (frequency, 44100.0, frameSize, 0.5f));

        DetectedPitch pitch;
        ASSERT_TRUE (engine->getDetectedPitch (pitch));
        EXPECT_GT (pitch.frequencyHz, 1900.0f);
        EXPECT_LT (pitch.frequencyHz, 2000.0f);
        EXPECT_GE (pitch.cents, -50.0f);
        EXPECT_LE (pitch.cents, 50.0f);
        EXPECT_GE (pitch.midiNote, 94);
        EXPECT_LE (pitch.midiNote, 95);
    }
}

TEST (DisplayData, spectrumBandsCoverTheirBinsAtAQuarterOfFullScale)
{
    struct Case { int bin; std::vector<int> loudBands; };
    // Band 0 spans bins 1..4, band j >= 1 bins 4j..4j + 4 (the last bin shared with band j + 1).
    const Case cases[] = {
        { 2,    { 0 } },
        { 4,    { 0, 1 } },
        { 6,    { 1 } },
        { 100,  { 24, 25 } },
        { 101,  { 25 } },
        { 1022, { 255 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bin);
        auto engine = makeEngine();
        // A frequency of bin * rate / frameSize puts the sine exactly on that bin, for example bin
        // 100 at about 2153.3 Hz. At full scale it reads 0.25 in each band that covers the bin.
        analyseInput (*engine, signals::sine (c.bin * 44100.0 / frameSize, 44100.0, frameSize, 1.0f));

        SpectrumSnapshot snapshot;
        ASSERT_TRUE (engine->getSpectrumSnapshot (snapshot));

        // Covering bands must read 0.25 within 0.01, and every other band must stay below 0.2.
        for (int band = 0; band < 256; ++band)
        {
            const auto loud = std::find (c.loudBands.begin(), c.loudBands.end(), band) != c.loudBands.end();

            if (loud)
                EXPECT_NEAR (snapshot.inputLevels[band], 0.25f, 0.01f) << "band " << band;
            else
                EXPECT_LT (snapshot.inputLevels[band], 0.2f) << "band " << band;
        }
    }
}

TEST (DisplayData, spectrumCarriesTheDonorFrameToo)
{
    auto engine = makeEngine();
    // The donor sine sits on bin 101, which only band 25 covers. The input frame is silent, so
    // band 25 must be loud in donorLevels and zero in inputLevels.
    const auto donor = signals::sineBuffer (2, 101 * 44100.0 / frameSize, 44100.0, 8192, 1.0f);
    engine->setDonorFromBuffer (donor, donor.getNumSamples());
    analyseInput (*engine, std::vector<float> ((size_t) frameSize, 0.0f));

    SpectrumSnapshot snapshot;
    ASSERT_TRUE (engine->getSpectrumSnapshot (snapshot));
    EXPECT_NEAR (snapshot.donorLevels[25], 0.25f, 0.01f);
    EXPECT_EQ (snapshot.inputLevels[25], 0.0f);
}

TEST (DisplayData, waveformColumnsFollowTheDonorLength)
{
    struct Case { int length; int emptyColumns; };
    // With 100 samples, column c covers samples c*100/512 up to (c+1)*100/512, so exactly 100
    // columns get one sample each and 412 are empty.
    const Case cases[] = { { 100, 412 }, { 1000, 0 }, { 2048, 0 }, { maxDonorSamples, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        auto engine = makeEngine();

        // Column i holds the largest |sample| of its share of the donor; a ramp makes each
        // column's peak its last sample.
        juce::AudioBuffer<float> donor (2, c.length);
        for (int i = 0; i < c.length; ++i)
            donor.setSample (0, i, -0.5f * (float) (i + 1) / (float) c.length);
        donor.clear (1, 0, c.length);

        // The donor is written straight into donorBuffer and computeWaveform is called directly,
        // bypassing the loaders.
        engine->donorBuffer.clear();
        for (int i = 0; i < c.length; ++i)
            engine->donorBuffer.setSample (0, i, donor.getSample (0, i));
        engine->donorLength = c.length;
        engine->donorValid = true;
        engine->computeWaveform();

        WaveformSnapshot waveform;
        ASSERT_TRUE (engine->getWaveformSnapshot (waveform));
        int empty = 0;

        for (int column = 0; column < 512; ++column)
        {
            // Integer division splits the length into 512 columns.
            const auto start = column * c.length / 512;
            const auto end = std::min ((column + 1) * c.length / 512, c.length);

            if (end <= start)
            {
                ++empty;
                EXPECT_EQ (waveform.peaks[column], 0.0f);
                continue;
            }

            // The ramp only reaches 0.5, yet the expected peak is end / length, which is 1 at the
            // last column, so peaks must be scaled so the loudest column reads 1. For length 1000,
            // column 0 holds sample 0 alone and expects 0.001.
            EXPECT_NEAR (waveform.peaks[column], (float) end / (float) c.length, 1.0e-5f) << "column " << column;
        }

        EXPECT_EQ (empty, c.emptyColumns);
        EXPECT_EQ (waveform.peaks[511], 1.0f);
    }
}

TEST (DisplayData, gettersReportNothingBeforeDataAndCopiesAfterwards)
{
    auto engine = makeEngine();
    SpectrumSnapshot spectrum;
    DetectedPitch pitch;
    WaveformSnapshot waveform;
    spectrum.inputLevels[0] = 9.0f;
    waveform.peaks[0] = 9.0f;

    EXPECT_FALSE (engine->getSpectrumSnapshot (spectrum));
    EXPECT_FALSE (engine->getDetectedPitch (pitch));
    EXPECT_FALSE (engine->getWaveformSnapshot (waveform));
    EXPECT_EQ (spectrum.inputLevels[0], 9.0f);
    // A default DetectedPitch has midiNote -1.
    EXPECT_EQ (pitch.midiNote, -1);
    EXPECT_EQ (waveform.peaks[0], 9.0f);

    const auto donor = signals::sineBuffer (2, 440.0, 44100.0, 8192, 0.5f);
    engine->setDonorFromBuffer (donor, donor.getNumSamples());
    engine->playPositionNormalised = 0.375f;
    analyseInput (*engine, signals::sine (440.0, 44100.0, frameSize, 0.5f));

    EXPECT_TRUE (engine->getSpectrumSnapshot (spectrum));
    EXPECT_TRUE (engine->getDetectedPitch (pitch));
    ASSERT_TRUE (engine->getWaveformSnapshot (waveform));
    // The getter stamps the engine's play position onto the returned copy only; the engine's own
    // snapshot field stays 0.
    EXPECT_EQ (waveform.playPositionNormalised, 0.375f);
    EXPECT_EQ (engine->waveformSnapshot.playPositionNormalised, 0.0f);
}

TEST (DisplayData, donorFillIsTheLengthOverTheCapacity)
{
    auto engine = makeEngine();

    // The fill is the donor length divided by maxDonorSamples, checked at empty, half and full.
    for (const auto& [length, fill] : { std::pair { 0, 0.0f }, { maxDonorSamples / 2, 0.5f }, { maxDonorSamples, 1.0f } })
    {
        engine->donorLength = length;
        EXPECT_FLOAT_EQ (engine->getDonorFill(), fill);
    }
}

TEST (DisplayData, heldLocksNeverDelayTheAudioThreadsWriters)
{
    auto engine = makeEngine();
    analyseInput (*engine, signals::sine (440.0, 44100.0, frameSize, 0.5f));
    SpectrumSnapshot before;
    ASSERT_TRUE (engine->getSpectrumSnapshot (before));

    {
        // If a writer waited for the held locks, this frame would never return.
        LockHolder spectrum (engine->spectrumLock), pitch (engine->pitchLock);
        analyseInput (*engine, signals::sine (1000.0, 44100.0, frameSize, 0.5f));
    }

    SpectrumSnapshot after;
    DetectedPitch pitch;
    ASSERT_TRUE (engine->getSpectrumSnapshot (after));
    ASSERT_TRUE (engine->getDetectedPitch (pitch));
    // The 1000 Hz frame's results were dropped, not queued: the spectrum still matches the 440 Hz
    // frame and the pitch still names note 69.
    EXPECT_EQ (std::memcmp (before.inputLevels, after.inputLevels, sizeof (before.inputLevels)), 0);
    EXPECT_EQ (pitch.midiNote, 69);
}

TEST (DisplayData, aSkippedWaveformIsWrittenByALaterBlock)
{
    auto engine = makeEngine();
    const auto donor = signals::sineBuffer (2, 440.0, 44100.0, 8192, 0.5f);

    {
        // With the waveform lock taken, loading the donor cannot write the waveform, so no
        // snapshot exists yet.
        LockHolder waveform (engine->waveformLock);
        engine->setDonorFromBuffer (donor, donor.getNumSamples());
    }

    WaveformSnapshot copy;
    EXPECT_FALSE (engine->getWaveformSnapshot (copy));

    // A later block's pending work writes the waveform it skipped.
    engine->applyPendingDonorWork();

    ASSERT_TRUE (engine->getWaveformSnapshot (copy));
    // A sine donor's loudest column reads exactly 1.
    EXPECT_EQ (*std::max_element (std::begin (copy.peaks), std::end (copy.peaks)), 1.0f);
}

TEST (DisplayData, aWriterWaitsForTheEditorsWaveformLock)
{
    auto engine = makeEngine();
    const auto donor = signals::sineBuffer (2, 440.0, 44100.0, 8192, 0.5f);
    LockHolder waveform (engine->waveformLock);

    // Releases the waveform lock from another thread after 20 ms.
    std::thread editor ([&waveform]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        waveform.release();
    });

    {
        // Inside a WriteScope the load waits for the lock instead of skipping it, so the snapshot
        // exists once the scope ends.
        const DonorHandover::WriteScope scope (engine->handover);
        engine->setDonorFromBuffer (donor, donor.getNumSamples());
    }

    editor.join();
    WaveformSnapshot copy;
    EXPECT_TRUE (engine->getWaveformSnapshot (copy));
}
