/*
 * GoogleTest checks of the plug-in editor, each built inside an EditorHarness that owns a
 * processor and its editor. The tables near the top pair parameter IDs with functions that pick a
 * control out of a given editor, so one table can serve any editor instance; controlValue and
 * setControlValue read and write sliders and buttons through one numeric interface. The tests
 * cover control and parameter syncing in both directions, slider ranges and looks, button texts
 * and colours, child order, the preset-modified mark and its repaints, slot requests, the embedded
 * logo, and the inspector window's lifetime and rows. Tests that count presets delete the user
 * presets folder first, so only the built-in presets remain.
 */
#include "support/EditorHarness.h"
#include "support/GlyphRecorder.h"
#include "support/RepaintRecorder.h"

#include "presets/PresetManager.h"

#include <VeltramorResources.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
    using ControlOf = std::function<juce::Component& (PluginEditor&)>;

    // Resolves a table entry that must be a slider; a control of another type is reported as a
    // test failure by EXPECT_NE.
    juce::Slider& sliderOf (PluginEditor& editor, const ControlOf& control)
    {
        // The ControlOf function returns a Component reference, so the slider type is recovered at
        // run time.
        auto* slider = dynamic_cast<juce::Slider*> (&control (editor));
        EXPECT_NE (slider, nullptr);
        return *slider;
    }

    // Reads any bound control as one number: a slider gives its value as it is, and a button gives
    // 1.0 when toggled on and 0.0 when off.
    double controlValue (juce::Component& control)
    {
        if (auto* slider = dynamic_cast<juce::Slider*> (&control))
            return slider->getValue();

        // A reference dynamic_cast throws std::bad_cast if the control is neither a slider nor a
        // button.
        return dynamic_cast<juce::Button&> (control).getToggleState() ? 1.0 : 0.0;
    }

    // Notifies synchronously, so the control's attachment has written the parameter before this
    // returns and the caller can check it straight away.
    void setControlValue (juce::Component& control, double value)
    {
        // Buttons take the value through a 0.5 threshold: 1.0 turns them on and 0.0 turns them
        // off, matching what controlValue reads back.
        if (auto* slider = dynamic_cast<juce::Slider*> (&control))
            slider->setValue (value, juce::sendNotificationSync);
        else
            dynamic_cast<juce::Button&> (control).setToggleState (value > 0.5, juce::sendNotificationSync);
    }

    // One row of the round-trip test: a parameter, the control that mirrors it, and one value for
    // each direction.
    struct Binding
    {
        // The parameter ID, passed to the harness both to set and to read the parameter.
        const char* id;
        // Picks the control out of whichever editor the test built.
        ControlOf control;
        float fromHost;          // written to the parameter; the control must show it
        float fromControl;       // set on the control; the parameter must take it
    };

    // Expands to a capture-less lambda that returns the named editor member by reference, which
    // converts to ControlOf.
    #define CONTROL(member) [] (PluginEditor& e) -> juce::Component& { return e.member; }

    // Values are in each parameter's own units, such as 64 for rootNote, not 0 to 1. Each value
    // already lies on its slider's step, so snapping leaves it within the 1e-4 tolerance: 0.501
    // and 1.201 are whole multiples of attack's 0.001 step, and 3 and 2 are whole recording
    // lengths.
    const Binding bindings[] = {
        { "morph",        CONTROL (morphSlider),      0.25f,  0.75f },
        { "drywet",       CONTROL (drywetSlider),     0.4f,   0.1f },
        { "grain",        CONTROL (grainKnob),        0.6f,   0.33f },
        { "scatter",      CONTROL (scatterKnob),      0.9f,   0.05f },
        { "formant",      CONTROL (formantKnob),      0.2f,   0.8f },
        { "pitch",        CONTROL (pitchKnob),        7.0f,   -3.3f },
        { "recTrigger",   CONTROL (recButton),        1.0f,   0.0f },
        { "engage",       CONTROL (freezeButton),     1.0f,   0.0f },
        { "reverse",      CONTROL (reverseButton),    1.0f,   0.0f },
        { "phraseEngage", CONTROL (phraseButton),     1.0f,   0.0f },
        { "midiMode",     CONTROL (midiModeButton),   1.0f,   0.0f },
        { "rootNote",     CONTROL (rootNoteSlider),   64.0f,  41.0f },
        { "adsrAttack",   CONTROL (attackKnob),       0.501f, 1.201f },
        { "adsrDecay",    CONTROL (decayKnob),        2.001f, 0.051f },
        { "adsrSustain",  CONTROL (sustainKnob),      0.5f,   0.25f },
        { "adsrRelease",  CONTROL (releaseKnob),      9.001f, 0.301f },
        { "recLength",    CONTROL (recLengthSlider),  3.0f,   2.0f },
        { "effectAdsr",   CONTROL (effectAdsrButton), 1.0f,   0.0f },
        { "latch",        CONTROL (latchButton),      1.0f,   0.0f },
    };
}

// For each binding, a host write must show up on the control, and a write on the control must then
// reach the parameter.
TEST (EditorControls, everyControlShowsItsParameterAndWritesItBack)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    // Rows run in table order on one editor, so a later row starts from whatever an earlier row
    // left behind.
    for (const auto& binding : bindings)
    {
        // Labels every failure inside this iteration with the parameter ID.
        SCOPED_TRACE (binding.id);
        auto& control = binding.control (editor);

        // No message loop runs between the write and the check, so the control has to follow the
        // parameter synchronously.
        harness.setParameter (binding.id, binding.fromHost);
        EXPECT_NEAR (controlValue (control), binding.fromHost, 1.0e-4);

        setControlValue (control, binding.fromControl);
        // rawValue gives the parameter's plain value, which is why the table can hold values such
        // as 41.0 for rootNote.
        EXPECT_NEAR (harness.rawValue (binding.id), binding.fromControl, 1.0e-4);
    }
}

// Each listed button is clicked twice, and its toggle state and its parameter must go from 0 to 1
// and back to 0.
TEST (EditorControls, footswitchesAndModeButtonsToggleOnEachClick)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    // Holds the button by reference, because the buttons are members of this harness's editor.
    struct Toggle { const char* id; juce::Button& button; };
    const Toggle toggles[] = {
        { "recTrigger", editor.recButton }, { "reverse", editor.reverseButton },
        { "phraseEngage", editor.phraseButton }, { "engage", editor.freezeButton },
        { "midiMode", editor.midiModeButton }, { "latch", editor.latchButton },
        { "effectAdsr", editor.effectAdsrButton },
    };

    for (const auto& toggle : toggles)
    {
        SCOPED_TRACE (toggle.id);
        EditorHarness::click (toggle.button);
        // The first click has to turn the button on, so each of these parameters must start at 0
        // in a fresh harness.
        EXPECT_TRUE (toggle.button.getToggleState());
        EXPECT_EQ (harness.rawValue (toggle.id), 1.0f);

        EditorHarness::click (toggle.button);
        EXPECT_FALSE (toggle.button.getToggleState());
        EXPECT_EQ (harness.rawValue (toggle.id), 0.0f);
    }
}

TEST (EditorControls, slidersMoveInTheirOwnSteps)
{
    // A slider's expected minimum, maximum and step, plus a value written to it and the value it
    // must hold after clamping and snapping.
    struct Range
    {
        const char* name;
        ControlOf control;
        double minimum, maximum, interval;
        double written, readBack;
    };

    // Worked cases: pitch 3.456 on a 0.1 step reads 3.5, and -20 clamps to -12; recLength 2.6
    // rounds to 3 and 0 clamps to 1; attack 0.0104 is (0.0104 - 0.001) / 0.001 = 9.4 steps above
    // the minimum, so it rounds to 9 steps, which is 0.010.
    const Range ranges[] = {
        { "pitch",     CONTROL (pitchKnob),       -12.0, 12.0,  0.1,   3.456,  3.5 },
        { "pitch",     CONTROL (pitchKnob),       -12.0, 12.0,  0.1,   -20.0,  -12.0 },
        { "recLength", CONTROL (recLengthSlider), 1.0,   5.0,   1.0,   2.6,    3.0 },
        { "recLength", CONTROL (recLengthSlider), 1.0,   5.0,   1.0,   0.0,    1.0 },
        { "rootNote",  CONTROL (rootNoteSlider),  0.0,   127.0, 1.0,   60.4,   60.0 },
        { "rootNote",  CONTROL (rootNoteSlider),  0.0,   127.0, 1.0,   200.0,  127.0 },
        { "attack",    CONTROL (attackKnob),      0.001, 5.0,   0.001, 0.0104, 0.010 },
        { "decay",     CONTROL (decayKnob),       0.001, 5.0,   0.001, 4.9996, 5.0 },
        { "sustain",   CONTROL (sustainKnob),     0.0,   1.0,   0.01,  0.333,  0.33 },
        { "release",   CONTROL (releaseKnob),     0.001, 10.0,  0.001, 7.0006, 7.001 },
        // The others keep the parameter's own range from their attachment.
        { "morph",     CONTROL (morphSlider),     0.0,   1.0,   0.01,  0.123,  0.12 },
        { "grain",     CONTROL (grainKnob),       0.0,   1.0,   0.01,  0.456,  0.46 },
    };

    // All rows share one editor, so two rows may name the same slider and each sets its own value.
    EditorHarness harness;

    for (const auto& range : ranges)
    {
        SCOPED_TRACE (range.name);
        auto& slider = sliderOf (*harness.editor, range.control);

        // The range and step are checked before the write, because the read-back value depends on
        // them.
        EXPECT_NEAR (slider.getMinimum(), range.minimum, 1.0e-6);
        EXPECT_NEAR (slider.getMaximum(), range.maximum, 1.0e-6);
        EXPECT_NEAR (slider.getInterval(), range.interval, 1.0e-6);

        slider.setValue (range.written, juce::sendNotificationSync);
        // The tolerance of 1e-6 is tight enough that an unsnapped value such as 3.456 fails
        // against 3.5.
        EXPECT_NEAR (slider.getValue(), range.readBack, 1.0e-6);
    }
}

TEST (EditorControls, slidersHaveTheirStyleLookAndNoTextBox)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    // Rows compare look-and-feel objects by address against this pointer.
    auto* custom = editor.customLookAndFeel.get();
    ASSERT_NE (custom, nullptr);

    // repaintsEditor stands for whether the slider has an onValueChange handler.
    struct Expected { const char* name; juce::Slider& slider; juce::Slider::SliderStyle style; bool customLook; bool repaintsEditor; };
    const Expected sliders[] = {
        { "morph",     editor.morphSlider,     juce::Slider::LinearHorizontal,   true,  true },
        { "drywet",    editor.drywetSlider,    juce::Slider::LinearHorizontal,   true,  true },
        { "grain",     editor.grainKnob,       juce::Slider::RotaryVerticalDrag, true,  false },
        { "scatter",   editor.scatterKnob,     juce::Slider::RotaryVerticalDrag, true,  false },
        { "formant",   editor.formantKnob,     juce::Slider::RotaryVerticalDrag, true,  false },
        { "pitch",     editor.pitchKnob,       juce::Slider::RotaryVerticalDrag, true,  false },
        { "rootNote",  editor.rootNoteSlider,  juce::Slider::LinearHorizontal,   false, false },
        { "attack",    editor.attackKnob,      juce::Slider::RotaryVerticalDrag, true,  false },
        { "decay",     editor.decayKnob,       juce::Slider::RotaryVerticalDrag, true,  false },
        { "sustain",   editor.sustainKnob,     juce::Slider::RotaryVerticalDrag, true,  false },
        { "release",   editor.releaseKnob,     juce::Slider::RotaryVerticalDrag, true,  false },
        { "recLength", editor.recLengthSlider, juce::Slider::LinearHorizontal,   false, false },
    };

    for (const auto& expected : sliders)
    {
        SCOPED_TRACE (expected.name);
        EXPECT_EQ (expected.slider.getSliderStyle(), expected.style);
        EXPECT_EQ (expected.slider.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (expected.slider.getTextBoxWidth(), 0);
        EXPECT_EQ (expected.slider.getTextBoxHeight(), 0);
        // The text box stays editable in name even though no text box is shown.
        EXPECT_TRUE (expected.slider.isTextBoxEditable());
        EXPECT_EQ (&expected.slider.getLookAndFeel() == custom, expected.customLook);
        // Only the morph and drywet sliders carry an onValueChange handler, which fits the repaint
        // test further down where these two repaint the whole editor.
        EXPECT_EQ (expected.slider.onValueChange != nullptr, expected.repaintsEditor);
    }

    // rootNote and recLength don't use the custom look, so their colours are set on the sliders
    // themselves and are compared as exact ARGB values.
    EXPECT_EQ (editor.rootNoteSlider.findColour (juce::Slider::trackColourId), juce::Colour (0xff0a2a2a));
    EXPECT_EQ (editor.rootNoteSlider.findColour (juce::Slider::thumbColourId), juce::Colour (0xff44ffff));
    EXPECT_EQ (editor.rootNoteSlider.findColour (juce::Slider::backgroundColourId), juce::Colour (0xff080808));
    EXPECT_EQ (editor.recLengthSlider.findColour (juce::Slider::trackColourId), juce::Colour (0xff0a2a0a));
    EXPECT_EQ (editor.recLengthSlider.findColour (juce::Slider::thumbColourId), juce::Colour (0xff44ff44));
    EXPECT_EQ (editor.recLengthSlider.findColour (juce::Slider::backgroundColourId), juce::Colour (0xff080808));
}

TEST (EditorControls, textButtonsCarryTheirTextsColoursAndToggling)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    // Sentinel meaning the button must have no colour of its own for that colour ID, checked
    // through isColourSpecified instead of findColour.
    constexpr juce::uint32 unset = 0;
    struct Expected
    {
        juce::TextButton& button;
        const char* text;
        bool toggles;
        juce::uint32 colour, onColour, textOff, textOn;
    };

    const Expected buttons[] = {
        { editor.previousPresetButton, "<",      false, 0xff0a1a0a, 0xff1a5a1a, 0xff44ff44, 0xff44ff44 },
        { editor.nextPresetButton,     ">",      false, 0xff0a1a0a, 0xff1a5a1a, 0xff44ff44, 0xff44ff44 },
        { editor.savePresetButton,     "SAVE",   false, 0xff0a1a0a, 0xff1a5a1a, 0xff44ff44, 0xff44ff44 },
        { editor.inspectorButton,      "i",      false, 0xff111111, unset,      0xff2a2a2a, unset },
        { editor.midiModeButton,       "EFFECT", true,  0xff0a1a0a, 0xff0a2a2a, 0xff44ff44, 0xff44ffff },
        { editor.latchButton,          "LATCH",  true,  0xff0a1a0a, 0xff0a2a2a, 0xff444444, 0xff44ffff },
        { editor.slotButtonA,          "A",      false, 0xff0a1a0a, 0xff1a5a1a, 0xff444444, 0xff44ff44 },
        { editor.slotButtonB,          "B",      false, 0xff0a1a0a, 0xff1a5a1a, 0xff444444, 0xff44ff44 },
        { editor.slotButtonC,          "C",      false, 0xff0a1a0a, 0xff1a5a1a, 0xff444444, 0xff44ff44 },
        { editor.exportButton,         "EXP",    false, 0xff0a0a1a, 0xff1a1a5a, 0xff4466ff, 0xff88aaff },
        { editor.importButton,         "IMP",    false, 0xff0a0a1a, 0xff1a1a5a, 0xff4466ff, 0xff88aaff },
        { editor.effectAdsrButton,     "ADSR",   true,  0xff0a1a0a, 0xff1a5a1a, 0xff444444, 0xff44ff44 },
    };

    for (const auto& expected : buttons)
    {
        auto& button = expected.button;
        SCOPED_TRACE (expected.text);
        EXPECT_EQ (button.getButtonText(), expected.text);
        // The component name must equal the button text; the inspector rows later list controls by
        // this name.
        EXPECT_EQ (button.getName(), expected.text);
        EXPECT_EQ (button.getClickingTogglesState(), expected.toggles);

        // Streams the colour ID in hex on failure, so the failure message shows which of the four
        // colour IDs broke.
        const auto check = [&button] (int id, juce::uint32 colour)
        {
            if (colour == unset)
                EXPECT_FALSE (button.isColourSpecified (id)) << std::hex << id;
            else
                EXPECT_EQ (button.findColour (id), juce::Colour (colour)) << std::hex << id;
        };

        check (juce::TextButton::buttonColourId, expected.colour);
        check (juce::TextButton::buttonOnColourId, expected.onColour);
        check (juce::TextButton::textColourOffId, expected.textOff);
        check (juce::TextButton::textColourOnId, expected.textOn);
    }

    // The four footswitches are plain Buttons, so only their toggling and their names are checked
    // here.
    for (auto* footswitch : { &editor.recButton, &editor.reverseButton, &editor.phraseButton, &editor.freezeButton })
        EXPECT_TRUE (footswitch->getClickingTogglesState()) << footswitch->getName();

    EXPECT_EQ (editor.recButton.getName(), "REC");
    EXPECT_EQ (editor.reverseButton.getName(), "REVERSE");
    EXPECT_EQ (editor.phraseButton.getName(), "PHRASE");
    EXPECT_EQ (editor.freezeButton.getName(), "FREEZE");
}

TEST (EditorControls, childrenStackInTheOrderTheyAreAddedAndAllStartVisible)
{
    EditorHarness harness;
    auto& e = *harness.editor;

    // Child index is the order of addChildComponent calls; a reordered add changes z-order and
    // makes this fail.
    const juce::Component* expected[] = {
        &e.previousPresetButton, &e.nextPresetButton, &e.savePresetButton,
        &e.morphSlider, &e.drywetSlider,
        &e.grainKnob, &e.scatterKnob, &e.formantKnob, &e.pitchKnob,
        &e.recButton, &e.reverseButton, &e.phraseButton, &e.freezeButton,
        &e.inspectorButton, &e.midiModeButton, &e.rootNoteSlider, &e.latchButton,
        &e.slotButtonA, &e.slotButtonB, &e.slotButtonC, &e.exportButton, &e.importButton,
        &e.effectAdsrButton, &e.recLengthSlider,
        &e.attackKnob, &e.decayKnob, &e.sustainKnob, &e.releaseKnob,
    };

    // The framework's resizer corner joins them, always on top.
    ASSERT_GE (e.getNumChildComponents(), (int) std::size (expected));

    // Only the listed children are walked, so any extra child at the end is not checked.
    for (int i = 0; i < (int) std::size (expected); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (e.getChildComponent (i), expected[i]);
        EXPECT_TRUE (expected[i]->isVisible());
    }

    // slotButtons maps slot numbers 0 to 2 onto buttons A to C, which the slot test relies on.
    EXPECT_EQ (e.slotButtons[0], &e.slotButtonA);
    EXPECT_EQ (e.slotButtons[1], &e.slotButtonB);
    EXPECT_EQ (e.slotButtons[2], &e.slotButtonC);
    // The editor has to share the processor's preset manager and not own a copy.
    EXPECT_EQ (e.presetManager, &harness.processor.presetManager);
}

TEST (EditorControls, theEditorTicksEvery66Milliseconds)
{
    EditorHarness harness;
    // The timer has to be running already when the harness finishes building the editor, with no
    // extra start call.
    EXPECT_TRUE (harness.editor->isTimerRunning());
    EXPECT_EQ (harness.editor->getTimerInterval(), 66);
}

TEST (EditorControls, aDeletedEditorStopsListeningToTheParameterTree)
{
    // The processor owns the parameter tree and outlives the editor in this test.
    PluginProcessor processor;

    // The editor lives in storage of our own, so that once it is gone a probe listener can take
    // the place its listener part had: a tree that still held the editor would call the probe.
    alignas (PluginEditor) unsigned char storage[sizeof (PluginEditor)];
    // Placement new, so the memory stays in place after the editor's destructor runs.
    auto* editor = new (storage) PluginEditor (processor);
    // The static_cast moves the pointer to the ValueTree::Listener base inside the editor, and its
    // byte offset in storage is kept for the probe.
    auto* listenerPart = static_cast<juce::ValueTree::Listener*> (editor);
    const auto listenerOffset = (size_t) (reinterpret_cast<unsigned char*> (listenerPart) - storage);

    // Writes into the tree's first child; the mark turning on shows the editor's listener is
    // registered.
    processor.apvts.state.getChild (0).setProperty ("value", 0.41f, nullptr);
    ASSERT_TRUE (editor->presetModified) << "the editor listens while it exists";

    // An explicit destructor call ends the editor's life but leaves storage in place for the
    // probe.
    editor->~PluginEditor();

    struct Probe : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++calls; }
        int calls = 0;
    };

    // Guards that a Probe placed at the listener's offset still fits inside storage.
    ASSERT_LE (listenerOffset + sizeof (Probe), sizeof (storage));
    // The probe's Listener sits at exactly the address the editor's listener had, so a pointer the
    // tree still held would now lead into the probe and count a call.
    auto* probe = new (storage + listenerOffset) Probe();

    // Three ways to stir the tree: a direct property write, a parameter change that notifies the
    // host, and copyState, which flushes parameter values into the tree.
    processor.apvts.state.getChild (0).setProperty ("value", 0.42f, nullptr);
    processor.apvts.getParameter ("morph")->setValueNotifyingHost (0.1f);
    processor.apvts.copyState();
    EXPECT_EQ (probe->calls, 0);

    // An object made with placement new needs its destructor called by hand.
    probe->~Probe();
}

TEST (EditorControls, aFreshEditorStartsWithEmptyDisplayCopies)
{
    EditorHarness harness;
    const auto& e = *harness.editor;

    // Every display copy must start out empty or invalid before any audio has run.
    EXPECT_EQ (e.donorFill, 0.0f);
    EXPECT_FALSE (e.spectrumSnapshot.valid);
    EXPECT_FALSE (e.detectedPitch.valid);
    EXPECT_EQ (e.detectedPitch.midiNote, -1);
    EXPECT_EQ (e.detectedPitch.frequencyHz, 0.0f);
    EXPECT_EQ (e.detectedPitch.cents, 0.0f);
    EXPECT_FALSE (e.waveformSnapshot.valid);
    EXPECT_EQ (e.waveformSnapshot.playPositionNormalised, 0.0f);

    // ASSERT inside the loop stops at the first nonzero entry and streams its index; the loops
    // cover 256 spectrum bins and 512 waveform peaks.
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE (e.spectrumSnapshot.inputLevels[i] == 0.0f && e.spectrumSnapshot.donorLevels[i] == 0.0f) << i;
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (e.waveformSnapshot.peaks[i], 0.0f) << i;
}

TEST (EditorControls, theEmbeddedLogoIsA939ByteDrawingOfFourElements)
{
    int size = 0;
    // getNamedResource fills size with the resource's byte count and returns null for an unknown
    // name.
    const auto* data = VeltramorResources::getNamedResource ("veltramor_logo_svg", size);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (size, 939);

    // Decodes exactly size bytes as UTF-8 before parsing; a null result means the text is not
    // well-formed XML.
    const auto svg = juce::XmlDocument::parse (juce::String::fromUTF8 (data, size));
    ASSERT_NE (svg, nullptr);
    EXPECT_EQ (svg->getTagName(), "svg");
    EXPECT_EQ (svg->getStringAttribute ("xmlns"), "http://www.w3.org/2000/svg");
    EXPECT_EQ (svg->getStringAttribute ("width"), "400");
    EXPECT_EQ (svg->getStringAttribute ("height"), "80");
    EXPECT_EQ (svg->getStringAttribute ("viewBox"), "0 0 400 80");

    juce::StringArray elements;
    // The child iterator also yields text elements, whose tag name is empty; those are skipped so
    // that only drawing elements are counted.
    for (auto* element : svg->getChildIterator())
        if (element->getTagName() != juce::String())
            elements.add (element->getTagName() + ":" + element->getAllSubText().trim());

    // Each element is written as tag:trimmed text and joined with "|", so order, kind and text are
    // all checked in one comparison.
    EXPECT_EQ (elements.joinIntoString ("|"), "rect:|text:VELTRAMOR|rect:|text:SPECTRAL MORPH WORKSTATION");

    // getChildByName returns the first text element, which is the large word mark.
    const auto* wordMark = svg->getChildByName ("text");
    ASSERT_NE (wordMark, nullptr);
    EXPECT_EQ (wordMark->getStringAttribute ("font-family"), "'Courier New', 'Lucida Console', monospace");
    EXPECT_EQ (wordMark->getStringAttribute ("font-size"), "46");
    EXPECT_EQ (wordMark->getStringAttribute ("font-weight"), "bold");
    EXPECT_EQ (wordMark->getStringAttribute ("fill"), "#ffffff");
}

TEST (EditorControls, theLogoIsParsedFromTheEmbeddedDrawing)
{
    EditorHarness harness;
    // The editor builds its logo from the embedded drawing at construction.
    ASSERT_NE (harness.editor->logo, nullptr);

    // 400 x 80 with the accent bar at the left edge and the subtitle reaching y 76.
    const auto bounds = harness.editor->logo->getDrawableBounds();
    EXPECT_NEAR (bounds.getX(), 0.0f, 0.5f);
    // A width over 300 shows the drawing's text was laid out, not just its rectangles.
    EXPECT_GT (bounds.getWidth(), 300.0f);
    EXPECT_LE (bounds.getRight(), 400.5f);
    EXPECT_LE (bounds.getBottom(), 80.5f);
}

//==============================================================================
TEST (EditorSlots, eachSlotButtonRequestsItsSlotAndTheLatestRequestWins)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    // Slot buttons A, B and C request slots 0, 1 and 2; requestedSlot is atomic, so it is read
    // with load().
    EditorHarness::click (editor.slotButtonB);
    EXPECT_EQ (harness.processor.requestedSlot.load(), 1);

    EditorHarness::click (editor.slotButtonC);
    EXPECT_EQ (harness.processor.requestedSlot.load(), 2);

    EditorHarness::click (editor.slotButtonA);
    EXPECT_EQ (harness.processor.requestedSlot.load(), 0);

    // Asking again for the slot already asked for changes nothing.
    EditorHarness::click (editor.slotButtonA);
    EXPECT_EQ (harness.processor.requestedSlot.load(), 0);
}

//==============================================================================
TEST (EditorPresets, anyWriteIntoTheParameterTreeMarksThePresetModified)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    // Taken before the check, so the starting values flushed into the tree leave the mark clear.
    harness.processor.apvts.copyState();   // flushes parameter values into the tree
    EXPECT_FALSE (editor.presetModified);

    // A control, a host, then a write straight into the tree.
    editor.morphSlider.setValue (0.9, juce::sendNotificationSync);
    // The slider's write reaches the tree only on this flush, and the flush is what sets the mark.
    harness.processor.apvts.copyState();
    EXPECT_TRUE (editor.presetModified);

    // The mark is cleared by hand so each case shows its own effect.
    editor.presetModified = false;
    harness.setParameter ("engage", 1.0f);
    harness.processor.apvts.copyState();
    EXPECT_TRUE (editor.presetModified);

    editor.presetModified = false;
    // A direct tree write marks the preset without any flush.
    harness.processor.apvts.state.getChild (0).setProperty ("value", 0.3f, nullptr);
    EXPECT_TRUE (editor.presetModified);
}

TEST (EditorPresets, presetButtonsClearTheModifiedMark)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    for (auto* button : { &editor.previousPresetButton, &editor.nextPresetButton })
    {
        SCOPED_TRACE (button->getButtonText());
        // Set before each click, so each arrow has to clear the mark on its own.
        editor.presetModified = true;
        EditorHarness::click (*button);
        EXPECT_FALSE (editor.presetModified);
    }
}

TEST (EditorPresets, thePresetBandRepaintsOnlyWhenTheMarkOrTheNameChanges)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    // Returns true only when the mark differs from the last one painted: nothing has changed since
    // construction, so false here.
    EXPECT_FALSE (editor.repaintPresetBandIfChanged());

    editor.presetModified = true;
    // A changed mark repaints once; the next call sees no change and returns false.
    EXPECT_TRUE (editor.repaintPresetBandIfChanged());
    EXPECT_FALSE (editor.repaintPresetBandIfChanged());

    editor.presetModified = false;
    EXPECT_TRUE (editor.repaintPresetBandIfChanged());

    // The band is the strip under the header: (0, 68, 540, 36) at the default size.
    EXPECT_EQ (editor.getPresetBandArea(), juce::Rectangle<int> (0, 68, 540, 36));
}

TEST (EditorPresetsThreading, aStateRestoreOnAHostThreadMarksThePresetModified)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    // copyState returns a separate tree, so editing it leaves the live tree and the mark
    // untouched.
    auto state = harness.processor.apvts.copyState();
    state.getChild (0).setProperty ("value", 0.1f, nullptr);
    ASSERT_FALSE (editor.presetModified);

    // The message thread is parked in join() while the host thread restores.
    std::thread host ([&] { harness.processor.apvts.replaceState (state); });
    host.join();

    // The restore ran on another thread and had finished by join(), yet the mark has to be set
    // without running the message loop.
    EXPECT_TRUE (editor.presetModified);
    // The band check must then see the new mark and ask for a repaint.
    EXPECT_TRUE (editor.repaintPresetBandIfChanged());
}

//==============================================================================
TEST (EditorInspector, theInfoButtonOpensOneWindowThatClosingDestroys)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    ASSERT_EQ (editor.inspector, nullptr);

    // The first click creates the window and the editor keeps it in inspector.
    EditorHarness::click (editor.inspectorButton);
    ASSERT_NE (editor.inspector, nullptr);
    auto* first = editor.inspector.get();
    EXPECT_TRUE (first->isVisible());

    // A second click while the window is open keeps the same window and creates no other.
    EditorHarness::click (editor.inspectorButton);
    EXPECT_EQ (editor.inspector.get(), first);

    // Closing destroys the window, and the editor's inspector pointer becomes null.
    first->closeButtonPressed();
    EXPECT_EQ (editor.inspector, nullptr);

    EditorHarness::click (editor.inspectorButton);
    ASSERT_NE (editor.inspector, nullptr);
    EXPECT_TRUE (editor.inspector->isVisible());
}

TEST (EditorInspector, deletingTheEditorClosesAnOpenInspector)
{
    EditorHarness harness;
    EditorHarness::click (harness.editor->inspectorButton);
    ASSERT_NE (harness.editor->inspector, nullptr);

    // A SafePointer becomes null when its component is deleted, so it shows whether the window
    // outlived the editor.
    juce::Component::SafePointer<juce::Component> window (harness.editor->inspector.get());
    harness.editor.reset();
    EXPECT_EQ (window.getComponent(), nullptr);
}

TEST (EditorInspector, theWindowListsTheEditorsChildrenWithBoundsAndVisibility)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    // Hidden before the window is built, so its row must read hidden.
    editor.latchButton.setVisible (false);

    // Built directly, without the button, to read describeChildren.
    InspectorWindow window (editor);
    const auto rows = window.describeChildren();

    // One row per child, in child order: name, [type], (x, y, width, height), then visible or
    // hidden, separated by two spaces.
    ASSERT_EQ (rows.size(), editor.getNumChildComponents());
    EXPECT_EQ (rows[0], "<  [TextButton]  (20, 73, 28, 26)  visible");
    EXPECT_EQ (rows[9], "REC  [Button]  (73, 397, 70, 70)  visible");
    // Row 16 is the latch button, in line with the child order checked earlier.
    EXPECT_EQ (rows[16], "LATCH  [TextButton]  (58, 550, 56, 22)  hidden");
    // The morph slider's row is matched only from its type onwards, since its name comes from the
    // parameter.
    EXPECT_TRUE (rows[3].contains ("[Slider]  (20, 126, 220, 32)")) << rows[3];
}

namespace
{
    /** The rows the inspector window's own list shows, read from its list box. */
    juce::StringArray shownRows (InspectorWindow& window)
    {
        // Takes the last ListBox among the content's direct children.
        juce::ListBox* list = nullptr;

        if (auto* content = window.getContentComponent())
            for (auto* child : content->getChildren())
                if (auto* box = dynamic_cast<juce::ListBox*> (child))
                    list = box;

        juce::StringArray rows;

        if (list == nullptr || list->getModel() == nullptr)
        {
            ADD_FAILURE() << "the window holds no list";
            return rows;
        }

        auto* model = list->getModel();

        for (int row = 0; row < model->getNumRows(); ++row)
        {
            // Paints each row into a 1000 by 18 area; GlyphRecorder keeps the texts drawn, and
            // these are joined with single spaces.
            const auto snapshot = GlyphRecorder::render (1000, 18, [&] (juce::Graphics& g)
            {
                model->paintListBoxItem (row, g, 1000, 18, false);
            });

            juce::StringArray texts;
            for (const auto& text : snapshot.texts)
                texts.add (text.text);

            rows.add (texts.joinIntoString (" "));
        }

        return rows;
    }

    /** Runs the message loop until the condition holds, for at most a few seconds. */
    bool messageLoopUntil (const std::function<bool()>& condition)
    {
        // At most 100 rounds of 50 ms each, about five seconds, stopping early once the condition
        // holds.
        for (int attempt = 0; attempt < 100 && ! condition(); ++attempt)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        // Tested once more after the last round, so a change delivered in that round still counts.
        return condition();
    }
}

TEST (EditorInspector, anOpenedWindowListsEveryControlByName)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    EditorHarness::click (editor.inspectorButton);
    ASSERT_NE (editor.inspector, nullptr);
    const auto rows = shownRows (*editor.inspector);

    // The list the user sees has one row per child of the editor.
    ASSERT_EQ (rows.size(), editor.getNumChildComponents());

    // Every control carries a name, so no row falls back to "(unnamed)".
    for (const auto& row : rows)
        EXPECT_FALSE (row.contains ("(unnamed)")) << row;

    // The morph slider is listed under its parameter's name, shortened to at most 64 characters.
    const auto morphName = harness.processor.apvts.getParameter ("morph")->getName (64);
    EXPECT_TRUE (rows[3].startsWith (morphName + "  [Slider]")) << rows[3];
    EXPECT_TRUE (rows[9].startsWith ("REC  [Button]")) << rows[9];
}

TEST (EditorInspector, theListFollowsTheEditorWhileTheWindowIsOpenAndAfterReopening)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    EditorHarness::click (editor.inspectorButton);
    ASSERT_NE (editor.inspector, nullptr);

    // A control's row index is its child index.
    const auto latchRow = editor.getIndexOfChildComponent (&editor.latchButton);
    ASSERT_TRUE (shownRows (*editor.inspector)[latchRow].endsWith ("visible"));

    editor.latchButton.setVisible (false);
    // The message loop is run until the row changes, so an update that arrives later from the loop
    // still passes.
    EXPECT_TRUE (messageLoopUntil ([&] { return shownRows (*editor.inspector)[latchRow].endsWith ("hidden"); }))
        << shownRows (*editor.inspector)[latchRow];

    // Closed and opened again: a new window, filled at once.
    editor.inspector->closeButtonPressed();
    ASSERT_EQ (editor.inspector, nullptr);
    EditorHarness::click (editor.inspectorButton);
    ASSERT_NE (editor.inspector, nullptr);
    EXPECT_EQ (shownRows (*editor.inspector).size(), editor.getNumChildComponents());
    // A reopened window shows the current visibility at once, without running the message loop.
    EXPECT_TRUE (shownRows (*editor.inspector)[latchRow].endsWith ("hidden"));
}

//==============================================================================
namespace
{
    // Saves the processor's current state as a user preset named name plus the preset extension,
    // creating the folder first.
    void writeUserPreset (PluginProcessor& processor, const juce::String& name)
    {
        const auto folder = PresetManager::getPresetsFolder();
        ASSERT_TRUE (folder.createDirectory());
        processor.presetManager.savePresetToFile (folder.getChildFile (name + PresetManager::presetExtension));
    }

    // Deletes the user presets folder and everything inside it, leaving only the built-in presets.
    void removeUserPresets()
    {
        PresetManager::getPresetsFolder().deleteRecursively();
    }
}

TEST (EditorPresets, theArrowsWrapAroundTheBuiltInPresets)
{
    removeUserPresets();
    EditorHarness harness;
    auto& editor = *harness.editor;
    auto& manager = harness.processor.presetManager;
    const auto& table = PresetManager::getFactoryPresets();
    // With no user presets there are 12 presets and the first is current.
    ASSERT_EQ (manager.getNumPresets(), 12);
    ASSERT_EQ (manager.getCurrentIndex(), 0);

    // Previous from index 0 wraps to 11; next from 11 wraps to 0; the factory table shares these
    // indices.
    EditorHarness::click (editor.previousPresetButton);
    EXPECT_EQ (manager.getCurrentIndex(), 11);
    EXPECT_EQ (manager.getCurrentPresetName(), table[11].name);

    EditorHarness::click (editor.nextPresetButton);
    EXPECT_EQ (manager.getCurrentIndex(), 0);
    EXPECT_EQ (manager.getCurrentPresetName(), table[0].name);

    EditorHarness::click (editor.nextPresetButton);
    EXPECT_EQ (manager.getCurrentIndex(), 1);
    EXPECT_EQ (manager.getCurrentPresetName(), table[1].name);
}

TEST (EditorPresets, theArrowsStepThroughUserPresetsAndWrapToTheFirstBuiltIn)
{
    removeUserPresets();
    EditorHarness harness;
    writeUserPreset (harness.processor, "Alpha");
    writeUserPreset (harness.processor, "Beta");
    auto& manager = harness.processor.presetManager;
    manager.refreshUserPresets();
    // User presets come after the 12 built-in ones at indices 12 and 13.
    ASSERT_EQ (manager.getNumPresets(), 14);
    auto& editor = *harness.editor;

    // Previous from 0 wraps to the last preset, 13, which holds the second user preset written.
    EditorHarness::click (editor.previousPresetButton);
    EXPECT_EQ (manager.getCurrentIndex(), 13);
    EXPECT_EQ (manager.getCurrentPresetName(), "Beta");

    EditorHarness::click (editor.nextPresetButton);
    EXPECT_EQ (manager.getCurrentIndex(), 0);
    // Removes the files again so later tests see only the built-in presets.
    removeUserPresets();
}

TEST (EditorPresets, aLoadedPresetStaysUnmarkedOnceItsValuesHaveSettled)
{
    removeUserPresets();
    EditorHarness harness;
    auto& editor = *harness.editor;

    // Twelve steps with twelve built-in presets step through each one and wrap back to the first.
    for (int step = 0; step < 12; ++step)
    {
        SCOPED_TRACE (step);
        // Flips morph between 0.1 and 0.9, so every step makes a real change that marks the
        // preset.
        editor.morphSlider.setValue (editor.morphSlider.getValue() > 0.5 ? 0.1 : 0.9, juce::sendNotificationSync);
        harness.processor.apvts.copyState();
        ASSERT_TRUE (editor.presetModified);

        EditorHarness::click (editor.nextPresetButton);
        EXPECT_FALSE (editor.presetModified);

        // The parameter tree takes the loaded values back from the parameters.
        harness.processor.apvts.copyState();
        // Flushing the loaded values into the tree must not mark the preset again.
        EXPECT_FALSE (editor.presetModified);
    }
}

TEST (EditorRepaints, theLongSlidersAndThePresetArrowsRepaintTheWholeEditor)
{
    removeUserPresets();
    // 540 by 600, the size the repaint areas are compared against.
    EditorHarness harness (540, 600);
    auto& editor = *harness.editor;
    auto& recorder = RepaintRecorder::installOn (editor);

    editor.morphSlider.setValue (0.9, juce::sendNotificationSync);
    // At least one whole-editor repaint is required; extra repaints are allowed.
    EXPECT_GE (recorder.wholeRepaints, 1);

    recorder.clear();
    editor.drywetSlider.setValue (0.1, juce::sendNotificationSync);
    EXPECT_GE (recorder.wholeRepaints, 1);

    // The knobs repaint only themselves.
    recorder.clear();
    editor.grainKnob.setValue (0.7, juce::sendNotificationSync);
    editor.pitchKnob.setValue (5.0, juce::sendNotificationSync);
    // Knob changes must cause no whole-editor repaint at all.
    EXPECT_EQ (recorder.wholeRepaints, 0);

    for (auto* arrow : { &editor.previousPresetButton, &editor.nextPresetButton })
    {
        recorder.clear();
        EditorHarness::click (*arrow);
        EXPECT_GE (recorder.wholeRepaints, 1) << arrow->getButtonText();
    }

    // Clears the editor's cached component image before the harness destroys the editor; the other
    // recorder test ends the same way.
    editor.setCachedComponentImage (nullptr);
}

TEST (EditorRepaints, theModifiedMarkRepaintsThePresetBandWhenItAppears)
{
    EditorHarness harness (540, 600);
    auto& editor = *harness.editor;
    auto& recorder = RepaintRecorder::installOn (editor);
    const auto band = editor.getPresetBandArea();

    const auto bandRepainted = [&]
    {
        // Looks for a repaint of exactly the band's rectangle among the recorded areas.
        return std::find (recorder.areas.begin(), recorder.areas.end(), band) != recorder.areas.end();
    };

    harness.setParameter ("scatter", 0.9f);
    harness.processor.apvts.copyState();
    ASSERT_TRUE (editor.presetModified);
    // The first write that sets the mark must repaint the band.
    EXPECT_TRUE (bandRepainted());

    // Further writes leave the mark as it is and ask for nothing more.
    recorder.clear();
    harness.setParameter ("scatter", 0.1f);
    harness.processor.apvts.copyState();
    // Once the mark is already set, another write must not repaint the band again.
    EXPECT_FALSE (bandRepainted());

    editor.setCachedComponentImage (nullptr);
}
