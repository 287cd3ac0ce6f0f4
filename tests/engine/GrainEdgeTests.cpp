// The grain cloud with live input running: where it lands against the phrase it follows, and its
// own edges (the grain amount taken to 0, the frame state cleared under it, a donor change, the
// donor's end). Steps are measured against the steady material's own largest sample-to-sample step.

#include "engine/SpectralEngine.h"
#include "support/ProcessorHarness.h"
#include "support/LiveInput.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
    using liveinput::largestStep;
    using liveinput::render;

    constexpr int latency = LatencyDelay::latencySamples;

    struct Settings { float morph = 0.5f, grain = 1.0f, formant = 0.0f, scatter = 0.0f, drywet = 1.0f; };

    std::unique_ptr<SpectralEngine> makeEngine (const juce::AudioBuffer<float>& donor, double sampleRate, Settings s)
    {
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (sampleRate);
        engine->loadDonorIntoActiveSlot (donor, donor.getNumSamples());
        engine->snapSmoothedParameters (s.morph, s.grain, s.formant, s.scatter, s.drywet, 0.0f);
        return engine;
    }

    // Live input: a quiet sine whose phase against the block edges is set by `offset` samples.
    juce::AudioBuffer<float> liveInput (int numSamples, double sampleRate, int offset = 0,
                                        double frequencyHz = 233.0, float amplitude = 0.05f)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        const auto samples = signals::sine (frequencyHz, sampleRate, numSamples, amplitude,
                                            juce::MathConstants<double>::twoPi * frequencyHz * offset / sampleRate);

        for (int channel = 0; channel < 2; ++channel)
            std::copy (samples.begin(), samples.end(), buffer.getWritePointer (channel));

        return buffer;
    }

    // A rich steady tone: the first twelve harmonics of 110 Hz at 1/k, peak about 0.3.
    juce::AudioBuffer<float> harmonics (int length, double sampleRate = 44100.0)
    {
        return signals::harmonicBuffer (2, 110.0, sampleRate, length, 12, 0.1f, 0.7);
    }

    juce::AudioBuffer<float> tone (int length, double frequencyHz, float amplitude = 0.2f)
    {
        return signals::sineBuffer (2, frequencyHz, 44100.0, length, amplitude);
    }

    // Where the cloud lands against the phrase: the lag, within 3000 samples either way, at which
    // channel 0 of the output from sample `from` on best matches the donor as the phrase plays it
    // there (donor sample donorStart + T - latency at output sample T).
    int landingLag (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& donor, int donorStart, int from)
    {
        auto bestLag = 0;
        auto best = 0.0;

        for (int lag = -3000; lag <= 3000; ++lag)
        {
            auto sum = 0.0;

            for (int T = from; T < output.getNumSamples(); ++T)
                sum += (double) output.getSample (0, T) * donor.getSample (0, donorStart + T - latency + lag);

            if (std::abs (sum) > best)
            {
                best = std::abs (sum);
                bestLag = lag;
            }
        }

        return bestLag;
    }
}

TEST (GrainEdges, theCloudLandsWithThePhraseItFollows)
{
    // A noise donor read by the phrase from sample 1000, heard one latency later; the cloud, with
    // no scatter, starts every grain where the phrase reads. Dry/wet 0 leaves the phrase out of
    // the output, so that the cloud is the only donor there: the lag of its best match with the
    // donor is where it lands against the phrase.
    struct Case { double sampleRate; int blockSize; };
    const Case cases[] = { { 44100.0, 64 }, { 44100.0, 512 }, { 44100.0, 333 }, { 48000.0, 64 }, { 48000.0, 512 } };
    const auto donor = signals::noiseBuffer (2, 44100, 0.2f, 11);
    constexpr int start = 1000, length = 12000;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, block " << c.blockSize);
        auto engine = makeEngine (donor, c.sampleRate, { 0.5f, 1.0f, 0.0f, 0.0f, 0.0f });
        engine->scanPosition = start;
        engine->setPhraseEngaged (true);
        engine->phrase.jumpTo (1.0f);

        const auto output = render (*engine, liveInput (length, c.sampleRate), c.blockSize);

        const auto bestLag = landingLag (output, donor, start, 2 * latency);
        EXPECT_LE (std::abs (bestLag), 64) << "the cloud leads the phrase by " << bestLag << " samples";
    }
}

TEST (GrainEdges, throughProcessBlockTheCloudLandsWhereTheReportedLatencyPutsThePhrase)
{
    // As a host runs it: an imported noise donor, the phrase switched on from its first sample,
    // grains at full density without scatter, dry/wet 0 and live input. The phrase heard at sample
    // T reads donor sample T minus the reported latency.
    const auto donor = signals::noiseBuffer (2, 44100, 0.2f, 12);
    constexpr int length = 12000;

    for (const auto blockSize : { 64, 512 })
    {
        SCOPED_TRACE (blockSize);
        ProcessorHarness harness;
        harness.loadDonor (donor);
        harness.setParameter ("grain", 1.0f);
        harness.setParameter ("scatter", 0.0f);
        harness.setParameter ("formant", 0.0f);
        harness.setParameter ("drywet", 0.0f);
        harness.setParameter ("phraseEngage", 1.0f);
        // The smoothers start at these values, as after a preset load.
        harness.processor->engine.parametersReloaded = true;
        ASSERT_EQ (harness.processor->getLatencySamples(), latency);

        const auto output = harness.run (liveInput (length, 44100.0), blockSize);

        const auto bestLag = landingLag (output, donor, 0, latency + 3000);
        EXPECT_LE (std::abs (bestLag), 64) << "the cloud leads the phrase by " << bestLag << " samples";
    }
}

TEST (GrainEdges, theGrainAmountMovesWithoutSteps)
{
    // The cloud on the idle path over a steady donor, with live input; the amount moves at a block
    // edge and its 20 ms ramp is heard one latency later. The window ends where the cloud is gone,
    // before the path stops limiting.
    struct Case { float from, to; int blockSize; int inputOffset; double sampleRate = 44100.0; };
    const Case cases[] = { { 1.0f, 0.0f, 64, 0 }, { 1.0f, 0.0f, 512, 0 }, { 1.0f, 0.0f, 512, 37 },
                           { 1.0f, 0.25f, 512, 0 }, { 0.25f, 1.0f, 512, 11 }, { 1.0f, 0.25f, 64, 5 },
                           { 1.0f, 0.0f, 512, 0, 48000.0 }, { 1.0f, 0.0f, 64, 19, 48000.0 } };
    constexpr int change = 16384;
    constexpr int length = change + latency + 4096;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to << ", block " << c.blockSize << ", offset "
                                         << c.inputOffset << ", " << c.sampleRate << " Hz");
        auto engine = makeEngine (harmonics (44100, c.sampleRate), c.sampleRate, { 0.5f, c.from });
        engine->scanPosition = 5000;

        const auto output = render (*engine, liveInput (length, c.sampleRate, c.inputOffset), c.blockSize, [&] (int start)
        {
            if (start == change)
                engine->grainSmoother.setTargetValue (c.to);
        });

        const auto ramp = (int) std::floor (SpectralEngine::parameterRampSeconds * c.sampleRate);
        const auto heardEnd = change + latency + (ramp + c.blockSize - 1) / c.blockSize * c.blockSize;
        auto ownStep = largestStep (output, change + latency - 8192, change + latency - 64);

        if (c.to > 0.0f)
            ownStep = std::max (ownStep, largestStep (output, heardEnd + 64, length));

        ASSERT_GT (ownStep, 0.001f);
        const auto transition = largestStep (output, change + latency - 64, heardEnd - 1);
        EXPECT_LE (transition, 2.0f * ownStep) << transition / ownStep << " times the own step";
    }
}

TEST (GrainEdges, theCloudFadesWhereTheFrameStateClears)
{
    // Freeze or phrase let go, or the last note ending, with grains on: once they are at rest the
    // frame state clears, and the grains sounding then end with a short fade. Dry/wet 0 keeps the
    // freeze, the phrase and the voices out of the output, so that the cloud's own edge is measured.
    enum class Player { freeze, phrase, note };
    struct Case { Player player; int blockSize; int inputOffset; double sampleRate = 44100.0; };
    const Case cases[] = { { Player::phrase, 64, 0 }, { Player::phrase, 512, 23 }, { Player::freeze, 64, 9 },
                           { Player::freeze, 512, 0 }, { Player::note, 64, 0 }, { Player::note, 512, 31 },
                           { Player::phrase, 64, 0, 48000.0 }, { Player::note, 512, 0, 48000.0 } };
    constexpr int release = 16384;
    constexpr int length = release + 8192 + 2 * latency;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (int) c.player << ", block " << c.blockSize << ", offset " << c.inputOffset
                                         << ", " << c.sampleRate << " Hz");
        auto engine = makeEngine (harmonics (44100, c.sampleRate), c.sampleRate, { 0.5f, 1.0f, 0.0f, 0.0f, 0.0f });
        engine->scanPosition = 5000;

        if (c.player == Player::note)
        {
            engine->setMidiMode (true);
            engine->setFreezeEngaged (false);
            engine->setAdsrParameters (0.01f, 0.1f, 1.0f, 0.05f);
            engine->noteOn (60, 0.0f, 1.0f);
        }

        const auto output = render (*engine, liveInput (length, c.sampleRate, c.inputOffset), c.blockSize, [&] (int start)
        {
            const auto on = start < release;

            if (c.player == Player::phrase)
                engine->setPhraseEngaged (on);
            else if (c.player == Player::freeze)
                engine->setFreezeEngaged (on);
            else if (start == release)
                engine->noteOff (60);
        });

        const auto ownStep = std::max (largestStep (output, release - 8192, release),
                                       largestStep (output, length - 4096, length));
        ASSERT_GT (ownStep, 0.001f);
        const auto transition = largestStep (output, release, length - 4096);
        EXPECT_LE (transition, 2.0f * ownStep) << transition / ownStep << " times the own step";
    }
}

TEST (GrainEdges, theCloudFadesFromTheOldDonorAcrossADonorChange)
{
    // The active slot holds one tone, slot 1 another; the change comes as a slot switch or an
    // import, on the idle path or under a held note (dry/wet 0: the cloud alone with the dry).
    // Their periods divide the spawn period, so that the grains add up in phase to a loud cloud.
    struct Case { bool note; bool slotSwitch; int blockSize; int inputOffset; };
    const Case cases[] = { { false, true, 64, 0 }, { false, true, 512, 13 }, { false, false, 512, 0 },
                           { true, true, 64, 7 }, { true, true, 512, 0 }, { true, false, 64, 0 } };
    constexpr int change = 16384;
    constexpr int length = change + latency + 8192;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.note ? "note" : "idle") << (c.slotSwitch ? ", slot switch" : ", import")
                                         << ", block " << c.blockSize << ", offset " << c.inputOffset);
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (44100.0);
        const auto other = tone (30000, 3.0 * 44100.0 / 256.0);
        engine->selectDonorSlot (1);
        engine->loadDonorIntoActiveSlot (other, other.getNumSamples());
        engine->selectDonorSlot (0);
        engine->loadDonorIntoActiveSlot (tone (44100, 44100.0 / 128.0), 44100);
        engine->snapSmoothedParameters (0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        engine->scanPosition = 5000;

        if (c.note)
        {
            engine->setMidiMode (true);
            engine->setAdsrParameters (0.01f, 0.1f, 1.0f, 0.1f);
            engine->noteOn (60, 0.0f, 1.0f);
        }

        const auto output = render (*engine, liveInput (length, 44100.0, c.inputOffset), c.blockSize, [&] (int start)
        {
            if (start != change)
                return;

            if (c.slotSwitch)
                engine->selectDonorSlot (1);
            else
                engine->setDonorFromBuffer (other, other.getNumSamples());

            // The new donor's grains start where they did on the old one.
            engine->scanPosition = 5000;
        });

        const auto heard = change + latency;
        const auto ownStep = std::max (largestStep (output, heard - 8192, heard - 64), largestStep (output, heard + 4096, length));
        ASSERT_GT (ownStep, 0.001f);
        const auto transition = largestStep (output, heard - 64, heard + 4096);
        EXPECT_LE (transition, 2.0f * ownStep) << transition / ownStep << " times the own step";
    }
}

TEST (GrainEdges, grainsCrossTheDonorsEndThroughTheLoopSeam)
{
    // Every grain starts 1000 samples before the donor's end and reads on across it. A 441 Hz sine
    // cut 0.3 of a period short has ends that do not meet; the rich tone's do not either. The own
    // step is the same cloud started in the donor's middle.
    struct Case { bool rich; int blockSize; int inputOffset; };
    const Case cases[] = { { false, 64, 0 }, { false, 512, 17 }, { true, 64, 3 }, { true, 512, 0 } };
    constexpr int donorLength = 30030;
    constexpr int length = 3 * latency + 8192;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.rich ? "rich" : "sine") << ", block " << c.blockSize << ", offset " << c.inputOffset);
        const auto donor = c.rich ? harmonics (donorLength) : tone (donorLength, 441.0);

        const auto cloud = [&] (int scan)
        {
            auto engine = makeEngine (donor, 44100.0, {});
            engine->scanPosition = scan;
            return render (*engine, liveInput (length, 44100.0, c.inputOffset), c.blockSize);
        };

        const auto inside = cloud (10000);
        const auto acrossTheEnd = cloud (donorLength - 1000);

        const auto ownStep = largestStep (inside, 2 * latency, length);
        ASSERT_GT (ownStep, 0.001f);
        const auto crossing = largestStep (acrossTheEnd, 2 * latency, length);
        EXPECT_LE (crossing, 2.0f * ownStep) << crossing / ownStep << " times the own step";
    }
}
