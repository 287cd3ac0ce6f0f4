/*
 * Tests the voice bank, freeze, phrase and effect-envelope switching of SpectralEngine by driving
 * its setters and note calls and then reading its public fields directly. Most tests build an
 * engine prepared at 44.1 kHz with a one-second stereo sine donor. Notes reach the voices only
 * after VoiceBank::noteDelaySamples, so every check of voice state follows letNotesArrive.
 * Envelopes are then moved by advanceEnvelopes rather than by rendering audio. Table-driven tests
 * build a fresh engine per case and stream the case name or value into each failure message.
 */
#include "engine/SpectralEngine.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

namespace
{
    // Used for prepare, for the donor sine and for turning seconds into samples, e.g. a 0.1 s time
    // is 4410 samples.
    constexpr double rate = 44100.0;

    // The default 44100 samples is one second at rate, long enough to be playable, unlike the
    // 1000-sample donor that noteOnWithoutAPlayableDonorIsDropped rejects.
    std::unique_ptr<SpectralEngine> makeEngineWithDonor (int donorSamples = 44100)
    {
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (rate);
        // 441 Hz at 44100 Hz gives exactly 100 samples per cycle, at amplitude 0.5.
        const auto donor = signals::sineBuffer (2, 441.0, rate, donorSamples, 0.5f);
        engine->setDonorFromBuffer (donor, donor.getNumSamples());
        return engine;
    }

    // The voices hear their notes one latency after them: lets the notes sent so far arrive,
    // without rendering audio.
    void letNotesArrive (SpectralEngine& engine)
    {
        // One sample past noteDelaySamples, so a note sent at the current moment has crossed the
        // delay.
        engine.voices.skip (VoiceBank::noteDelaySamples + 1, true, 1.0f);
    }

    // Runs the voices' envelopes by n samples without rendering audio.
    void advanceEnvelopes (SpectralEngine& engine, int n)
    {
        // Advances only each voice's envelope state, one getNextSample call per sample; readers,
        // phrase and freeze are untouched.
        for (auto& voice : engine.voices)
            for (int i = 0; i < n; ++i)
                voice.envelope.getNextSample();
    }
}

// Each case is checked straight after noteOn, so the note is refused at once rather than dropped
// later by the voices.
TEST (Voices, noteOnWithoutAPlayableDonorIsDropped)
{
    struct Case { const char* name; int donorSamples; bool recording; };
    const Case cases[] = {
        { "no donor",                     0,     false },
        { "donor shorter than a frame",   1000,  false },
        { "capture running",              44100, true  },
    };

    for (const auto& c : cases)
    {
        SpectralEngine engine;
        engine.prepare (rate);

        // A donorSamples of 0 means setDonorFromBuffer is never called, not that an empty buffer
        // is passed.
        if (c.donorSamples > 0)
        {
            const auto donor = signals::sineBuffer (2, 441.0, rate, c.donorSamples);
            engine.setDonorFromBuffer (donor, c.donorSamples);
        }

        // Here the donor is long enough, so a running capture alone makes it unplayable.
        if (c.recording)
            engine.startRecording();

        engine.noteOn (60, 0.0f, 1.0f);

        EXPECT_FALSE (engine.voices[0].active) << c.name;
        EXPECT_FALSE (engine.isAnyVoiceActive()) << c.name;
        EXPECT_FALSE (engine.freeze.isEngaged()) << c.name;
    }
}

// Expected ratios are 2^(semitones/12): 12 gives 2, -12 gives 0.5, 7 gives 1.4983071, 24 gives 4;
// velocities outside 0..1 clamp, so 1.5 becomes 1 and -0.2 becomes 0.
TEST (Voices, semitonesSetTheReadRateAndVelocityIsClamped)
{
    struct Case { float semitones, velocity, expectedRatio, expectedVelocity; };
    const Case cases[] = {
        { 12.0f,  1.0f,   2.0f,        1.0f },
        { -12.0f, 0.5f,   0.5f,        0.5f },
        { 0.0f,   1.5f,   1.0f,        1.0f },
        { 7.0f,   -0.2f,  1.4983071f,  0.0f },
        { 24.0f,  127.0f / 127.0f, 4.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        auto engine = makeEngineWithDonor();
        // Set before noteOn, since the voice's reader starts from the scan position at that point.
        engine->scanPosition = 1234;
        engine->noteOn (72, c.semitones, c.velocity);
        letNotesArrive (*engine);

        const auto& voice = engine->voices[0];
        EXPECT_TRUE (voice.active);
        // The note number is only stored; pitch comes from the semitones argument alone.
        EXPECT_EQ (voice.note, 72);
        EXPECT_NEAR (voice.pitchRatio, c.expectedRatio, 1.0e-5f) << c.semitones;
        EXPECT_FLOAT_EQ (voice.velocity, c.expectedVelocity);
        EXPECT_FLOAT_EQ (voice.reader.position, 1234.0f);
    }
}

TEST (Voices, aNinthNoteRestartsVoiceZeroAndTheOthersCarryOn)
{
    auto engine = makeEngineWithDonor();
    // Attack 0.01 s is 441 samples, so after 2000 envelope samples every voice is past its attack
    // and decaying toward 0.8.
    engine->setAdsrParameters (0.01f, 0.1f, 0.8f, 0.5f);

    // Voice v gets note 60 + v, which lets the checks below tell which voices were replaced.
    for (int v = 0; v < 8; ++v)
        engine->noteOn (60 + v, (float) v, 1.0f);

    letNotesArrive (*engine);
    advanceEnvelopes (*engine, 1000);
    engine->noteOff (61);          // voice 1 releasing still counts as busy
    letNotesArrive (*engine);
    advanceEnvelopes (*engine, 1000);

    // Reading a sample moves the envelope on; the 0.01 tolerance below allows for the slow decay
    // between this read and the next.
    const auto levelOfVoice3 = engine->voices[3].envelope.getNextSample();
    engine->noteOn (80, 20.0f, 1.0f);
    letNotesArrive (*engine);

    EXPECT_EQ (engine->voices[0].note, 80);
    EXPECT_TRUE (engine->voices[0].active);
    // Restarted from level 0 in its attack.
    EXPECT_LT (engine->voices[0].envelope.getNextSample(), 0.01f);

    for (int v = 2; v < 8; ++v)
        EXPECT_EQ (engine->voices[v].note, 60 + v);

    // A releasing voice has note -1 but its envelope still runs, which is why it was not free for
    // the ninth note.
    EXPECT_EQ (engine->voices[1].note, -1);
    EXPECT_TRUE (engine->voices[1].envelope.isActive());
    EXPECT_NEAR (engine->voices[3].envelope.getNextSample(), levelOfVoice3, 0.01f);
}

// Two presses of the same note take voices 0 and 1 in turn, and each noteOff releases the oldest
// voice still holding that note.
TEST (Voices, repeatedNotesTakeVoicesInOrderAndReleaseInOrder)
{
    auto engine = makeEngineWithDonor();
    engine->noteOn (60, 0.0f, 1.0f);
    engine->noteOn (60, 0.0f, 1.0f);
    letNotesArrive (*engine);

    EXPECT_EQ (engine->voices[0].note, 60);
    EXPECT_EQ (engine->voices[1].note, 60);

    engine->noteOff (60);
    letNotesArrive (*engine);
    EXPECT_EQ (engine->voices[0].note, -1);
    EXPECT_EQ (engine->voices[1].note, 60);

    engine->noteOff (60);
    letNotesArrive (*engine);
    EXPECT_EQ (engine->voices[1].note, -1);

    // Both still sound their releases until the renderer finds them idle.
    EXPECT_TRUE (engine->voices[0].active);
    EXPECT_TRUE (engine->voices[1].envelope.isActive());

    engine->noteOff (60);          // nothing left to release
    letNotesArrive (*engine);
    EXPECT_TRUE (engine->voices[0].envelope.isActive());
}

// With attack and decay at 0 the first sample is already the sustain level 1, and a release of 0
// makes noteOff end the envelope without any rendering.
TEST (Voices, zeroReleaseEndsTheEnvelopeAtOnce)
{
    auto engine = makeEngineWithDonor();
    engine->setAdsrParameters (0.0f, 0.0f, 1.0f, 0.0f);
    engine->noteOn (60, 0.0f, 1.0f);
    letNotesArrive (*engine);

    EXPECT_FLOAT_EQ (engine->voices[0].envelope.getNextSample(), 1.0f);

    engine->noteOff (60);
    letNotesArrive (*engine);
    EXPECT_FALSE (engine->voices[0].envelope.isActive());
    EXPECT_FALSE (engine->isAnyVoiceActive());
}

// In MIDI mode the freeze engages during the first noteOn itself, before the note delay has
// passed.
TEST (Voices, theFirstNoteEngagesTheFreezeFromTheDonorPhases)
{
    auto engine = makeEngineWithDonor();
    engine->setMidiMode (true);
    engine->scanPosition = 4000;

    for (int k = 0; k < SpectralEngine::numBins; ++k)
    {
        // Distinct donor phases and a running value of -1 make the copy into runningPhases
        // visible.
        engine->previousDonorPhases[(size_t) k] = 0.001f * (float) k;
        engine->runningPhases[(size_t) k] = -1.0f;
    }

    engine->noteOn (60, 0.0f, 1.0f);

    EXPECT_TRUE (engine->freeze.isEngaged());
    EXPECT_FLOAT_EQ (engine->phrase.reader().position, 4000.0f);
    EXPECT_EQ (engine->runningPhases, engine->previousDonorPhases);
    EXPECT_FLOAT_EQ (engine->freeze.gain().getCurrentValue(), 1.0f);

    // With the freeze already engaged a note leaves the phases alone.
    std::fill (engine->runningPhases.begin(), engine->runningPhases.end(), 2.0f);
    engine->noteOn (64, 4.0f, 1.0f);
    EXPECT_FLOAT_EQ (engine->runningPhases[100], 2.0f);
}

// Entering MIDI mode pins the freeze gain at 1 without a ramp and without engaging the freeze;
// leaving it snaps both gains to 0 and drops every voice.
TEST (Voices, midiModeHoldsTheFreezeGainAndLeavingItDropsEverything)
{
    auto engine = makeEngineWithDonor();

    engine->setMidiMode (true);
    EXPECT_TRUE (engine->midiModeActive);
    EXPECT_FLOAT_EQ (engine->freeze.gain().getCurrentValue(), 1.0f);
    EXPECT_FALSE (engine->freeze.gain().isSmoothing());
    EXPECT_FALSE (engine->freeze.isEngaged());

    engine->setPhraseEngaged (true);
    engine->noteOn (60, 0.0f, 1.0f);
    // A repeated setMidiMode (true) must not drop the note already queued.
    engine->setMidiMode (true);    // no change, no effect
    letNotesArrive (*engine);
    EXPECT_TRUE (engine->voices[0].active);

    engine->setMidiMode (false);
    EXPECT_FALSE (engine->midiModeActive);
    EXPECT_FALSE (engine->isAnyVoiceActive());
    EXPECT_FALSE (engine->voices[0].active);
    EXPECT_EQ (engine->voices[0].note, -1);
    EXPECT_FALSE (engine->phrase.isEngaged());
    EXPECT_FLOAT_EQ (engine->phrase.gainRamp().getCurrentValue(), 0.0f);
    EXPECT_FALSE (engine->freeze.isEngaged());
    EXPECT_FLOAT_EQ (engine->freeze.gain().getCurrentValue(), 0.0f);
    EXPECT_FALSE (engine->freeze.gain().isSmoothing());
}

TEST (Voices, leavingMidiModeWithoutAnEngagedFreezeLeavesNoFreezeGainBehind)
{
    // MIDI mode holds the freeze gain at 1 whether or not the freeze is engaged; left there, effect
    // mode would keep playing a freeze with every switch off.
    auto engine = makeEngineWithDonor();
    engine->setMidiMode (true);
    ASSERT_FALSE (engine->freeze.isEngaged());

    engine->setMidiMode (false);

    EXPECT_FLOAT_EQ (engine->freeze.gain().getCurrentValue(), 0.0f);
    // The target is 0 too, so no ramp would lift the gain back.
    EXPECT_FLOAT_EQ (engine->freeze.gain().getTargetValue(), 0.0f);
}

// The gate opens with the first of freeze or phrase and closes only when both are off; new ADSR
// settings reach the effect envelope at once, unlike voice settings.
TEST (Voices, effectEnvelopeGateOpensOnceAndClosesWithTheLastSwitch)
{
    auto engine = makeEngineWithDonor();
    engine->setEffectAdsrEnabled (true);
    engine->setAdsrParameters (0.05f, 0.05f, 0.7f, 0.2f);

    engine->setFreezeEngaged (true);
    EXPECT_TRUE (engine->effectEnvelope.isGateOpen());
    EXPECT_TRUE (engine->effectEnvelope.adsr().isActive());
    EXPECT_FLOAT_EQ (engine->effectEnvelope.adsr().getParameters().sustain, 0.7f);

    engine->setPhraseEngaged (true);
    EXPECT_TRUE (engine->effectEnvelope.isGateOpen());

    // 2000 samples is inside the 0.05 s (2205-sample) attack, so the later release starts from a
    // level above zero.
    for (int i = 0; i < 2000; ++i)
        engine->effectEnvelope.next();

    engine->setAdsrParameters (0.05f, 0.05f, 0.3f, 0.2f);
    engine->setFreezeEngaged (false);
    EXPECT_TRUE (engine->effectEnvelope.isGateOpen());                     // phrase still on: no release
    EXPECT_FLOAT_EQ (engine->effectEnvelope.adsr().getParameters().sustain, 0.3f);

    // Marks the phrase frames so that a reset on disengaging would be seen.
    engine->phrase.frames (1).ring[5] = 0.5f;
    engine->phrase.frames (0).readPosition = 3;
    engine->setPhraseEngaged (false);
    EXPECT_FALSE (engine->effectEnvelope.isGateOpen());

    // The phrase's frames stay for its release, which is still to be heard.
    EXPECT_EQ (engine->phrase.frames (0).readPosition, 3);
    EXPECT_FLOAT_EQ (engine->phrase.frames (1).ring[5], 0.5f);

    // The envelope is releasing, not reset.
    EXPECT_TRUE (engine->effectEnvelope.adsr().isActive());
    EXPECT_GT (engine->effectEnvelope.next(), 0.0f);
}

// With effect ADSR disabled the freeze leaves the gate shut, and in MIDI mode it stays shut even
// when enabled.
TEST (Voices, effectGateIsLeftAloneInMidiModeAndWithoutEffectAdsr)
{
    auto engine = makeEngineWithDonor();

    engine->setFreezeEngaged (true);
    EXPECT_FALSE (engine->effectEnvelope.isGateOpen());

    engine->setFreezeEngaged (false);
    engine->setEffectAdsrEnabled (true);
    engine->setMidiMode (true);
    engine->setFreezeEngaged (true);
    EXPECT_FALSE (engine->effectEnvelope.isGateOpen());
}

// Engaging an engaged phrase keeps its reader where it is; only a change from off to on restarts
// it at the scan position and clears crossfadeRemaining.
TEST (Voices, phraseRestartsAtTheScanPositionOnlyOnARealChange)
{
    auto engine = makeEngineWithDonor();
    engine->scanPosition = 3000;
    engine->phrase.reader().crossfadeRemaining = 100;

    engine->setPhraseEngaged (true);
    EXPECT_FLOAT_EQ (engine->phrase.reader().position, 3000.0f);
    EXPECT_EQ (engine->phrase.reader().crossfadeRemaining, 0);
    EXPECT_FLOAT_EQ (engine->phrase.gainRamp().getTargetValue(), 1.0f);

    engine->phrase.reader().position = 5000.5f;
    engine->scanPosition = 10;
    engine->setPhraseEngaged (true);
    EXPECT_FLOAT_EQ (engine->phrase.reader().position, 5000.5f);

    engine->setPhraseEngaged (false);
    EXPECT_FLOAT_EQ (engine->phrase.gainRamp().getTargetValue(), 0.0f);
    engine->setPhraseEngaged (true);
    EXPECT_FLOAT_EQ (engine->phrase.reader().position, 10.0f);
}

// Unlike engaging the phrase, engaging the freeze leaves crossfadeRemaining at 40 while still
// moving the reader to the scan position.
TEST (Voices, freezeSwitchRampsItsGainAndRestartsPlaybackAtTheScanPosition)
{
    auto engine = makeEngineWithDonor();
    engine->scanPosition = 777;
    engine->phrase.reader().crossfadeRemaining = 40;

    engine->setFreezeEngaged (true);
    EXPECT_TRUE (engine->freeze.gain().isSmoothing());
    EXPECT_FLOAT_EQ (engine->freeze.gain().getTargetValue(), 1.0f);
    EXPECT_FLOAT_EQ (engine->phrase.reader().position, 777.0f);
    EXPECT_EQ (engine->phrase.reader().crossfadeRemaining, 40);

    // Skipping 10000 samples lets the ramp to 1 finish, so switching off starts a new ramp toward
    // 0.
    engine->freeze.skip (10000);
    engine->setFreezeEngaged (false);
    EXPECT_TRUE (engine->freeze.gain().isSmoothing());
    EXPECT_FLOAT_EQ (engine->freeze.gain().getTargetValue(), 0.0f);
}

// With attack and decay at 0, the first envelope sample equals the sustain in force when noteOn
// was called, even though the note arrives after the change.
TEST (Voices, adsrSettingsWaitForTheNextNote)
{
    auto engine = makeEngineWithDonor();
    engine->setAdsrParameters (0.0f, 0.0f, 0.25f, 1.0f);
    engine->noteOn (60, 0.0f, 1.0f);
    engine->setAdsrParameters (0.0f, 0.0f, 0.75f, 1.0f);
    letNotesArrive (*engine);

    EXPECT_FLOAT_EQ (engine->voices[0].envelope.getNextSample(), 0.25f);
    EXPECT_FLOAT_EQ (engine->adsrParameters.sustain, 0.75f);

    engine->noteOn (62, 2.0f, 1.0f);
    letNotesArrive (*engine);
    EXPECT_FLOAT_EQ (engine->voices[1].envelope.getNextSample(), 0.75f);
}

// keysDown counts the presses still down for each note number 0..127; voices beyond that count for
// a note are released, oldest first.
TEST (Voices, releasingUnheldVoicesKeepsOneVoicePerNoteOnStillDown)
{
    auto engine = makeEngineWithDonor();
    engine->setMidiMode (true);
    engine->setAdsrParameters (0.0f, 0.0f, 1.0f, 0.1f);

    for (const auto note : { 60, 60, 64, 67 })
        engine->noteOn (note, 0.0f, 1.0f);

    std::array<std::uint8_t, 128> keysDown {};
    keysDown[60] = 1;   // one press of 60 still down
    keysDown[67] = 1;
    engine->releaseVoicesNotHeld (keysDown);
    letNotesArrive (*engine);

    // Voice 0 (the older 60) and voice 2 (64) release; voice 1 keeps 60 and voice 3 keeps 67.
    const int expectedNotes[] = { -1, 60, -1, 67 };

    for (int v = 0; v < 4; ++v)
    {
        EXPECT_EQ (engine->voices[v].note, expectedNotes[v]) << v;
        EXPECT_TRUE (engine->voices[v].envelope.isActive()) << v;   // releasing or sustaining
    }

    // A 0.1 s release is 4410 samples; the extra 2 make sure it has ended.
    advanceEnvelopes (*engine, (int) (0.1 * rate) + 2);
    EXPECT_FALSE (engine->voices[0].envelope.isActive());
    EXPECT_FALSE (engine->voices[2].envelope.isActive());
    EXPECT_TRUE (engine->voices[1].envelope.isActive());
    EXPECT_TRUE (engine->voices[3].envelope.isActive());

    // The held 60's note-off finds the voice that was kept.
    engine->noteOff (60);
    letNotesArrive (*engine);
    EXPECT_EQ (engine->voices[1].note, -1);
}

// Turning effect ADSR on while an effect is already engaged opens the gate at full level, skipping
// the attack.
TEST (Voices, effectAdsrSwitchedOnOpensTheGateOnlyWhileTheEffectIsEngaged)
{
    struct Case { const char* name; bool freeze, phrase, midi; bool gateOpens; };
    const Case cases[] = {
        { "freeze engaged",   true,  false, false, true },
        { "phrase engaged",   false, true,  false, true },
        { "nothing engaged",  false, false, false, false },
        { "in midi mode",     true,  false, true,  false },
    };

    for (const auto& c : cases)
    {
        auto engine = makeEngineWithDonor();
        engine->setMidiMode (c.midi);
        engine->setFreezeEngaged (c.freeze);
        engine->setPhraseEngaged (c.phrase);
        engine->setAdsrParameters (0.5f, 0.1f, 0.5f, 0.2f);
        // ASSERT stops the whole test, since with effect ADSR off no case may have opened the gate
        // yet.
        ASSERT_FALSE (engine->effectEnvelope.isGateOpen()) << c.name;

        engine->setEffectAdsrEnabled (true);
        EXPECT_TRUE (engine->effectEnvelope.isEnabled()) << c.name;
        EXPECT_EQ (engine->effectEnvelope.isGateOpen(), c.gateOpens) << c.name;

        if (c.gateOpens)
        {
            // Taken over at full level, not from silence, then on down to the sustain level
            // (0.1 s decay) without waiting for the 0.5 s attack.
            EXPECT_NEAR (engine->effectEnvelope.next(), 1.0f, 0.01f) << c.name;

            // 0.1 s is 4410 samples, the whole decay from 1 down to the sustain of 0.5.
            for (int i = 0; i < (int) (0.1 * rate); ++i)
                engine->effectEnvelope.next();

            EXPECT_NEAR (engine->effectEnvelope.next(), 0.5f, 1.0e-3f) << c.name;
        }

        // Switching it off leaves the gate as it is.
        engine->setEffectAdsrEnabled (false);
        EXPECT_EQ (engine->effectEnvelope.isGateOpen(), c.gateOpens) << c.name;
    }
}
