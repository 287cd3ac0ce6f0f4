#include "editor/PluginEditor.h"

#include "presets/PresetManager.h"
#include "processor/PluginProcessor.h"

#include <VeltramorResources.h>

#include <optional>

namespace
{
    constexpr int minimumWidth = 420, minimumHeight = 480;
    constexpr int maximumWidth = 900, maximumHeight = 1000;
    constexpr int timerIntervalMs = 66;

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
        const auto text = data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();

        if (auto svg = juce::XmlDocument::parse (text))
            return juce::Drawable::createFromSVG (*svg);

        return {};
    }
}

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
      morphAttachment (p.apvts, "morph", morphSlider),
      drywetAttachment (p.apvts, "drywet", drywetSlider),
      grainAttachment (p.apvts, "grain", grainKnob),
      scatterAttachment (p.apvts, "scatter", scatterKnob),
      formantAttachment (p.apvts, "formant", formantKnob),
      pitchAttachment (p.apvts, "pitch", pitchKnob),
      recTriggerAttachment (p.apvts, "recTrigger", recButton),
      engageAttachment (p.apvts, "engage", freezeButton),
      reverseAttachment (p.apvts, "reverse", reverseButton),
      phraseEngageAttachment (p.apvts, "phraseEngage", phraseButton),
      midiModeButton ("EFFECT"),
      rootNoteSlider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox),
      midiModeAttachment (p.apvts, "midiMode", midiModeButton),
      rootNoteAttachment (p.apvts, "rootNote", rootNoteSlider),
      attackKnob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      decayKnob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      sustainKnob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      releaseKnob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      adsrAttackAttachment (p.apvts, "adsrAttack", attackKnob),
      adsrDecayAttachment (p.apvts, "adsrDecay", decayKnob),
      adsrSustainAttachment (p.apvts, "adsrSustain", sustainKnob),
      adsrReleaseAttachment (p.apvts, "adsrRelease", releaseKnob),
      recLengthSlider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox),
      recLengthAttachment (p.apvts, "recLength", recLengthSlider),
      effectAdsrButton ("ADSR"),
      effectAdsrAttachment (p.apvts, "effectAdsr", effectAdsrButton),
      latchButton ("LATCH"),
      latchAttachment (p.apvts, "latch", latchButton),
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
        presetManager->promptSavePreset (this);
        presetModified = false;
        repaintPresetBandIfChanged();
    };

    for (auto* slider : { &morphSlider, &drywetSlider })
    {
        slider->setLookAndFeel (customLookAndFeel.get());
        hideTextBox (*slider);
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
        if (inspector == nullptr)
        {
            inspector = std::make_unique<InspectorWindow> (*this);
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

    logo = parseLogo();

    shownPresetName = presetManager->getCurrentPresetName();

    pluginProcessor.apvts.state.addListener (this);
    startTimer (timerIntervalMs);
    setResizable (true, true);

    // The stored size is read before anything resizes the editor, and clamped first: a size from
    // a state block may be absurd, and the layout's integer products would overflow.
    const auto storedWidth = juce::jlimit (minimumWidth, maximumWidth, pluginProcessor.editorWidth.load());
    const auto storedHeight = juce::jlimit (minimumHeight, maximumHeight, pluginProcessor.editorHeight.load());
    setSize (storedWidth, storedHeight);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
}

PluginEditor::~PluginEditor()
{
    pluginProcessor.apvts.state.removeListener (this);
    stopTimer();

    for (auto* slider : { &morphSlider, &drywetSlider, &grainKnob, &scatterKnob, &formantKnob, &pitchKnob,
                          &attackKnob, &decayKnob, &sustainKnob, &releaseKnob })
        slider->setLookAndFeel (nullptr);
}

//==============================================================================
void PluginEditor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    presetModified = true;

    // Off the message thread (a host restoring its state) the timer shows the mark instead.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
        if (messageManager->isThisTheMessageThread())
            repaintPresetBandIfChanged();
}

juce::Rectangle<int> PluginEditor::getPresetBandArea() const
{
    const auto height = (float) getHeight();
    return { 0, juce::roundToInt (0.1133f * height), getWidth(), juce::roundToInt (0.06f * height) };
}

bool PluginEditor::repaintPresetBandIfChanged()
{
    const auto name = presetManager->getCurrentPresetName();
    const bool modified = presetModified;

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
    const auto w = getWidth();
    const auto h = getHeight();
    const auto W = (float) w;
    const auto H = (float) h;

    pluginProcessor.editorWidth = w;
    pluginProcessor.editorHeight = h;

    // Proportional sizes: single-precision products, rounded with halves to even.
    const auto r = [] (float factor, float extent) { return juce::roundToInt (factor * extent); };

    const auto A = r (0.1133f, H);
    const auto B = r (0.06f, H);
    const auto top = A + B;
    const auto presetY = A + 5;
    const auto sliderY = top + r (0.0367f, H);
    const auto sliderH = r (0.0533f, H);
    const auto sliderW = r (0.407f, W);
    const auto knobX = r (0.048f, W);
    const auto knobW = r (0.165f, W);
    const auto T = r (0.15f, H);
    const auto knobH = r (0.82f, (float) T);
    const auto row1 = top + r (0.133f, H);
    const auto V = r (0.175f, H);
    const auto row2 = row1 + V;
    const auto rightX = w - knobX - knobW;
    const auto G = r (0.02f, W);
    const auto dx = knobX + knobW + G;
    const auto dw = rightX - dx - G;
    const auto dh = T + V;
    const auto SW = r (0.067f, W);
    const auto SG = r (0.015f, W);
    const auto SX = dx + dw / 2 - (3 * SW + 2 * SG) / 2;
    const auto SY = row1 + dh + 4;
    const auto F = juce::roundToInt (juce::jmin (0.118f * H, 0.13f * W));
    const auto FY = row2 + r (0.03f, H) + T;
    const auto FB = FY + F;
    const auto K = r (0.075f, W);
    const auto KG = r (0.022f, W);
    const auto AX = (w - 4 * K - 3 * KG) / 2;
    const auto AY = FB + 74;
    const auto TY = FB + 63 + K / 2;
    const auto RX = AX + 4 * K + 3 * KG + 8;

    previousPresetButton.setBounds (20, presetY, 28, 26);
    nextPresetButton.setBounds (w - 100, presetY, 28, 26);
    savePresetButton.setBounds (w - 68, presetY, 58, 26);

    morphSlider.setBounds (20, sliderY, sliderW, sliderH);
    drywetSlider.setBounds (w - sliderW - 20, sliderY, sliderW, sliderH);

    grainKnob.setBounds (knobX, row1, knobW, knobH);
    scatterKnob.setBounds (knobX, row2, knobW, knobH);
    formantKnob.setBounds (rightX, row1, knobW, knobH);
    pitchKnob.setBounds (rightX, row2, knobW, knobH);

    donorDisplayArea = { dx, row1, dw, dh };

    for (int i = 0; i < (int) slotButtons.size(); ++i)
        slotButtons[(size_t) i]->setBounds (SX + i * (SW + SG), SY, SW, 16);

    importButton.setBounds (SX - SG - SW, SY, SW, 16);
    exportButton.setBounds (SX + 3 * (SW + SG), SY, SW, 16);

    recButton.setBounds (w / 5 - F / 2, FY, F, F);
    reverseButton.setBounds ((2 * w) / 5 - F / 2, FY, F, F);
    phraseButton.setBounds ((3 * w) / 5 - F / 2, FY, F, F);
    freezeButton.setBounds ((4 * w) / 5 - F / 2, FY, F, F);

    midiModeButton.setBounds (dx + dw / 2 - 60, row1 - 26, 120, 22);
    recLengthSlider.setBounds (w / 5 - 52, FB + 46, 104, 16);

    attackKnob.setBounds (AX, AY, K, K);
    decayKnob.setBounds (AX + (K + KG), AY, K, K);
    sustainKnob.setBounds (AX + 2 * (K + KG), AY, K, K);
    releaseKnob.setBounds (AX + 3 * (K + KG), AY, K, K);

    latchButton.setBounds ((AX - 56) / 2, TY, 56, 22);
    effectAdsrButton.setBounds ((AX - 56) / 2, TY, 56, 22);
    rootNoteSlider.setBounds (RX, TY, w - RX - 36, 22);

    inspectorButton.setBounds (w - 18, 2, 16, 16);
}
