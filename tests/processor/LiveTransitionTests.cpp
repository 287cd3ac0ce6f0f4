// Transitions tried as a musician plays them: live input running through processBlock while the
// effect changes what it plays. A transition may step at most twice as far as the output's own
// largest sample-to-sample step in the steady stretches around it, at several phases of the
// input against the block edges and at small and large blocks.

#include "support/LiveInput.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace
{
    using liveinput::Material;
    using liveinput::Setting;
    using liveinput::describe;
    using liveinput::donorChord;
    using liveinput::edgeAfter;
    constexpr auto& settings = liveinput::transitionSettings;

    // A harness with the donor loaded and the scatter's and grains' random seeded, so that every
    // run plays the same.
    std::unique_ptr<ProcessorHarness> withDonor (double rate)
    {
        auto harness = std::make_unique<ProcessorHarness> (rate);
        harness->loadDonor (donorChord (rate, (int) (2.0 * rate)));
        harness->processor->engine.random.setSeed (7);
        return harness;
    }

    struct Transition
    {
        const char* name;
        // Sets the processor up (donor loaded, mode chosen) before the input runs.
        std::function<void (ProcessorHarness&)> setUp;
        // What the musician does, and when (seconds, moved to the next block edge).
        std::vector<std::pair<double, std::function<void (ProcessorHarness&)>>> gestures;
        // The stretch of the output, in seconds after the last gesture, where the transition lies.
        double transitionSeconds;
        // Where the stretch starts, in seconds after the last gesture. A stretch that starts later
        // (once what was played has faded out) is held against the steady output after it alone.
        double fromSeconds = 0.0;
    };

    float worstStepOverOwnStep (const Transition& transition, const Setting& s)
    {
        auto owner = withDonor (s.rate);
        auto& harness = *owner;

        if (transition.setUp)
            transition.setUp (harness);

        std::vector<liveinput::Action> actions;
        auto last = 0;

        for (const auto& gesture : transition.gestures)
        {
            last = edgeAfter (s, gesture.first);
            actions.push_back ({ last, [&harness, apply = gesture.second] { apply (harness); } });
        }

        const auto end = last + (int) ((transition.transitionSeconds + 0.4) * s.rate);
        const auto input = liveinput::make (s.material, s.rate, end);
        const auto output = liveinput::run (harness, input, s.blockSize, s.phase, actions);

        const auto from = last + (int) (transition.fromSeconds * s.rate);
        const auto to = last + (int) (transition.transitionSeconds * s.rate);
        const auto steadyBefore = transition.fromSeconds > 0.0 ? from : last - (int) (0.3 * s.rate);
        return liveinput::stepOverOwnStep (output, steadyBefore, from, to, to);
    }

    void engage (ProcessorHarness& h)   { h.setParameter ("engage", 1.0f); }
    void release (ProcessorHarness& h)  { h.setParameter ("engage", 0.0f); }
    void phraseOn (ProcessorHarness& h) { h.setParameter ("phraseEngage", 1.0f); }
    void phraseOff (ProcessorHarness& h) { h.setParameter ("phraseEngage", 0.0f); }
}

TEST (LiveTransitions, changingBetweenTheIdleAndTheActivePathDoesNotStep)
{
    const Transition transitions[] = {
        // Released: the wet fades out over 15 ms, then the block after it changes path. The
        // freeze and the phrase are heard one latency (2048 samples) after their switches.
        { "freeze released", {}, { { 0.3, engage }, { 1.0, release } }, 0.1 + 2048.0 / 44100.0, 0.016 + 2048.0 / 44100.0 },
        { "phrase released", {}, { { 0.3, phraseOn }, { 1.0, phraseOff } }, 0.1 + 2048.0 / 44100.0, 0.016 + 2048.0 / 44100.0 },
        { "MIDI note released",
          [] (ProcessorHarness& h)
          {
              h.setParameter ("midiMode", 1.0f);
              h.setParameter ("adsrRelease", 0.05f);
          },
          { { 0.3, [] (ProcessorHarness& h) { h.addMidi (juce::MidiMessage::noteOn (1, 60, 1.0f), h.getSamplesRun()); } },
            { 1.0, [] (ProcessorHarness& h) { h.addMidi (juce::MidiMessage::noteOff (1, 60), h.getSamplesRun()); } } },
          // The voices are heard one latency (2048 samples) after their notes.
          0.2, 0.052 + 2048.0 / 44100.0 },
        { "grain up from 0", {}, { { 0.5, [] (ProcessorHarness& h) { h.setParameter ("grain", 0.01f); } } }, 0.05 },
        { "grain back to 0", {},
          { { 0.3, [] (ProcessorHarness& h) { h.setParameter ("grain", 0.01f); } },
            { 1.0, [] (ProcessorHarness& h) { h.setParameter ("grain", 0.0f); } } },
          0.1 },
    };

    for (const auto& transition : transitions)
    {
        for (const auto& s : settings)
        {
            SCOPED_TRACE (std::string (transition.name) + ": " + describe (s));
            const auto ratio = worstStepOverOwnStep (transition, s);
            EXPECT_LE (ratio, 2.0f);
        }
    }
}

TEST (LiveTransitions, theDryDucksOnlyAsTheWetArrives)
{
    // Engaged under a steady live tone: the dry makes room for the wet as the wet arrives, so the
    // output never sinks more than 3 dB below the lower of its levels before and after.
    struct Engage { const char* name; void (*apply) (ProcessorHarness&); };
    const Engage engages[] = { { "phrase", phraseOn }, { "freeze", engage } };
    const Setting steady[] = {
        { Material::sine, 64, 17 },         { Material::sine, 512, 150 },  { Material::sine, 512, 301 },
        { Material::vibratoTone, 64, 40 },  { Material::vibratoTone, 512, 450 },
        { Material::sine, 512, 3, 48000.0 },
    };

    for (const auto& e : engages)
    {
        for (const auto& s : steady)
        {
            SCOPED_TRACE (std::string (e.name) + ": " + describe (s));
            auto owner = withDonor (s.rate);
            auto& harness = *owner;

            const auto at = edgeAfter (s, 0.5);
            const auto input = liveinput::make (s.material, s.rate, at + (int) (0.8 * s.rate));
            const auto output = liveinput::run (harness, input, s.blockSize, s.phase,
                                                { { at, [&harness, &e] { e.apply (harness); } } });

            const auto before = liveinput::levelDb (output, at - (int) (0.3 * s.rate), at);
            const auto after = liveinput::levelDb (output, at + (int) (0.3 * s.rate), output.getNumSamples());
            const auto lowest = liveinput::lowestLevelDb (output, at - 512, at + (int) (0.3 * s.rate), 1024);
            EXPECT_GE (lowest, std::min (before, after) - 3.0) << "before " << before << " dB, after " << after << " dB";
        }
    }
}

TEST (LiveTransitions, whatIsEngagedFadesInAfterAHostReset)
{
    // The reset empties what sounds and what waits in the delays; what comes back after it, the
    // engaged freeze or phrase and the live input, comes in without a step.
    struct Engaged { const char* name; bool freeze, phrase; };
    const Engaged engaged[] = { { "phrase", false, true }, { "freeze", true, false }, { "both", true, true } };
    const Setting resets[] = {
        { Material::sine, 64, 17 },        { Material::sine, 512, 301 },  { Material::vibratoTone, 512, 129 },
        { Material::speechLike, 64, 77 },  { Material::sine, 512, 3, 48000.0 },
    };

    for (const auto& e : engaged)
    {
        for (const auto& s : resets)
        {
            SCOPED_TRACE (std::string (e.name) + ": " + describe (s));
            auto owner = withDonor (s.rate);
            auto& harness = *owner;

            const auto at = edgeAfter (s, 0.6);
            const auto input = liveinput::make (s.material, s.rate, at + (int) (0.6 * s.rate));
            const auto output = liveinput::run (harness, input, s.blockSize, s.phase, {
                { edgeAfter (s, 0.1), [&] { harness.setParameter ("engage", e.freeze ? 1.0f : 0.0f);
                                           harness.setParameter ("phraseEngage", e.phrase ? 1.0f : 0.0f); } },
                { at, [&] { harness.processor->reset(); } } });

            // The reset itself cuts the output off; what follows is measured.
            const auto end = at + (int) (0.15 * s.rate);
            EXPECT_LE (liveinput::stepOverOwnStep (output, at - (int) (0.3 * s.rate), at + 1, end, end), 2.0f);
        }
    }
}

TEST (LiveTransitions, aChangeToAnEmptySlotFadesOutWhatPlays)
{
    // Slot A holds the donor, slot B nothing: switching to B under a playing freeze, phrase or
    // held note lets them fade out, the phrase's delayed reads included, instead of stopping.
    struct Playing { const char* name; std::function<void (ProcessorHarness&)> start; };
    const Playing playing[] = {
        { "phrase", phraseOn },
        { "freeze", engage },
        { "held note", [] (ProcessorHarness& h)
          {
              h.setParameter ("midiMode", 1.0f);
              h.addMidi (juce::MidiMessage::noteOn (1, 60, 1.0f), h.getSamplesRun());
          } },
    };

    for (const auto& p : playing)
    {
        for (const auto& s : settings)
        {
            SCOPED_TRACE (std::string (p.name) + ": " + describe (s));
            auto owner = withDonor (s.rate);
            auto& harness = *owner;

            const auto at = edgeAfter (s, 0.6);
            const auto input = liveinput::make (s.material, s.rate, at + (int) (0.5 * s.rate));
            const auto output = liveinput::run (harness, input, s.blockSize, s.phase, {
                { edgeAfter (s, 0.1), [&] { p.start (harness); } },
                { at, [&] { harness.processor->requestedSlot = 1; } } });

            const auto end = at + (int) (0.15 * s.rate);
            EXPECT_LE (liveinput::stepOverOwnStep (output, at - (int) (0.3 * s.rate), at, end, end), 2.0f);
            EXPECT_EQ (harness.processor->engine.donorLength.load(), 0);
        }
    }
}

TEST (LiveTransitions, aChangeToAnEmptySlotLetsThePhrasesDelayedReadsPlayOut)
{
    // What the phrase read before the change is already on its way through the delay: the output
    // plays it as it would have without the change, for the delay's length. Without formant, so
    // that no shaped frame straddles the change.
    for (const auto& s : { settings[0], settings[1] })
    {
        SCOPED_TRACE (describe (s));
        const auto at = edgeAfter (s, 0.6);
        const auto input = liveinput::make (s.material, s.rate, at + 4 * PluginProcessor::latencySamples);

        const auto render = [&] (bool change)
        {
            auto owner = withDonor (s.rate);
            auto& harness = *owner;
            harness.setParameter ("formant", 0.0f);
            return liveinput::run (harness, input, s.blockSize, s.phase, {
                { edgeAfter (s, 0.1), [&] { phraseOn (harness); } },
                { at, [&] { if (change) harness.processor->requestedSlot = 1; } } });
        };

        const auto changed = render (true), unchanged = render (false);
        auto largest = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = at; i < at + PluginProcessor::latencySamples; ++i)
                largest = std::max (largest, std::abs (changed.getSample (channel, i) - unchanged.getSample (channel, i)));

        EXPECT_LT (largest, 1.0e-6f);
    }
}

TEST (LiveTransitions, bypassCrossfadesBothWays)
{
    // The bypassed output is the delayed dry signal; switching the host's bypass on and off under
    // a playing phrase crossfades between it and the effect.
    for (const auto& s : settings)
    {
        SCOPED_TRACE (describe (s));
        auto owner = withDonor (s.rate);
        auto& harness = *owner;

        const auto on = edgeAfter (s, 0.6), off = edgeAfter (s, 1.2);
        const auto input = liveinput::make (s.material, s.rate, off + (int) (0.6 * s.rate));
        const auto output = liveinput::run (harness, input, s.blockSize, s.phase, {
            { edgeAfter (s, 0.1), [&] { phraseOn (harness); } },
            { on, [&] { harness.setBypassed (true); } },
            { off, [&] { harness.setBypassed (false); } } });

        const auto span = (int) (0.1 * s.rate), steady = (int) (0.3 * s.rate);
        EXPECT_LE (liveinput::stepOverOwnStep (output, on - steady, on, on + span, on + span, off), 2.0f) << "bypass on";
        EXPECT_LE (liveinput::stepOverOwnStep (output, off - steady, off, off + span, off + span), 2.0f) << "bypass off";
    }
}
