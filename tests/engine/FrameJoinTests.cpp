// Where the spectral frames meet: frames whose spectrum the engine changed (a morph, the freeze's
// phases on the live input, a formant shift) must join at their hop edges without a step, and a
// morph moved while the freeze and the phrase, or a held note, play must ramp without steps at the
// block edges. Both are measured on the output, with live input running, against the material's
// own sample-to-sample steps.

#include "engine/SpectralEngine.h"
#include "support/LiveInput.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace
{
    using liveinput::largestStep;
    using liveinput::render;

    constexpr int hop = SpectralEngine::hopSamples;

    // A rich steady tone: the first twelve harmonics of the fundamental at 1/k, peak about 0.4.
    juce::AudioBuffer<float> harmonics (double fundamentalHz, double sampleRate, int length, float level = 0.13f)
    {
        return signals::harmonicBuffer (2, fundamentalHz, sampleRate, length, 12, level, 0.7);
    }

    // A donor of the rich tone at 110 Hz, or a plain sine at 110 Hz, one second long.
    std::unique_ptr<SpectralEngine> makeEngine (double sampleRate, bool richDonor = true)
    {
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (sampleRate);
        const auto donor = richDonor ? harmonics (110.0, sampleRate, (int) sampleRate)
                                     : signals::sineBuffer (2, 110.0, sampleRate, (int) sampleRate, 0.3f);
        engine->loadDonorIntoActiveSlot (donor, donor.getNumSamples());
        engine->scanPosition = 3000;
        return engine;
    }

    /** The largest step at the position of the hop grid that steps most, over the largest step at
        every other position (two positions either side left out, so that a step spread over
        neighbours still counts as one), from sample `from` on. Frames fall on every 512th sample
        counted from prepare, so a sample's index modulo 512 is its place on the grid. */
    double hopGridStepRatio (const juce::AudioBuffer<float>& output, int from)
    {
        float byPosition[hop] {};

        for (int channel = 0; channel < output.getNumChannels(); ++channel)
        {
            const auto* samples = output.getReadPointer (channel);

            for (int i = std::max (from, 1); i < output.getNumSamples(); ++i)
                byPosition[i % hop] = std::max (byPosition[i % hop], std::abs (samples[i] - samples[i - 1]));
        }

        const auto worst = (int) (std::max_element (byPosition, byPosition + hop) - byPosition);
        auto elsewhere = 0.0f;

        for (int position = 0; position < hop; ++position)
        {
            const auto distance = std::min ((position - worst + hop) % hop, (worst - position + hop) % hop);

            if (distance > 2)
                elsewhere = std::max (elsewhere, byPosition[position]);
        }

        return elsewhere > 0.0f ? (double) byPosition[worst] / (double) elsewhere : 1.0e9;
    }

    // A held note with the "engage" switch off (the frames keep the live phases) or on (the
    // freeze's phases), the freeze alone, the phrase alone.
    enum class Playback { midiNote, midiNoteFrozen, freeze, phrase };

    std::string nameOf (Playback playback)
    {
        const char* names[] = { "held note", "held note, engaged", "freeze", "phrase" };
        return names[(int) playback];
    }

    void startPlayback (SpectralEngine& engine, Playback playback)
    {
        if (playback == Playback::midiNote || playback == Playback::midiNoteFrozen)
        {
            engine.setMidiMode (true);
            engine.setAdsrParameters (0.01f, 0.1f, 1.0f, 0.1f);
            engine.noteOn (60, 0.0f, 1.0f);
            // A note engages the freeze; block processing sets it back to the switch every block.
            engine.setFreezeEngaged (playback == Playback::midiNoteFrozen);
        }
        else if (playback == Playback::freeze)
        {
            engine.setFreezeEngaged (true);
        }
        else
        {
            engine.setPhraseEngaged (true);
        }
    }
}

TEST (FrameJoins, changedSpectraJoinAtTheirHopEdgesWithoutAStep)
{
    // Live phases with the donor's magnitudes, live magnitudes with the freeze's phases, the
    // phrase's formant shift: none may step at one place of the hop grid.
    struct Case { Playback playback; float morph, formant; };
    const Case cases[] = {
        { Playback::midiNote, 0.0f, 0.0f }, { Playback::midiNote, 0.5f, 0.0f }, { Playback::midiNote, 1.0f, 0.0f },
        { Playback::midiNoteFrozen, 0.5f, 0.0f },
        { Playback::freeze, 0.0f, 0.0f },   { Playback::freeze, 0.5f, 0.0f },   { Playback::freeze, 1.0f, 0.0f },
        { Playback::phrase, 0.5f, 0.5f },   { Playback::phrase, 0.5f, 1.0f },
    };

    for (const auto sampleRate : { 44100.0, 48000.0 })
    {
        const auto length = (int) (1.5 * sampleRate);
        const auto settled = (int) (0.5 * sampleRate);
        const juce::AudioBuffer<float> inputs[] = { signals::sineBuffer (2, 220.0, sampleRate, length, 0.25f),
                                                    harmonics (155.6, sampleRate, length, 0.08f) };

        for (int input = 0; input < 2; ++input)
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (testing::Message() << nameOf (c.playback) << ", morph " << c.morph << ", formant "
                                                 << c.formant << ", " << (input == 0 ? "sine" : "rich") << " input, "
                                                 << sampleRate);
                auto engine = makeEngine (sampleRate);
                engine->snapSmoothedParameters (c.morph, 0.0f, c.formant, 0.0f, 1.0f, 0.0f);
                startPlayback (*engine, c.playback);

                const auto output = render (*engine, inputs[input], 512);
                ASSERT_GT (largestStep (output, settled, length), 0.005f);
                const auto ratio = hopGridStepRatio (output, settled);
                EXPECT_LE (ratio, 2.0) << "one place of the hop grid steps " << ratio << " times the rest";
            }
        }
    }
}

TEST (FrameJoins, theHopGridStaysSmoothInSmallBlocks)
{
    // The frames do not care how the host cuts the blocks.
    constexpr double sampleRate = 48000.0;
    const auto length = (int) (1.2 * sampleRate);

    for (const auto playback : { Playback::midiNote, Playback::freeze })
    {
        SCOPED_TRACE (nameOf (playback));
        auto engine = makeEngine (sampleRate);
        const auto freeze = playback == Playback::freeze;
        engine->snapSmoothedParameters (freeze ? 0.0f : 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
        startPlayback (*engine, playback);

        const auto input = freeze ? harmonics (155.6, sampleRate, length, 0.08f)
                                  : signals::sineBuffer (2, 220.0, sampleRate, length, 0.25f);
        const auto output = render (*engine, input, 64);
        const auto ratio = hopGridStepRatio (output, (int) (0.5 * sampleRate));
        EXPECT_LE (ratio, 2.0) << "one place of the hop grid steps " << ratio << " times the rest";
    }
}

TEST (FrameJoins, aMorphJumpRampsWithoutStepsAtTheBlockEdges)
{
    // Morph thrown from 0 to 1 (and back) while the freeze and the phrase play, or under a held
    // note: its ramp moves the mix between them, which must glide, not move once a block.
    // Several phases of the input against the block edges; a plain donor, whose own steps are
    // small, and a rich one.
    constexpr double sampleRate = 48000.0;
    constexpr int length = 40960;
    constexpr int jump = 24576;   // a block edge for both block sizes

    struct Case { bool midi; bool richDonor; int blockSize; int inputDelay; float from, to; };
    const Case cases[] = {
        { false, false, 64, 0, 0.0f, 1.0f },   { false, false, 64, 23, 0.0f, 1.0f },
        { false, false, 512, 301, 0.0f, 1.0f }, { false, true, 64, 0, 0.0f, 1.0f },
        { false, true, 512, 0, 0.0f, 1.0f },   { false, true, 512, 137, 1.0f, 0.0f },
        { true, false, 64, 11, 0.0f, 1.0f },   { true, false, 512, 0, 0.0f, 1.0f },
        { true, true, 512, 205, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.midi ? "held note" : "freeze and phrase")
                                         << (c.richDonor ? ", rich donor" : ", plain donor") << ", block " << c.blockSize
                                         << ", input delayed " << c.inputDelay << ", morph " << c.from << " to " << c.to);
        auto engine = makeEngine (sampleRate, c.richDonor);
        engine->snapSmoothedParameters (c.from, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);

        if (c.midi)
        {
            startPlayback (*engine, Playback::midiNote);
        }
        else
        {
            startPlayback (*engine, Playback::freeze);
            startPlayback (*engine, Playback::phrase);
        }

        juce::AudioBuffer<float> input (2, length);
        input.clear();
        const auto tone = signals::sine (220.0, sampleRate, length - c.inputDelay, 0.25f);

        for (int channel = 0; channel < 2; ++channel)
            input.copyFrom (channel, c.inputDelay, tone.data(), length - c.inputDelay);

        const auto output = render (*engine, input, c.blockSize, [&] (int start)
        {
            if (start == jump)
                engine->morphSmoother.setTargetValue (c.to);
        });

        // The material's own steps: steady at the first morph before, at the second after (the
        // frames made at the old morph are played out by then).
        const auto ramp = (int) std::floor (SpectralEngine::parameterRampSeconds * sampleRate);
        const auto ownStep = std::max (largestStep (output, jump - 8192, jump),
                                       largestStep (output, jump + ramp + 2 * SpectralEngine::frameSize, length));
        ASSERT_GT (ownStep, 0.005f);
        const auto transition = largestStep (output, jump, jump + ramp + 2 * SpectralEngine::frameSize);
        EXPECT_LE (transition, 2.0f * ownStep) << transition / ownStep << " times the own step";
    }
}
