// Gestures that land while another one still fades, tried as a musician plays them: live input
// running through processBlock, a second gesture inside the first one's fade or while its sound is
// still on its way through the reported latency. Whatever plays goes on from the level it has: no
// step beyond twice the output's own largest sample-to-sample step in the steady stretches around
// the gestures, at several phases of the input against the block edges and at small and large
// blocks.

#include "processor/ParameterIds.h"
#include "support/LiveInput.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using liveinput::Material;
    namespace Id = ParameterIds;

    constexpr int latency = PluginProcessor::latencySamples;

    using liveinput::Setting;
    using liveinput::describe;
    using liveinput::donorChord;
    using liveinput::edgeAfter;
    constexpr auto& settings = liveinput::transitionSettings;

    using Gesture = std::function<void (ProcessorHarness&)>;

    struct Scenario
    {
        std::string name;
        // Sets the processor up before the input runs (the donor is in slot A, slot B is empty).
        std::function<void (ProcessorHarness&)> setUp;
        // Plays from the first block edge at or after 0.1 s on (a note held, a phrase on), before
        // the gestures.
        Gesture start;
        // The gestures, in samples after the first one (which lands on a block edge at 0.6 s;
        // the others split the block they land in, as a host's automation does).
        std::vector<std::pair<int, Gesture>> gestures;
        // How long after the last gesture, beyond the reported latency, the transition may last.
        double fadeSeconds = 0.1;
        // The first gesture itself may cut what is on its way (a host's reset or prepare does);
        // what follows it is measured.
        bool cutsAtOnce = false;
        // The gesture the measured stretch starts at; the steady stretch before it ends there.
        size_t measuredFrom = 0;
    };

    // The transition's largest step over the material's own: the output's in the steady stretches
    // 0.3 s before the measured gesture and 0.4 s after the transition.
    float stepOverOwnStep (const Scenario& scenario, const Setting& s)
    {
        auto harness = std::make_unique<ProcessorHarness> (s.rate);
        harness->loadDonor (donorChord (s.rate, (int) (2.0 * s.rate)));
        harness->processor->engine.random.setSeed (7);

        if (scenario.setUp)
            scenario.setUp (*harness);

        const auto first = edgeAfter (s, 0.6);
        std::vector<liveinput::Action> actions;

        if (scenario.start)
            actions.push_back ({ edgeAfter (s, 0.1), [&] { scenario.start (*harness); } });

        auto last = first, measured = first;

        for (size_t g = 0; g < scenario.gestures.size(); ++g)
        {
            last = first + scenario.gestures[g].first;
            actions.push_back ({ last, [&, apply = scenario.gestures[g].second] { apply (*harness); } });

            if (g == scenario.measuredFrom)
                measured = last;
        }

        const auto to = last + latency + (int) (scenario.fadeSeconds * s.rate);
        const auto input = liveinput::make (s.material, s.rate, to + (int) (0.4 * s.rate));
        const auto output = liveinput::run (*harness, input, s.blockSize, s.phase, actions);

        // Between the gestures the output may pass through a state of its own (the live input
        // alone while the donor is emptied): the live input's own step, as the output carries
        // it one latency later, counts as the material's too. The steady stretch before ends
        // short of the gesture: the cut of one that cuts at once is not the material's.
        const auto steadyBefore = measured - (int) (0.3 * s.rate), from = scenario.cutsAtOnce ? measured + 1 : measured;
        const auto own = std::max ({ liveinput::largestStep (output, steadyBefore, measured),
                                     liveinput::largestStep (output, to, output.getNumSamples()),
                                     liveinput::largestStep (input, steadyBefore - latency, to - latency) });
        return liveinput::largestStep (output, from, to) / own;
    }

    void expectNoStep (const Scenario& scenario)
    {
        for (const auto& s : settings)
        {
            SCOPED_TRACE (scenario.name + ": " + describe (s));
            const auto ratio = stepOverOwnStep (scenario, s);
            EXPECT_LE (ratio, 2.0f);
        }
    }

    Gesture set (const char* id, float value)
    {
        return [id, value] (ProcessorHarness& h) { h.setParameter (id, value); };
    }

    Gesture toSlot (int slot)
    {
        return [slot] (ProcessorHarness& h) { h.processor->requestedSlot = slot; };
    }

    Gesture noteOn (int key, float velocity = 0.5f)
    {
        return [key, velocity] (ProcessorHarness& h) { h.addMidi (juce::MidiMessage::noteOn (1, key, velocity), h.getSamplesRun()); };
    }

    Gesture noteOff (int key)
    {
        return [key] (ProcessorHarness& h) { h.addMidi (juce::MidiMessage::noteOff (1, key), h.getSamplesRun()); };
    }

    // MIDI mode with an envelope of these times (seconds) and sustain.
    std::function<void (ProcessorHarness&)> midiMode (float attack, float decay, float sustain, float release)
    {
        return [=] (ProcessorHarness& h)
        {
            h.setParameter (Id::midiMode, 1.0f);
            h.setParameter (Id::adsrAttack, attack);
            h.setParameter (Id::adsrDecay, decay);
            h.setParameter (Id::adsrSustain, sustain);
            h.setParameter (Id::adsrRelease, release);
        };
    }

    constexpr int slotA = 0, emptySlotB = 1;

    // Replaces the donor with a plain low tone, whose own steps are small beside its level.
    void plainLowTone (ProcessorHarness& h)
    {
        const auto rate = h.processor->getSampleRate();
        h.loadDonor (signals::sineBuffer (2, 147.0, rate, (int) (2.0 * rate), 0.3f));
        h.processor->engine.random.setSeed (7);
    }
}

TEST (OverlappingGestures, backToAFilledSlotGoesOnFromTheLevelTheEmptyingFadeHas)
{
    // Slot B is empty: a change to it fades out what plays and then empties the donor. A change
    // back to slot A, during that fade or after it, brings what plays in again from the level it
    // has, the donor that arrives under an engaged phrase or freeze included.
    std::vector<Scenario> scenarios;

    for (const auto back : { 448, 2048, 2496, 4096 })
        scenarios.push_back ({ "phrase, back after " + std::to_string (back), {}, set (Id::phraseEngage, 1.0f),
                               { { 0, toSlot (emptySlotB) }, { back, toSlot (slotA) } } });

    for (const auto back : { 1024, 2048, 4096 })
        scenarios.push_back ({ "freeze, back after " + std::to_string (back), {}, set (Id::engage, 1.0f),
                               { { 0, toSlot (emptySlotB) }, { back, toSlot (slotA) } } });

    for (const auto& scenario : scenarios)
        expectNoStep (scenario);
}

TEST (OverlappingGestures, aPhraseOrFreezeSwitchedOnAgainWhileItFadesGoesOnFromTheLevelItHas)
{
    // Switched off, then on again while its release still ramps or is still on its way through
    // the latency: the delayed reads and the dry's duck go on from where they are.
    std::vector<Scenario> scenarios;

    for (const auto again : { 64, 192, 320 })
    {
        scenarios.push_back ({ "phrase on again after " + std::to_string (again), {}, set (Id::phraseEngage, 1.0f),
                               { { 0, set (Id::phraseEngage, 0.0f) }, { again, set (Id::phraseEngage, 1.0f) } } });
        scenarios.push_back ({ "freeze on again after " + std::to_string (again), {}, set (Id::engage, 1.0f),
                               { { 0, set (Id::engage, 0.0f) }, { again, set (Id::engage, 1.0f) } } });
    }

    for (const auto& scenario : scenarios)
        expectNoStep (scenario);
}

TEST (OverlappingGestures, aCaptureFadesTheGrainCloudOutAndTheNewDonorsCloudIn)
{
    // The cloud plays the donor that a capture empties: the capture's start fades the sounding
    // grains out, and its end fades the new donor's grains in, as a donor change does, in effect
    // mode (where the capture then engages the freeze) and in MIDI mode.
    std::vector<Scenario> scenarios;

    for (const auto midiMode : { false, true })
    {
        // The cloud's own steps stay small beside its level.
        const auto setUp = [midiMode] (ProcessorHarness& h)
        {
            plainLowTone (h);
            h.setParameter (Id::midiMode, midiMode ? 1.0f : 0.0f);
            h.setParameter (Id::recLength, 1.0f);
        };
        const std::string mode = midiMode ? ", MIDI mode" : ", effect mode";

        scenarios.push_back ({ "capture starts under the cloud" + mode, setUp, set (Id::grain, 1.0f),
                               { { 0, set (Id::recTrigger, 1.0f) } } });
        scenarios.push_back ({ "capture ends under the cloud" + mode, setUp, set (Id::grain, 1.0f),
                               { { 0, set (Id::recTrigger, 1.0f) }, { (int) (0.7 * 44100), set (Id::recTrigger, 0.0f) } },
                               0.1, false, 1 });
    }

    for (const auto& scenario : scenarios)
        expectNoStep (scenario);
}

TEST (OverlappingGestures, theLiveInputComesBackWithoutAStepAfterTheHostPreparesAgain)
{
    // A host prepares again between blocks (releaseResources, then prepareToPlay, as for a new
    // buffer size) while the effect plays. It may drop what is on its way at once; the live input
    // that comes back once the delay has refilled, and the effect engaged again, come in without
    // a step.
    const auto prepareAgain = [] (ProcessorHarness& h)
    {
        h.processor->releaseResources();
        h.prepare (h.processor->getSampleRate(), 1024);
    };

    const Scenario scenarios[] = {
        { "nothing engaged", {}, {}, { { 0, prepareAgain } }, 0.1, true },
        { "phrase engaged", {}, set (Id::phraseEngage, 1.0f), { { 0, prepareAgain } }, 0.1, true },
        { "freeze engaged", {}, set (Id::engage, 1.0f), { { 0, prepareAgain } }, 0.1, true },
    };

    for (const auto& scenario : scenarios)
        expectNoStep (scenario);
}

TEST (OverlappingGestures, aResetWhileADonorLoadHoldsTheEngineFadesTheLiveInputInOnce)
{
    // The host resets while a donor load holds the engine, and the load goes on for longer than
    // a frame: the live input, faded in again once the delay has refilled, is not cut and faded
    // in a second time when the engine is free again.
    auto writer = std::make_shared<std::unique_ptr<DonorHandover::WriteScope>>();
    const auto holdAndReset = [writer] (ProcessorHarness& h)
    {
        *writer = std::make_unique<DonorHandover::WriteScope> (h.processor->engine.handover);
        h.processor->reset();
    };
    const auto letGo = [writer] (ProcessorHarness&) { writer->reset(); };

    std::vector<Scenario> scenarios;

    for (const auto hold : { 1024, 4096, 8192 })
    {
        const auto held = " for " + std::to_string (hold);
        scenarios.push_back ({ "nothing engaged, held" + held, {}, {}, { { 0, holdAndReset }, { hold, letGo } }, 0.1, true });
        scenarios.push_back ({ "phrase engaged, held" + held, {}, set (Id::phraseEngage, 1.0f),
                               { { 0, holdAndReset }, { hold, letGo } }, 0.1, true });
    }

    for (const auto& scenario : scenarios)
        expectNoStep (scenario);
}

TEST (OverlappingGestures, aReleasedVoiceStillOnItsWayIsHeardWholeThroughAChangeToAnEmptySlot)
{
    // The note's release has ended when slot B (empty) is chosen, but its last 2048 samples are
    // still on their way through the latency: they play out, and the donor is emptied after them.
    const auto setUp = midiMode (0.01f, 0.2f, 1.0f, 0.05f);
    const auto released = (int) (0.06 * 44100);

    const Scenario scenarios[] = {
        { "change while the release runs", setUp, noteOn (60, 0.8f), { { 0, noteOff (60) }, { 1024, toSlot (emptySlotB) } } },
        { "change after the release", setUp, noteOn (60, 0.8f), { { 0, noteOff (60) }, { released, toSlot (emptySlotB) } } },
    };

    for (const auto& scenario : scenarios)
        expectNoStep (scenario);
}

TEST (OverlappingGestures, aReleasedVoiceStillOnItsWayPlaysOutAsItWouldHaveThroughAChangeToAnEmptySlot)
{
    // Without morph, so that only the voice's delayed reads and the dry make the output.
    for (const auto& s : { settings[0], settings[1] })
    {
        SCOPED_TRACE (describe (s));
        const auto off = edgeAfter (s, 0.6), change = off + (int) (0.06 * s.rate);
        const auto input = liveinput::make (s.material, s.rate, change + 3 * latency);

        const auto render = [&] (bool toEmptySlot)
        {
            auto harness = std::make_unique<ProcessorHarness> (s.rate);
            harness->loadDonor (donorChord (s.rate, (int) (2.0 * s.rate)));
            midiMode (0.01f, 0.2f, 1.0f, 0.05f) (*harness);
            harness->setParameter (Id::morph, 0.0f);
            return liveinput::run (*harness, input, s.blockSize, s.phase, {
                { edgeAfter (s, 0.1), [&] { noteOn (60, 0.8f) (*harness); } },
                { off, [&] { noteOff (60) (*harness); } },
                { change, [&] { if (toEmptySlot) toSlot (emptySlotB) (*harness); } } });
        };

        const auto changed = render (true), unchanged = render (false);
        auto largest = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = change; i < change + latency; ++i)
                largest = std::max (largest, std::abs (changed.getSample (channel, i) - unchanged.getSample (channel, i)));

        EXPECT_LT (largest, 1.0e-6f);
    }
}

TEST (OverlappingGestures, aNoteThatStealsWhileAStolenVoiceFadesDoesNotCutIt)
{
    // Eight notes hold every voice; a ninth steals the first, whose sound fades out over a few
    // milliseconds. A tenth that steals while that fade runs lets it fade on. The first note is
    // played loud and the seven after it soft, and the donor is a plain low tone, so that the
    // stolen sound stands out.
    const auto setUp = [] (ProcessorHarness& h)
    {
        plainLowTone (h);
        midiMode (0.02f, 0.1f, 0.8f, 0.3f) (h);
    };
    const auto eightNotes = [] (ProcessorHarness& h)
    {
        noteOn (60, 1.0f) (h);

        for (int key = 61; key < 68; ++key)
            noteOn (key, 0.15f) (h);
    };

    std::vector<Scenario> scenarios { { "a ninth note", setUp, eightNotes, { { 0, noteOn (68, 1.0f) } } } };

    for (const auto later : { 64, 128 })
        scenarios.push_back ({ "a tenth note " + std::to_string (later) + " samples after the ninth", setUp, eightNotes,
                               { { 0, noteOn (68, 1.0f) }, { later, noteOn (69, 1.0f) } } });

    for (const auto& scenario : scenarios)
        expectNoStep (scenario);
}

TEST (OverlappingGestures, theEffectComesBackFromAFullBypassWithoutAStep)
{
    // While the host bypasses the plug-in the effect stands still; back from a full bypass it
    // starts afresh, so that nothing it held from before comes out a latency later against what
    // it plays now.
    const auto bypass = [] (bool on) { return [on] (ProcessorHarness& h) { h.setBypassed (on); }; };
    const auto back = (int) (0.3 * 44100);

    const Scenario scenarios[] = {
        { "freeze engaged", {}, set (Id::engage, 1.0f), { { 0, bypass (true) }, { back, bypass (false) } }, 0.1, false, 1 },
        { "phrase engaged", {}, set (Id::phraseEngage, 1.0f), { { 0, bypass (true) }, { back, bypass (false) } }, 0.1, false, 1 },
        { "note held", midiMode (0.01f, 0.1f, 0.8f, 0.1f), noteOn (60, 0.8f),
          { { 0, bypass (true) }, { back, bypass (false) } }, 0.1, false, 1 },
    };

    for (const auto& scenario : scenarios)
        expectNoStep (scenario);
}

TEST (OverlappingGestures, aFreezeOnAShortCaptureComesBackWithoutAClickAfterAResetOrAFullBypass)
{
    // A capture shorter than a frame plays, though it is never analysed: the freeze then carries the
    // live input's magnitudes, its bins all in phase. After a reset or a full bypass the input fills
    // the analysis afresh; the frames that still reach back before that would hold the input's
    // start as a step out of silence, which in phase sounds as a click.
    const auto shortCapture = [] (ProcessorHarness& h)
    {
        const auto rate = h.processor->getSampleRate();
        h.setParameter (Id::recTrigger, 1.0f);
        h.run (liveinput::make (Material::sine, rate, 256), 256);
        h.setParameter (Id::recTrigger, 0.0f);
        h.runSilence (512);
        ASSERT_TRUE (h.processor->engine.donorValid);
        ASSERT_EQ (h.processor->engine.donorLength.load(), 256);
    };

    const auto bypass = [] (bool on) { return [on] (ProcessorHarness& h) { h.setBypassed (on); }; };
    const auto reset = [] (ProcessorHarness& h) { h.processor->reset(); };
    const auto back = (int) (0.3 * 44100);

    const Scenario scenarios[] = {
        { "reset", shortCapture, set (Id::engage, 1.0f), { { 0, reset } }, 0.1, true },
        { "bypass", shortCapture, set (Id::engage, 1.0f), { { 0, bypass (true) }, { back, bypass (false) } }, 0.1, false, 1 },
    };

    for (const auto& scenario : scenarios)
        expectNoStep (scenario);
}

TEST (OverlappingGestures, aChangeToASlotWhoseCaptureIsTooShortToPlayFadesOutWhatPlays)
{
    // Slot C holds a capture shorter than a frame, which cannot play: a change to it under a
    // playing phrase or freeze fades them out, as a change to an empty slot does.
    const auto shortCapture = [] (ProcessorHarness& h)
    {
        auto& engine = h.processor->engine;
        const DonorHandover::WriteScope scope (engine.handover);
        engine.selectDonorSlot (2);
        engine.loadDonorIntoActiveSlot (signals::sineBuffer (2, 147.0, 44100.0, 1000, 0.3f), 1000);
        engine.selectDonorSlot (0);
        engine.loadDonorIntoActiveSlot (donorChord (h.processor->getSampleRate(), 88200), 88200);
    };

    const Scenario scenarios[] = {
        { "phrase engaged", shortCapture, set (Id::phraseEngage, 1.0f), { { 0, toSlot (2) } } },
        { "freeze engaged", shortCapture, set (Id::engage, 1.0f), { { 0, toSlot (2) } } },
    };

    for (const auto& scenario : scenarios)
        expectNoStep (scenario);
}

TEST (OverlappingGestures, theEffectEnvelopeSwitchedOnAgainGlidesToItsLevel)
{
    // Switched off at its sustain level, the effect glides up to full; switched on again, it
    // glides back down to the envelope's level instead of jumping there.
    const auto setUp = [] (ProcessorHarness& h)
    {
        h.setParameter (Id::adsrAttack, 0.01f);
        h.setParameter (Id::adsrDecay, 0.05f);
        h.setParameter (Id::adsrSustain, 0.4f);
        h.setParameter (Id::effectAdsr, 1.0f);
    };

    std::vector<Scenario> scenarios;

    for (const auto again : { 64, 320, 4096 })
        scenarios.push_back ({ "freeze, on again after " + std::to_string (again), setUp, set (Id::engage, 1.0f),
                               { { 0, set (Id::effectAdsr, 0.0f) }, { again, set (Id::effectAdsr, 1.0f) } } });

    for (const auto& scenario : scenarios)
        expectNoStep (scenario);
}

TEST (OverlappingGestures, aResetBringsBothChannelsBackOverTheFadeInBlocksOfAnySize)
{
    // The channels of a block are run one after the other: in blocks longer than the latency and
    // the fade, the second channel must still fade in after the first one is through.
    for (const auto blockSize : { 512, 4096, 8192 })
    {
        SCOPED_TRACE (blockSize);
        ProcessorHarness harness (44100.0, blockSize);
        const auto input = liveinput::make (Material::sine, 44100.0, 8 * 8192);
        const auto resetAt = 4 * 8192;
        const auto output = liveinput::run (harness, input, blockSize, 0,
                                            { { resetAt, [&] { harness.processor->reset(); } } });

        for (int channel = 0; channel < 2; ++channel)
        {
            juce::AudioBuffer<float> one (1, output.getNumSamples());
            one.copyFrom (0, 0, output, channel, 0, output.getNumSamples());
            const auto own = liveinput::largestStep (one, resetAt - 8192, resetAt);
            EXPECT_LE (liveinput::largestStep (one, resetAt + 1, resetAt + latency + 2048), 2.0f * own) << channel;
        }
    }
}
