/*
 * Builds the plugin's editor: sliders, knobs, footswitches and text buttons, most tied to
 * processor parameters through attachments and all placed by EditorLayout. The constructor styles
 * and wires each control, names the sliders after their parameters, loads the logo, listens to the
 * parameter state tree and restores the stored window size. resized writes the new size back to
 * the processor, recomputes the layout and applies it to every control. Changes to the state tree
 * mark the preset as modified, and repaintPresetBandIfChanged repaints just the preset band when
 * the shown name or modified flag has moved.
 */
#include "editor/PluginEditor.h"

#include "presets/PresetManager.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

#include <VeltramorResources.h>

#include <optional>

namespace
{
    // The editor timer's period, a little over 15 ticks a second. It is started in the constructor
    // and stopped in the destructor.
    constexpr int timerIntervalMs = 66;

    // The off colours are always set, the on colours only when given, so an empty optional leaves
    // that on colour as it was.
    void setTextButtonColours (juce::TextButton& button, juce::uint32 buttonColour,
                               std::optional<juce::uint32> buttonOnColour,
                               juce::uint32 textOffColour,
                               std::optional<juce::uint32> textOnColour)
    {
        button.setColour (juce::TextButton::buttonColourId, juce::Colour (buttonColour));
        if (buttonOnColour)
            button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (*buttonOnColour));
        button.setColour (juce::TextButton::textColourOffId, juce::Colour (textOffColour));
        if (textOnColour)
            button.setColour (juce::TextButton::textColourOnId, juce::Colour (*textOnColour));
    }

    void setSliderColours (juce::Slider& slider, juce::uint32 track, juce::uint32 thumb, juce::uint32 background)
    {
        slider.setColour (juce::Slider::trackColourId, juce::Colour (track));
        slider.setColour (juce::Slider::thumbColourId, juce::Colour (thumb));
        slider.setColour (juce::Slider::backgroundColourId, juce::Colour (background));
    }

    void hideTextBox (juce::Slider& slider)
    {
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    }

    std::unique_ptr<juce::Drawable> parseLogo()
    {
        int size = 0;
        const auto* data = VeltramorResources::getNamedResource ("veltramor_logo_svg", size);
        // A missing resource gives an empty text. If the text does not parse as XML, no drawable
        // is made and an empty pointer is returned.
        const auto text = data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();

        if (auto svg = juce::XmlDocument::parse (text))
            return juce::Drawable::createFromSVG (*svg);

        return {};
    }
}

// Each attachment binds one control to the parameter with the given id in the processor's state,
// so moving the control sets the parameter and a parameter change moves the control.
PluginEditor::PluginEditor (PluginProcessor& p)
    : juce::AudioProcessorEditor (p),
      pluginProcessor (p),
      customLookAndFeel (std::make_unique<VeltramorLookAndFeel>()),
      morphSlider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox),
      drywetSlider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox),
      grainKnob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      scatterKnob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      formantKnob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      pitchKnob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      recButton ("REC"),
      reverseButton ("REVERSE"),
      phraseButton ("PHRASE"),
      freezeButton ("FREEZE"),
      morphAttachment (p.apvts, ParameterIds::morph, morphSlider),
      drywetAttachment (p.apvts, ParameterIds::drywet, drywetSlider),
      grainAttachment (p.apvts, ParameterIds::grain, grainKnob),
      scatterAttachment (p.apvts, ParameterIds::scatter, scatterKnob),
      formantAttachment (p.apvts, ParameterIds::formant, formantKnob),
      pitchAttachment (p.apvts, ParameterIds::pitch, pitchKnob),
      recTriggerAttachment (p.apvts, ParameterIds::recTrigger, recButton),
      engageAttachment (p.apvts, ParameterIds::engage, freezeButton),
      reverseAttachment (p.apvts, ParameterIds::reverse, reverseButton),
      phraseEngageAttachment (p.apvts, ParameterIds::phraseEngage, phraseButton),
      midiModeButton ("EFFECT"),
      rootNoteSlider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox),
      midiModeAttachment (p.apvts, ParameterIds::midiMode, midiModeButton),
      rootNoteAttachment (p.apvts, ParameterIds::rootNote, rootNoteSlider),
      attackKnob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      decayKnob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      sustainKnob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      releaseKnob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      adsrAttackAttachment (p.apvts, ParameterIds::adsrAttack, attackKnob),
      adsrDecayAttachment (p.apvts, ParameterIds::adsrDecay, decayKnob),
      adsrSustainAttachment (p.apvts, ParameterIds::adsrSustain, sustainKnob),
      adsrReleaseAttachment (p.apvts, ParameterIds::adsrRelease, releaseKnob),
      recLengthSlider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox),
      recLengthAttachment (p.apvts, ParameterIds::recLength, recLengthSlider),
      effectAdsrButton ("ADSR"),
      effectAdsrAttachment (p.apvts, ParameterIds::effectAdsr, effectAdsrButton),
      latchButton ("LATCH"),
      latchAttachment (p.apvts, ParameterIds::latch, latchButton),
      slotButtonA ("A"),
      slotButtonB ("B"),
      slotButtonC ("C"),
      slotButtons { &slotButtonA, &slotButtonB, &slotButtonC },
      exportButton ("EXP"),
      importButton ("IMP"),
      presetManager (&p.presetManager),
      previousPresetButton ("<"),
      nextPresetButton (">"),
      savePresetButton ("SAVE"),
      inspectorButton ("i")
{
    for (auto* button : { &previousPresetButton, &nextPresetButton, &savePresetButton })
    {
        setTextButtonColours (*button, 0xff0a1a0a, 0xff1a5a1a, 0xff44ff44, 0xff44ff44);
        addAndMakeVisible (*button);
    }

    // The flag is cleared after the step, so any state-change callback the step triggers does not
    // leave the new preset marked modified. The whole editor is then repainted, not just the band.
    previousPresetButton.onClick = [this]
    {
        presetManager->previousPreset();
        presetModified = false;
        repaint();
    };

    nextPresetButton.onClick = [this]
    {
        presetManager->nextPreset();
        presetModified = false;
        repaint();
    };

    savePresetButton.onClick = [this]
    {
        // The flag is cleared after the prompt returns. The band repaints only if the name or the
        // flag differs from what was last shown.
        presetManager->promptSavePreset (this);
        presetModified = false;
        repaintPresetBandIfChanged();
    };

    for (auto* slider : { &morphSlider, &drywetSlider })
    {
        slider->setLookAndFeel (customLookAndFeel.get());
        hideTextBox (*slider);
        // Every value change repaints the whole editor.
        slider->onValueChange = [this] { repaint(); };
        addAndMakeVisible (*slider);
    }

    for (auto* knob : { &grainKnob, &scatterKnob, &formantKnob, &pitchKnob })
    {
        knob->setLookAndFeel (customLookAndFeel.get());
        hideTextBox (*knob);
        addAndMakeVisible (*knob);
    }

    pitchKnob.setRange (-12.0, 12.0, 0.1);

    for (auto* footswitch : { &recButton, &reverseButton, &phraseButton, &freezeButton })
        addAndMakeVisible (*footswitch);

    setTextButtonColours (inspectorButton, 0xff111111, {}, 0xff2a2a2a, {});
    inspectorButton.onClick = [this]
    {
        // The window is made on the first click and reused. Its close callback destroys it, so the
        // click after a close makes a fresh one.
        if (inspector == nullptr)
        {
            inspector = std::make_unique<InspectorWindow> (*this);
            // Resetting inside onClose is allowed because closeButtonPressed calls a copy of the
            // callback and does nothing after it.
            inspector->onClose = [this] { inspector.reset(); };
        }

        inspector->setVisible (true);
    };
    addAndMakeVisible (inspectorButton);

    midiModeButton.setClickingTogglesState (true);
    setTextButtonColours (midiModeButton, 0xff0a1a0a, 0xff0a2a2a, 0xff44ff44, 0xff44ffff);
    addAndMakeVisible (midiModeButton);

    rootNoteSlider.setRange (0.0, 127.0, 1.0);
    rootNoteSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    hideTextBox (rootNoteSlider);
    setSliderColours (rootNoteSlider, 0xff0a2a2a, 0xff44ffff, 0xff080808);
    addAndMakeVisible (rootNoteSlider);

    latchButton.setClickingTogglesState (true);
    setTextButtonColours (latchButton, 0xff0a1a0a, 0xff0a2a2a, 0xff444444, 0xff44ffff);
    addAndMakeVisible (latchButton);

    for (int slot = 0; slot < (int) slotButtons.size(); ++slot)
    {
        // slot is captured by value, so the buttons request indices 0, 1 and 2 for A, B and C.
        auto& button = *slotButtons[(size_t) slot];
        setTextButtonColours (button, 0xff0a1a0a, 0xff1a5a1a, 0xff444444, 0xff44ff44);
        // The audio thread applies only the latest request.
        button.onClick = [this, slot] { pluginProcessor.requestedSlot.exchange (slot); };
        addAndMakeVisible (button);
    }

    setTextButtonColours (exportButton, 0xff0a0a1a, 0xff1a1a5a, 0xff4466ff, 0xff88aaff);
    exportButton.onClick = [this] { pluginProcessor.exportActiveDonorSlotToWav(); };
    addAndMakeVisible (exportButton);

    setTextButtonColours (importButton, 0xff0a0a1a, 0xff1a1a5a, 0xff4466ff, 0xff88aaff);
    importButton.onClick = [this] { pluginProcessor.importDonorFromFile(); };
    addAndMakeVisible (importButton);

    effectAdsrButton.setClickingTogglesState (true);
    setTextButtonColours (effectAdsrButton, 0xff0a1a0a, 0xff1a5a1a, 0xff444444, 0xff44ff44);
    addAndMakeVisible (effectAdsrButton);

    recLengthSlider.setRange (1.0, 5.0, 1.0);
    hideTextBox (recLengthSlider);
    setSliderColours (recLengthSlider, 0xff0a2a0a, 0xff44ff44, 0xff080808);
    addAndMakeVisible (recLengthSlider);

    for (auto* knob : { &attackKnob, &decayKnob, &sustainKnob, &releaseKnob })
    {
        knob->setLookAndFeel (customLookAndFeel.get());
        hideTextBox (*knob);
        addAndMakeVisible (*knob);
    }

    attackKnob.setRange (0.001, 5.0, 0.001);
    decayKnob.setRange (0.001, 5.0, 0.001);
    sustainKnob.setRange (0.0, 1.0, 0.01);
    releaseKnob.setRange (0.001, 10.0, 0.001);

    // The sliders go by their parameters' names, so that the inspector (and accessibility)
    // can say which control each is; the buttons go by their texts.
    for (auto [slider, parameterId] : { std::pair<juce::Slider*, const char*> { &morphSlider, ParameterIds::morph },
                                        { &drywetSlider, ParameterIds::drywet }, { &grainKnob, ParameterIds::grain },
                                        { &scatterKnob, ParameterIds::scatter }, { &formantKnob, ParameterIds::formant },
                                        { &pitchKnob, ParameterIds::pitch }, { &rootNoteSlider, ParameterIds::rootNote },
                                        { &attackKnob, ParameterIds::adsrAttack }, { &decayKnob, ParameterIds::adsrDecay },
                                        { &sustainKnob, ParameterIds::adsrSustain }, { &releaseKnob, ParameterIds::adsrRelease },
                                        { &recLengthSlider, ParameterIds::recLength } })
        if (auto* parameter = p.apvts.getParameter (parameterId))
            slider->setName (parameter->getName (64));

    // The logo may stay null when the resource is missing or does not parse.
    logo = parseLogo();

    // Seeding the shown name with the current one means the band is repainted only once the name
    // or the modified mark actually changes.
    shownPresetName = presetManager->getCurrentPresetName();

    // Listens for property changes anywhere in the state tree. The destructor removes this first.
    pluginProcessor.apvts.state.addListener (this);
    startTimer (timerIntervalMs);
    setResizable (true, true);

    // The stored size is read before anything resizes the editor, and fitted first: a size from a
    // state block may be absurd or of other proportions than the window keeps.
    const auto [width, height] = EditorLayout::fitToLimits (pluginProcessor.editorWidth.load(),
                                                            pluginProcessor.editorHeight.load());
    // setSize calls resized, which writes this size into the processor. That is why the stored
    // size has to be read beforehand.
    setSize (width, height);
    setResizeLimits (EditorLayout::minimumWidth, EditorLayout::minimumHeight,
                     EditorLayout::maximumWidth, EditorLayout::maximumHeight);
    // The constrainer keeps width = 0.9 × height (540/600) while dragging, so the maximum reached
    // is 900 × 1000 and the minimum 539 × 599.
    getConstrainer()->setFixedAspectRatio (EditorLayout::aspectRatio);
}

PluginEditor::~PluginEditor()
{
    // Stops both callbacks before tearing down. Clearing the look-and-feel on every slider that
    // was given one leaves none still using it when it is destroyed.
    pluginProcessor.apvts.state.removeListener (this);
    stopTimer();

    for (auto* slider : { &morphSlider, &drywetSlider, &grainKnob, &scatterKnob, &formantKnob, &pitchKnob,
                          &attackKnob, &decayKnob, &sustainKnob, &releaseKnob })
        slider->setLookAndFeel (nullptr);
}

//==============================================================================
void PluginEditor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    // Any property change anywhere in the tree counts as modifying the preset, including changes
    // made while a preset is being applied.
    presetModified = true;

    // Off the message thread (a host restoring its state) the timer shows the mark instead.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
        if (messageManager->isThisTheMessageThread())
            repaintPresetBandIfChanged();
}

juce::Rectangle<int> PluginEditor::getPresetBandArea() const
{
    return layout.presetBand;
}

bool PluginEditor::repaintPresetBandIfChanged()
{
    const auto name = presetManager->getCurrentPresetName();
    const bool modified = presetModified;

    // With the same name and flag as last shown, this returns false without repainting. Otherwise
    // the shown values are updated first, so a second call right after returns false. Example: the
    // flag going from false to true repaints the band once.
    if (name == shownPresetName && modified == shownPresetModified)
        return false;

    shownPresetName = name;
    shownPresetModified = modified;
    repaint (getPresetBandArea());
    return true;
}

//==============================================================================
void PluginEditor::resized()
{
    // The processor keeps the size, and the constructor reads it back the next time an editor is
    // made.
    pluginProcessor.editorWidth = getWidth();
    pluginProcessor.editorHeight = getHeight();

    // The layout is kept whole, so getPresetBandArea and the rest of the editor read the same
    // rectangles that placed the controls.
    layout = EditorLayout::forSize (getWidth(), getHeight());

    previousPresetButton.setBounds (layout.previousPresetButton);
    nextPresetButton.setBounds (layout.nextPresetButton);
    savePresetButton.setBounds (layout.savePresetButton);

    morphSlider.setBounds (layout.morphSlider);
    drywetSlider.setBounds (layout.drywetSlider);

    grainKnob.setBounds (layout.grainKnob);
    scatterKnob.setBounds (layout.scatterKnob);
    formantKnob.setBounds (layout.formantKnob);
    pitchKnob.setBounds (layout.pitchKnob);

    // The donor display is not a child control; only its area is kept, for the editor's own
    // drawing.
    donorDisplayArea = layout.donorDisplay;

    // The buttons are held in A, B, C order, matching the indices of layout.slotButtons.
    for (size_t i = 0; i < slotButtons.size(); ++i)
        slotButtons[i]->setBounds (layout.slotButtons[i]);

    importButton.setBounds (layout.importButton);
    exportButton.setBounds (layout.exportButton);

    recButton.setBounds (layout.recButton);
    reverseButton.setBounds (layout.reverseButton);
    phraseButton.setBounds (layout.phraseButton);
    freezeButton.setBounds (layout.freezeButton);

    midiModeButton.setBounds (layout.midiModeButton);
    recLengthSlider.setBounds (layout.recLengthSlider);

    attackKnob.setBounds (layout.attackKnob);
    decayKnob.setBounds (layout.decayKnob);
    sustainKnob.setBounds (layout.sustainKnob);
    releaseKnob.setBounds (layout.releaseKnob);

    latchButton.setBounds (layout.latchButton);
    effectAdsrButton.setBounds (layout.effectAdsrButton);
    rootNoteSlider.setBounds (layout.rootNoteSlider);

    inspectorButton.setBounds (layout.inspectorButton);
}
