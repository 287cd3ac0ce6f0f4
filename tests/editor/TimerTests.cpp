/*
 * Runs the plugin editor through EditorHarness. Each test sets fields on the processor's engine or
 * its parameters, calls harness.tick(), and checks what the editor copied, showed or repainted.
 * The donor fill tests pin down a dead band: while recording, growth inside it does not move the
 * fill, but full, empty and stopped donors always show their exact fill. The display record tests
 * check that a record is copied only when the engine marks it valid. RepaintRecorder lets the
 * repaint tests see which rectangles a tick invalidates. The last tests check which controls each
 * mode shows and how slot buttons are coloured, including that a clicked slot shows only after
 * processBlock has run.
 */
#include "support/EditorHarness.h"
#include "support/RepaintRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace
{
    // The expected fill for a donor of this many samples is its share of maxDonorSamples, so 0
    // gives 0 and maxDonorSamples gives 1.
    float fillOf (int samples) { return (float) samples / (float) maxDonorSamples; }

    // Reads the colour set for the button's text while it is off; the slot tests use it to tell
    // active, filled and empty slots apart.
    juce::Colour textColour (const juce::TextButton& button)
    {
        return button.findColour (juce::TextButton::textColourOffId);
    }

    juce::Colour bodyColour (const juce::TextButton& button)
    {
        return button.findColour (juce::TextButton::buttonColourId);
    }
}

//==============================================================================
TEST (EditorTimer, aGrowingDonorMovesTheFillOnlyBeyondTheDeadBand)
{
    EditorHarness harness;
    auto& engine = harness.processor.engine;
    engine.recording = true;

    engine.donorLength = 10000;
    // The first reading while recording is shown exactly.
    harness.tick();
    EXPECT_NEAR (harness.editor->donorFill, fillOf (10000), 1.0e-6f);

    struct Case { int growth; bool moves; };

    // Growth is measured from the fill on screen, not from the last length, so each case starts
    // from where the previous case left the display. Growth of 220 samples stays inside the dead
    // band and 221 leaves it.
    for (auto [growth, moves] : { Case { 100, false }, Case { 220, false }, Case { 221, true }, Case { 5000, true } })
    {
        const auto before = harness.editor->donorFill;
        // Turns the shown fill back into samples and adds the growth; for the first case this
        // gives 10000 + 100 = 10100 samples.
        engine.donorLength = juce::roundToInt (before * (float) maxDonorSamples) + growth;
        harness.tick();

        if (moves)
            EXPECT_NEAR (harness.editor->donorFill, fillOf (engine.donorLength), 1.0e-6f) << growth;
        else
            EXPECT_EQ (harness.editor->donorFill, before) << growth;
    }
}

TEST (EditorTimer, aFullOrEmptyDonorShowsItsExactFillWhateverTheDeadBand)
{
    EditorHarness harness;
    auto& engine = harness.processor.engine;
    engine.recording = true;

    // Full minus 150 samples is inside the dead band of full, yet reaching full must still show
    // exactly 1.
    engine.donorLength = maxDonorSamples - 150;
    harness.tick();
    engine.donorLength = maxDonorSamples;
    harness.tick();
    EXPECT_EQ (harness.editor->donorFill, 1.0f);

    // A donor at rest holding a few samples, then emptied.
    engine.recording = false;
    // Not recording, so 150 samples show exactly. The drop to 0 below is also smaller than the
    // dead band and must still show exactly 0.
    engine.donorLength = 150;
    harness.tick();
    EXPECT_NEAR (harness.editor->donorFill, fillOf (150), 1.0e-7f);
    engine.donorLength = 0;
    harness.tick();
    EXPECT_EQ (harness.editor->donorFill, 0.0f);
}

TEST (EditorTimer, aCaptureThatStopsShortOfFullShowsItsExactFill)
{
    EditorHarness harness;
    auto& engine = harness.processor.engine;
    engine.recording = true;

    // Growing from 43950 to 44100 samples is 150 samples, inside the dead band, so while recording
    // the display keeps the earlier fill.
    engine.donorLength = 44100 - 150;
    harness.tick();
    engine.donorLength = 44100;
    harness.tick();
    EXPECT_NEAR (harness.editor->donorFill, fillOf (44100 - 150), 1.0e-6f) << "still recording";

    engine.recording = false;
    // Once recording stops, the held value gives way to the exact fill. The expected 0.2 is
    // fillOf(44100), so this check ties maxDonorSamples to five times 44100.
    harness.tick();
    EXPECT_NEAR (harness.editor->donorFill, 0.2f, 1.0e-6f);
}

TEST (EditorTimer, displayRecordsAreCopiedOnlyWhenTheEngineMarksThemValid)
{
    EditorHarness harness;
    auto& engine = harness.processor.engine;
    auto& editor = *harness.editor;

    // Data goes into every engine record while each record stays invalid, so the first tick must
    // copy none of it.
    engine.spectrumSnapshot.inputLevels[3] = 0.5f;
    engine.spectrumSnapshot.donorLevels[200] = 0.25f;
    // Fields are given in the order frequency, note, cents, valid, matching the checks below.
    engine.detectedPitch = { 440.0f, 69, 1.5f, false };
    engine.waveformSnapshot.peaks[7] = 0.75f;
    engine.playPositionNormalised = 0.4f;
    harness.tick();

    EXPECT_FALSE (editor.spectrumSnapshot.valid);
    EXPECT_EQ (editor.spectrumSnapshot.inputLevels[3], 0.0f);
    EXPECT_FALSE (editor.detectedPitch.valid);
    EXPECT_EQ (editor.detectedPitch.midiNote, -1);
    EXPECT_FALSE (editor.waveformSnapshot.valid);
    EXPECT_EQ (editor.waveformSnapshot.peaks[7], 0.0f);
    EXPECT_EQ (editor.waveformSnapshot.playPositionNormalised, 0.0f) << "no play position without a waveform";

    // Only the valid flags change and the data is already in place, so the next tick must copy all
    // three records.
    engine.spectrumSnapshot.valid = true;
    engine.detectedPitch.valid = true;
    engine.waveformSnapshot.valid = true;
    harness.tick();

    EXPECT_TRUE (editor.spectrumSnapshot.valid);
    EXPECT_EQ (editor.spectrumSnapshot.inputLevels[3], 0.5f);
    EXPECT_EQ (editor.spectrumSnapshot.donorLevels[200], 0.25f);
    EXPECT_TRUE (editor.detectedPitch.valid);
    EXPECT_EQ (editor.detectedPitch.midiNote, 69);
    EXPECT_EQ (editor.detectedPitch.cents, 1.5f);
    EXPECT_TRUE (editor.waveformSnapshot.valid);
    EXPECT_EQ (editor.waveformSnapshot.peaks[7], 0.75f);
    EXPECT_EQ (editor.waveformSnapshot.playPositionNormalised, 0.4f);

    // A search that finds nothing leaves the editor's last pitch on screen.
    engine.detectedPitch = { 0.0f, 12, 0.0f, false };
    // The invalid record's midiNote of 12 must not reach the editor.
    harness.tick();
    EXPECT_TRUE (editor.detectedPitch.valid);
    EXPECT_EQ (editor.detectedPitch.midiNote, 69);
}

TEST (EditorTimer, aTickWithNothingNewRepaintsNothing)
{
    EditorHarness harness (540, 600);
    auto& engine = harness.processor.engine;
    engine.spectrumSnapshot.valid = true;
    engine.spectrumSnapshot.inputLevels[10] = 0.2f;
    engine.donorLength = 1000;
    harness.tick();   // the first tick shows everything it read

    // The recorder is installed after the first tick, so the repaints that tick made are not
    // counted.
    auto& recorder = RepaintRecorder::installOn (*harness.editor);
    harness.tick();
    harness.tick();
    EXPECT_TRUE (recorder.areas.empty()) << recorder.areas.front().toString();
    EXPECT_EQ (recorder.wholeRepaints, 0);

    // Resets the editor's cached component image before the harness goes out of scope.
    harness.editor->setCachedComponentImage (nullptr);
}

TEST (EditorTimer, aTickRepaintsOnlyThePartsWhoseReadingsChanged)
{
    // change labels the trace, make applies one change to a settled harness, and area gives the
    // single panel rectangle that change should repaint.
    struct Case
    {
        const char* change;
        std::function<void (EditorHarness&)> make;
        std::function<juce::Rectangle<int> (const EditorLayout&)> area;
    };

    const auto display = [] (const EditorLayout& l) { return l.donorDisplay; };
    // Three cases expect the donor display. The others expect the union of two layout rectangles
    // grown by 2 pixels. The record length case toggles the slider between 2 and 3 so it always
    // changes, for example from 3.0 to 2.0.
    const Case cases[] = {
        { "a new spectrum", [] (EditorHarness& h) { h.processor.engine.spectrumSnapshot.inputLevels[5] = 0.5f; }, display },
        { "the play position", [] (EditorHarness& h) { h.processor.engine.playPositionNormalised = 0.7f; }, display },
        { "a growing donor", [] (EditorHarness& h) { h.processor.engine.donorLength = 90000; }, display },
        { "the record length", [] (EditorHarness& h) { h.editor->recLengthSlider.setValue (h.editor->recLengthSlider.getValue() > 2.5 ? 2.0 : 3.0, juce::sendNotificationSync); },
          [] (const EditorLayout& l) { return l.recLengthTicks[0].getUnion (l.recLengthTicks[3]).expanded (2); } },
        { "the block size", [] (EditorHarness& h) { h.processor.lastBlockSize = 256; },
          [] (const EditorLayout& l) { return l.status.getUnion (l.stream).expanded (2); } },
        { "the input pitch", [] (EditorHarness& h) { h.processor.engine.detectedPitch.cents = 20.0f; },
          [] (const EditorLayout& l) { return l.inputPitch.getUnion (l.inputLabel).expanded (2); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change);
        EditorHarness harness (540, 600);
        auto& engine = harness.processor.engine;
        // Each case starts from valid records, a detected pitch, a donor, and phraseEngage and
        // midiMode on. The first tick shows all of this, so the second tick differs from it only
        // by the case's change.
        engine.spectrumSnapshot.valid = engine.waveformSnapshot.valid = true;
        engine.detectedPitch = { 220.0f, 57, 3.0f, true };
        engine.donorLength = 1000;
        harness.setParameter ("phraseEngage", 1.0f);
        harness.setParameter ("midiMode", 1.0f);
        harness.tick();

        auto& recorder = RepaintRecorder::installOn (*harness.editor);
        c.make (harness);
        harness.tick();

        // A control that changed repaints itself; the panel repaints only the changed part.
        std::vector<juce::Rectangle<int>> panelAreas;
        // A rectangle equal to some child's bounds is a control repainting itself and is dropped;
        // what remains must be exactly the one panel area.
        for (const auto& area : recorder.areas)
            if (std::none_of (harness.editor->getChildren().begin(), harness.editor->getChildren().end(),
                              [&] (auto* child) { return child->getBounds() == area; }))
                panelAreas.push_back (area);

        // A one-element vector, so the comparison also fails on extra or missing areas.
        const std::vector<juce::Rectangle<int>> expected { c.area (harness.editor->layout) };
        EXPECT_EQ (panelAreas, expected) << (panelAreas.empty() ? juce::String ("nothing") : panelAreas.front().toString());
        harness.editor->setCachedComponentImage (nullptr);
    }
}

TEST (EditorTimer, aSwitchedFreezeRepaintsItsCaptionAndTheStatus)
{
    EditorHarness harness (540, 600);
    harness.tick();

    auto& recorder = RepaintRecorder::installOn (*harness.editor);
    // Engage is set through the parameter as a host would set it, and the following tick must pick
    // it up.
    harness.processor.apvts.getParameter ("engage")->setValueNotifyingHost (1.0f);
    harness.tick();

    const auto& l = harness.editor->layout;
    // An area counts as repainted when a single recorded rectangle contains it whole.
    const auto covered = [&] (juce::Rectangle<int> area)
    {
        return std::any_of (recorder.areas.begin(), recorder.areas.end(), [&] (auto r) { return r.contains (area); });
    };

    EXPECT_TRUE (covered (l.captions[3])) << "FREEZE lights up";
    EXPECT_TRUE (covered (l.status)) << "the status reads ENG";
    EXPECT_FALSE (covered (l.donorDisplay));
    harness.editor->setCachedComponentImage (nullptr);
}

TEST (EditorTimer, modeControlsShowAccordingToMidiModeAndTheEffectEnvelope)
{
    // Inputs are the two parameters; the remaining fields are the expected visibility of each
    // control group.
    struct Case { bool midiMode, effectAdsr, knobs, latch, envelopeButton, rootNote; };

    // The cases say: the envelope knobs show unless midiMode and effectAdsr are both off, latch
    // and root note show only in MIDI mode, and the envelope button shows only outside MIDI mode.
    for (const auto& c : { Case { true, true, true, true, false, true },
                           Case { true, false, true, true, false, true },
                           Case { false, true, true, false, true, false },
                           Case { false, false, false, false, true, false } })
    {
        EditorHarness harness;
        harness.setParameter ("midiMode", c.midiMode ? 1.0f : 0.0f);
        harness.setParameter ("effectAdsr", c.effectAdsr ? 1.0f : 0.0f);
        harness.tick();

        const auto& editor = *harness.editor;
        // The message is built once and streamed into each check so a failure names its case.
        const auto where = testing::Message() << "midiMode " << c.midiMode << ", effectAdsr " << c.effectAdsr;

        for (const auto* knob : { &editor.attackKnob, &editor.decayKnob, &editor.sustainKnob, &editor.releaseKnob })
            EXPECT_EQ (knob->isVisible(), c.knobs) << where;

        EXPECT_EQ (editor.latchButton.isVisible(), c.latch) << where;
        EXPECT_EQ (editor.effectAdsrButton.isVisible(), c.envelopeButton) << where;
        EXPECT_EQ (editor.rootNoteSlider.isVisible(), c.rootNote) << where;
    }
}

TEST (EditorTimer, slotButtonsAreColouredActiveFilledOrEmpty)
{
    EditorHarness harness;
    auto& engine = harness.processor.engine;
    // Slot C is active and empty, A is filled, and B is empty, so all three colourings appear at
    // once, and the active colouring must win over empty.
    engine.activeSlot = 2;
    engine.donorSlots[0].hasData = true;
    engine.donorSlots[1].hasData = false;
    engine.donorSlots[2].hasData = false;
    harness.tick();

    const auto& editor = *harness.editor;
    EXPECT_EQ (textColour (editor.slotButtonA), juce::Colour (0xff00cc00));
    EXPECT_EQ (bodyColour (editor.slotButtonA), juce::Colour (0xff081408));
    EXPECT_EQ (textColour (editor.slotButtonB), juce::Colour (0xff666666));
    EXPECT_EQ (bodyColour (editor.slotButtonB), juce::Colour (0xff0a0a0a));
    EXPECT_EQ (textColour (editor.slotButtonC), juce::Colour (0xff44ff44)) << "active even though empty";
    EXPECT_EQ (bodyColour (editor.slotButtonC), juce::Colour (0xff0d2a0d));
}

TEST (EditorTimer, aSlotButtonRepaintsOnlyWhenItsStateChanges)
{
    EditorHarness harness;
    harness.tick();

    // The recorder sits on the button itself, so only the button's own repaints are counted.
    auto& recorder = RepaintRecorder::installOn (harness.editor->slotButtonB);
    harness.tick();
    EXPECT_TRUE (recorder.areas.empty());
    EXPECT_EQ (recorder.wholeRepaints, 0);

    harness.processor.engine.donorSlots[1].hasData = true;
    harness.tick();
    // Either a whole repaint or an area repaint counts as the button reacting.
    EXPECT_GT (recorder.wholeRepaints + (int) recorder.areas.size(), 0);

    // After the recorder is cleared, an unchanged state must not repaint again, so the repaint
    // happens once per change and not on every tick.
    recorder.clear();
    harness.tick();
    EXPECT_TRUE (recorder.areas.empty());
    EXPECT_EQ (recorder.wholeRepaints, 0);
}

TEST (EditorTimer, aSlotClickShowsOnlyOnceTheAudioThreadHasAppliedIt)
{
    EditorHarness harness;
    auto& processor = harness.processor;
    // Prepared so that processBlock below can run a block.
    processor.prepareToPlay (44100.0, 512);
    harness.tick();

    // The click alone must not move the highlight; the editor shows the engine's active slot.
    EditorHarness::click (harness.editor->slotButtonB);
    harness.tick();
    EXPECT_EQ (textColour (harness.editor->slotButtonA), juce::Colour (0xff44ff44)) << "no block has run yet";
    EXPECT_EQ (textColour (harness.editor->slotButtonB), juce::Colour (0xff666666));

    // A silent 512-frame block, the size given to prepareToPlay, is enough for the audio thread to
    // apply the pending slot change.
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    harness.tick();
    EXPECT_EQ (textColour (harness.editor->slotButtonA), juce::Colour (0xff666666));
    EXPECT_EQ (textColour (harness.editor->slotButtonB), juce::Colour (0xff44ff44));
    EXPECT_EQ (bodyColour (harness.editor->slotButtonB), juce::Colour (0xff0d2a0d));
}
