/*
 * Paints the editor's panel and keeps it in step with the engine and the parameters. The timer
 * copies the engine's display data into members, shows or hides the mode controls, recolours the
 * slot buttons, then builds a fresh PanelReadings and repaints only the rectangles whose readings
 * differ from the last tick's. paint() splits the panel into a fixed layer, drawn once into an
 * image per window size, and a live layer drawn over that image on every paint. paintPanel and
 * paintDonorDisplay take PanelLayers flags, so one routine can draw either layer or both. The
 * donor display is built from static path helpers that map 256 spectrum bands and 512 waveform
 * columns into the rectangles from layOutDonorDisplay.
 */
#include "editor/PluginEditor.h"

#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

#include <cmath>

namespace
{
    // A switch counts as on when its raw value is above 0.5; an id the tree does not know reads as
    // off instead of failing.
    bool isOn (const juce::AudioProcessorValueTreeState& apvts, const char* parameterId)
    {
        const auto* value = apvts.getRawParameterValue (parameterId);
        return value != nullptr && value->load() > 0.5f;
    }

    // The raw, unnormalised value, or 0 for an unknown id; callers that need a note number
    // truncate it to int.
    float rawValue (const juce::AudioProcessorValueTreeState& apvts, const char* parameterId)
    {
        const auto* value = apvts.getRawParameterValue (parameterId);
        return value != nullptr ? value->load() : 0.0f;
    }

    /** The maker, the product and the build's version, every character spaced out. */
    const juce::String& footerText()
    {
        // Built on the first call and kept for the rest of the process. Each character of the
        // version string becomes its own entry, so joining with spaces also spaces out the dots
        // between the numbers.
        static const auto text = []
        {
            juce::StringArray versionCharacters;
            for (auto c : juce::String (JucePlugin_VersionString))
                versionCharacters.add (juce::String::charToString (c));

            return "T A M S K  A U D I O  |  V E L T R A M O R  v " + versionCharacters.joinIntoString (" ");
        }();

        return text;
    }

    // Every size in the panel is given at the base scale and multiplied by uiScale here, so a
    // 10-point label becomes 15 points at a scale of 1.5.
    juce::Font fontOf (float height, float uiScale, bool bold = false)
    {
        return juce::Font (height * uiScale, bold ? juce::Font::bold : juce::Font::plain);
    }

    void drawTextIn (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                     juce::Justification justification)
    {
        // The final true lets JUCE end text that does not fit its rectangle with an ellipsis
        // instead of clipping it mid-character.
        g.drawText (text, area, justification, true);
    }

    /** The panel's colours, ARGB. */
    namespace Palette
    {
        // Colours are built from these constants with juce::Colour at each use, so they can sit in
        // constexpr storage.
        constexpr juce::uint32 accentGreen = 0xff44ff44;     // read-outs, active captions, letters
        constexpr juce::uint32 backgroundTop = 0xff131313, backgroundBottom = 0xff080808;
        constexpr juce::uint32 headerTop = 0xff1e1e1e, headerBottom = 0xff111111;
        constexpr juce::uint32 ledCentre = 0xff88ff88, ledEdge = 0xff22cc22;
        constexpr juce::uint32 darkText = 0xff333333;        // maker line, "INPUT", stream read-out
        constexpr juce::uint32 footer = 0xff2a2a2a;
        constexpr juce::uint32 smallLabel = 0xff444444;
        constexpr juce::uint32 envShapeOff = 0xff555555;
        constexpr juce::uint32 dimLabel = 0xff666666;
        constexpr juce::uint32 subCaption = 0xff888888;
        constexpr juce::uint32 knobLabel = 0xffaaaaaa;
        constexpr juce::uint32 brightLabel = 0xffcccccc;
        constexpr juce::uint32 rootCyan = 0xff44ffff;
        constexpr juce::uint32 pitchOff = 0xffffaa00, pitchFarOff = 0xffff4444;
        constexpr juce::uint32 filledSlot = 0xff00aa00, emptySlot = 0xff222222;
        constexpr juce::uint32 activeSlotBody = 0xff0d2a0d, filledSlotText = 0xff00cc00, filledSlotBody = 0xff081408;
        constexpr juce::uint32 emptySlotText = 0xff666666, emptySlotBody = 0xff0a0a0a;
        constexpr juce::uint32 separatorUpper = 0xff2a4a2a, separatorLower = 0xff1a2a1a;

        // Donor display.
        constexpr juce::uint32 screenTop = 0xff050a05, screenBottom = 0xff030703;
        constexpr juce::uint32 screenFrame = 0xff1a441a, screenTitle = 0xff2a7a2a;
        constexpr juce::uint32 gridLine = 0xff1a2a1a, gridLabel = 0xff223322;
        constexpr juce::uint32 donorFill = 0xff163d16, invitation = 0xff2a5a2a;
        constexpr juce::uint32 recordingRed = 0xffff4040, divider = 0xff1a3d1a;
        constexpr juce::uint32 emptyWaveform = 0xff0a1a0a, fillBarTrack = 0xff0a2a0a, fillBarFull = 0xffff0000;
    }
}

//==============================================================================
void PluginEditor::timerCallback()
{
    auto& engine = pluginProcessor.engine;

    // The dead band keeps a growing donor from repainting the percentage for every block, but a
    // donor at rest, full or empty shows its exact fill: a finished capture never reads short.
    const auto fill = engine.getDonorFill();
    // Any moment the engine is not recording counts as rest, including the first tick after a
    // capture stops, so that tick always takes the final fill.
    const bool atRest = ! engine.recording.load (std::memory_order_relaxed);

    // With 0.5000 shown during a capture, a reading of 0.5004 is ignored and 0.5012 is taken. A
    // fill of 0 or 1, or any fill while at rest, is always taken, so the shown value cannot stick
    // just short of the engine's.
    if (std::abs (fill - donorFill) > 0.001f || fill <= 0.0f || fill >= 1.0f || atRest)
        donorFill = fill;

    // The engine keeps its last display records when the donor empties (an empty slot), so the
    // display goes by the donor itself. A capture publishes its records only when it ends; until
    // then they are those of the donor it replaces.
    donorHeld = engine.donorLength.load (std::memory_order_relaxed) > 0;
    // Derived from the same load as atRest, so the fill and the capture state used in one tick
    // always agree.
    capturing = ! atRest;

    // The three copies are refreshed on every tick; repaintWhatChanged later compares them with
    // the last tick's copies to decide whether the display is redrawn.
    engine.getSpectrumSnapshot (spectrumSnapshot);
    engine.getDetectedPitch (detectedPitch);
    engine.getWaveformSnapshot (waveformSnapshot);

    const bool midiMode = isOn (pluginProcessor.apvts, ParameterIds::midiMode);
    const bool envelopeOn = isOn (pluginProcessor.apvts, ParameterIds::effectAdsr);

    // The envelope knobs serve both the MIDI mode and the effect envelope, so they hide only when
    // both are off.
    for (auto* knob : { &attackKnob, &decayKnob, &sustainKnob, &releaseKnob })
        knob->setVisible (midiMode || envelopeOn);

    latchButton.setVisible (midiMode);
    // The button repaints itself only when its text changes.
    midiModeButton.setButtonText (midiMode ? "MIDI MODE" : "EFFECT MODE");
    // The latch button and root slider show only in MIDI mode and the effect-envelope toggle only
    // outside it, so exactly one of the two groups is visible.
    effectAdsrButton.setVisible (! midiMode);
    rootNoteSlider.setVisible (midiMode);

    // Read once, so that every slot in this pass is compared against the same index even if the
    // audio thread changes the active slot during the loop.
    const auto active = engine.activeSlot.load (std::memory_order_relaxed);

    for (int slot = 0; slot < SpectralEngine::numSlots; ++slot)
    {
        auto& button = *slotButtons[(size_t) slot];
        const bool filled = engine.donorSlots[slot].hasData.load (std::memory_order_relaxed);

        // Empty is the default; the active slot takes the bright colours even when it also holds
        // audio, since that test comes before the filled one.
        juce::uint32 text = Palette::emptySlotText, body = Palette::emptySlotBody;

        if (slot == active)
        {
            text = Palette::accentGreen;
            body = Palette::activeSlotBody;
        }
        else if (filled)
        {
            text = Palette::filledSlotText;
            body = Palette::filledSlotBody;
        }

        // Setting an unchanged colour repaints nothing, so idle slots cost nothing here.
        button.setColour (juce::TextButton::textColourOffId, juce::Colour (text));
        button.setColour (juce::TextButton::buttonColourId, juce::Colour (body));
    }

    // The preset band is handled on its own because its name and modified mark are not part of
    // PanelReadings; it runs before the other repaints on every tick.
    repaintPresetBandIfChanged();
    repaintWhatChanged();
}

// Gathers everything the live layer shows into one value, so a tick can compare it field by field
// with the previous one. The snapshots and the donor state come from the members the timer just
// filled, not from the engine again.
PluginEditor::PanelReadings PluginEditor::readPanel() const
{
    const auto& apvts = pluginProcessor.apvts;
    const auto& engine = pluginProcessor.engine;

    PanelReadings readings;
    readings.spectrum = spectrumSnapshot;
    readings.waveform = waveformSnapshot;
    readings.donorFill = donorFill;
    readings.donorHeld = donorHeld;
    readings.capturing = capturing;
    readings.recordRequested = isOn (apvts, ParameterIds::recTrigger);
    readings.switches = { isOn (apvts, ParameterIds::reverse), isOn (apvts, ParameterIds::phraseEngage), isOn (apvts, ParameterIds::engage),
                          isOn (apvts, ParameterIds::midiMode), isOn (apvts, ParameterIds::effectAdsr) };
    // Truncated to a whole note number, the same way the panel names the root note when it paints.
    readings.rootNote = (int) rawValue (apvts, ParameterIds::rootNote);
    // Only a valid detection gives text; an invalid one reads as empty, so losing the pitch is
    // also seen as a change and repaints its area.
    readings.inputPitch = detectedPitch.valid ? inputPitchText (detectedPitch) : juce::String();
    // Taken from the slider, the same value the tick labels are lit from when painting.
    readings.recLength = recLengthSlider.getValue();
    readings.activeSlot = engine.activeSlot.load (std::memory_order_relaxed);

    for (int slot = 0; slot < SpectralEngine::numSlots; ++slot)
        readings.slotsFilled[(size_t) slot] = engine.donorSlots[slot].hasData.load (std::memory_order_relaxed);

    // Status and stream are compared as their finished strings, so any change in recording, stored
    // donor, engage, channel count or block size shows up as a text difference.
    readings.status = statusText();
    readings.stream = streamText();
    return readings;
}

void PluginEditor::repaintWhatChanged()
{
    const auto now = readPanel();
    const auto& l = layout;

    // Folds any number of rectangles into their bounding box and grows it by 2 pixels, so
    // antialiased edges and strokes just outside the layout rectangles are repainted too. Because
    // the result is a bounding box, passing the outer elements of a group also covers the space
    // between them.
    const auto unionOf = [] (auto first, const auto&... rest)
    {
        auto area = first;
        ((area = area.getUnion (rest)), ...);
        return area.expanded (2);
    };

    // Before the first tick there is nothing to compare with, so before refers to now. Every test
    // below also checks wasShown, which forces every area to repaint on that first tick.
    const auto wasShown = shownReadings.has_value();
    const auto& before = wasShown ? *shownReadings : now;
    // Every band of both level arrays is compared exactly, so any float difference repaints the
    // whole donor display.
    const auto sameSpectrum = wasShown && before.spectrum.valid == now.spectrum.valid
                              && std::equal (std::begin (before.spectrum.inputLevels), std::end (before.spectrum.inputLevels), std::begin (now.spectrum.inputLevels))
                              && std::equal (std::begin (before.spectrum.donorLevels), std::end (before.spectrum.donorLevels), std::begin (now.spectrum.donorLevels));
    // The play position is part of the test, so while the phrase loop plays, the moving marker
    // repaints the display on each tick.
    const auto sameWaveform = wasShown && before.waveform.valid == now.waveform.valid
                              && before.waveform.playPositionNormalised == now.waveform.playPositionNormalised
                              && std::equal (std::begin (before.waveform.peaks), std::end (before.waveform.peaks), std::begin (now.waveform.peaks));
    const auto [reverse, phrase, engage, midiMode, effectAdsr] = now.switches;
    const auto [wasReverse, wasPhrase, wasEngaged, wasMidiMode, wasEffectAdsr] = before.switches;

    // The donor display: data, fill, percentage colour and the play marker.
    if (! sameSpectrum || ! sameWaveform || ! wasShown || before.donorFill != now.donorFill
        || before.donorHeld != now.donorHeld || before.capturing != now.capturing || before.recordRequested != now.recordRequested || wasPhrase != phrase)
        repaint (donorDisplayArea);

    // Footswitch captions, and the phrase sub-caption that names the mode.
    if (! wasShown || wasReverse != reverse || wasPhrase != phrase || wasEngaged != engage || wasMidiMode != midiMode)
        repaint (unionOf (l.captions[0], l.captions[3], l.subCaptions[0], l.subCaptions[3]));

    // The tick labels depend only on the slider value; any move of it repaints the whole row of
    // four.
    if (! wasShown || before.recLength != now.recLength)
        repaint (unionOf (l.recLengthTicks[0], l.recLengthTicks[3]));

    // Mode section: the input pitch beside the mode button, the labels and letters below.
    if (! wasShown || wasMidiMode != midiMode || wasEffectAdsr != effectAdsr || before.inputPitch != now.inputPitch)
        repaint (unionOf (l.inputPitch, l.inputLabel));

    // The root-note name, the latch and root labels, the envelope letters and the envelope caption
    // all change with the mode, so one switch repaints this whole group.
    if (! wasShown || wasMidiMode != midiMode || wasEffectAdsr != effectAdsr || before.rootNote != now.rootNote)
        repaint (unionOf (l.latchLabel, l.rootLabel, l.rootName, l.envShapeLabel, l.envelopeLetters[0], l.envelopeLetters[3]));

    // The slot dots are float ellipses, so each is widened to the smallest whole-pixel rectangle
    // before joining.
    if (! wasShown || before.activeSlot != now.activeSlot || before.slotsFilled != now.slotsFilled)
        repaint (unionOf (l.slotDots[0].getSmallestIntegerContainer(), l.slotDots[2].getSmallestIntegerContainer()));

    if (! wasShown || before.status != now.status || before.stream != now.stream)
        repaint (unionOf (l.status, l.stream));

    // Stored after every comparison, so the next tick compares against what this tick asked to
    // repaint.
    shownReadings = now;
}

//==============================================================================
void PluginEditor::paint (juce::Graphics& g)
{
    // What never changes at this size is painted once; each paint then draws only the rest.
    if (! fixedPanel.isValid() || fixedPanel.getWidth() != layout.width || fixedPanel.getHeight() != layout.height)
    {
        // jmax keeps the image at least 1 by 1 pixel; the true clears it to transparent, so only
        // what the fixed pass draws lands in it.
        fixedPanel = juce::Image (juce::Image::ARGB, juce::jmax (1, layout.width), juce::jmax (1, layout.height), true);
        juce::Graphics fixedGraphics (fixedPanel);
        // Only the fixed layer goes into the image; with live off, paintPanel stops after the
        // sub-captions that do not depend on the mode.
        paintPanel (fixedGraphics, { true, false });
    }

    // The cached image is copied first and the live layer is then drawn over it, keeping the same
    // overlap order that a single pass gives.
    g.drawImageAt (fixedPanel, 0, 0);
    paintPanel (g, { false, true });
}

void PluginEditor::paintWholePanel (juce::Graphics& g)
{
    // With both flags set, the fixed-only early return is never taken, and every sub-caption is
    // drawn inside the caption loop instead.
    paintPanel (g, { true, true });
}

// Draws elements in one fixed order, so later ones overlap earlier ones the same way whichever
// layers are asked for. Each block is guarded by the layer it belongs to, and everything after the
// early return belongs to the live layer.
void PluginEditor::paintPanel (juce::Graphics& g, PanelLayers layers)
{
    const auto& l = layout;
    const auto w = l.width;
    const auto h = l.height;
    const auto uiScale = l.uiScale;
    const auto& apvts = pluginProcessor.apvts;
    const auto& engine = pluginProcessor.engine;
    const auto centred = juce::Justification::centred;
    const auto centredLeft = juce::Justification::centredLeft;
    const auto centredRight = juce::Justification::centredRight;
    const juce::Colour green (Palette::accentGreen);

    // Background, scanlines below the preset band, the two bottom screws.
    if (layers.fixed)
    {
        // A vertical gradient across the full height, from the lighter top colour to the darker
        // bottom one.
        g.setGradientFill ({ juce::Colour (Palette::backgroundTop), 0.0f, 0.0f, juce::Colour (Palette::backgroundBottom), 0.0f, (float) h, false });
        g.fillAll();
        // The scanlines start below both the header and the preset band, so neither of them is
        // striped.
        drawScanlines (g, { 0, l.headerHeight + l.presetBandHeight, w, h - l.headerHeight - l.presetBandHeight });
        // Each screw is centred 11 pixels in from its bottom corner.
        drawScrew (g, 11.0f, (float) h - 11.0f);
        drawScrew (g, (float) w - 11.0f, (float) h - 11.0f);

        // Header band with its underline, highlight and status LED.
        g.setGradientFill ({ juce::Colour (Palette::headerTop), 0.0f, 0.0f, juce::Colour (Palette::headerBottom), 0.0f, 68.0f, false });
        g.fillRect (0, 0, w, l.headerHeight);
        g.setColour (green.withAlpha (0.45f));
        g.drawLine (0.0f, (float) (l.headerHeight - 1), (float) w, (float) (l.headerHeight - 1));
        g.setColour (juce::Colours::white.withAlpha (0.04f));
        g.drawLine (0.0f, 1.0f, (float) w, 1.0f);
        g.setColour (green.withAlpha (0.18f));
        // A faint, larger disc behind the LED acts as its glow.
        g.fillEllipse (32.0f, 4.0f, 20.0f, 20.0f);
        // The LED spans 35 to 49 by 7 to 21, so its centre is (42, 14); the radial gradient's
        // centre at (39.9, 11.9) sits 2.1 pixels up and left of it, which puts the highlight
        // toward the top left.
        g.setGradientFill ({ juce::Colour (Palette::ledCentre), 39.9f, 11.9f, juce::Colour (Palette::ledEdge), 44.1f, 16.1f, true });
        g.fillEllipse (35.0f, 7.0f, 14.0f, 14.0f);

        // Title: the logo drawing, or its words when the drawing is missing.
        if (logo != nullptr)
        {
            // Placed at the top left of l.logo; onlyReduceInSize shrinks a drawing larger than
            // that area but never enlarges a smaller one.
            logo->drawWithin (g, l.logo,
                              juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop
                                  | juce::RectanglePlacement::onlyReduceInSize,
                              1.0f);
        }
        else
        {
            // The fallback title draws the same word twice: a larger, faint green pass as a glow,
            // then the white 26-point title over it.
            g.setColour (green.withAlpha (0.07f));
            g.setFont (fontOf (30.0f, uiScale, true));
            drawTextIn (g, "VELTRAMOR", l.titleGlow, centredLeft);
            g.setColour (juce::Colours::white);
            g.setFont (fontOf (26.0f, uiScale, true));
            drawTextIn (g, "VELTRAMOR", l.title, centredLeft);
            g.setColour (green.withAlpha (0.85f));
            g.setFont (fontOf (9.0f, uiScale, true));
            drawTextIn (g, "SPECTRAL  MORPHING  WORKSTATION", l.subtitle, centredLeft);
        }

        g.setColour (juce::Colour (Palette::darkText));
        g.setFont (fontOf (7.5f, uiScale));
        drawTextIn (g, "TAMSK  |  AUDIO", l.makerLine, centredRight);

        // Preset band.
        const auto bandBottom = (float) l.presetBand.getBottom();
        g.setColour (green.withAlpha (0.15f));
        g.fillRect (l.presetBand);
        g.setColour (green.withAlpha (0.2f));
        g.drawLine (0.0f, bandBottom, (float) w, bandBottom);
    }

    // The preset name, marked when modified since it was loaded or saved.
    if (layers.live)
    {
        // Read on every live pass; without a preset manager the name is empty, and only the
        // modified mark, if set, is shown.
        auto presetName = presetManager != nullptr ? presetManager->getCurrentPresetName() : juce::String();

        // The flag is atomic because the tree listener can set it from a host thread while this
        // paint runs on the message thread.
        if (presetModified.load())
            presetName << " *";

        g.setColour (green);
        g.setFont (fontOf (12.0f, uiScale, true));
        drawTextIn (g, presetName, l.presetName, centred);
    }

    // Long sliders: labels above, values below.
    g.setFont (fontOf (11.0f, uiScale, true));

    if (layers.fixed)
    {
        g.setColour (juce::Colour (Palette::dimLabel));
        drawTextIn (g, "< PHRASE", l.morphLabel, centredLeft);
        g.setColour (juce::Colour (Palette::brightLabel));
        drawTextIn (g, "MORPH", l.morphLabel, centred);
        g.setColour (juce::Colour (Palette::dimLabel));
        drawTextIn (g, "SPECTRAL >", l.morphLabel, centredRight);
        g.setColour (juce::Colour (Palette::brightLabel));
        drawTextIn (g, "DRY / WET", l.drywetLabel, centredRight);
    }

    if (layers.live)
    {
        g.setColour (green);
        // Two decimal places, so a value of 0.5 shows as 0.50.
        drawTextIn (g, juce::String (morphSlider.getValue(), 2), l.morphValue, centred);
        drawTextIn (g, juce::String (drywetSlider.getValue(), 2), l.drywetValue, centred);
    }

    // Knob labels.
    if (layers.fixed)
    {
        g.setColour (juce::Colour (Palette::knobLabel));

        // The names follow the order of l.knobLabels: grain, scatter, formant, pitch.
        for (size_t i = 0; i < l.knobLabels.size(); ++i)
            drawTextIn (g, std::array { "GRAIN", "SCATTER", "FORMANT", "PITCH" }[i], l.knobLabels[i], centred);
    }

    // The display's paths are the dearest part of a paint: skipped when it is not repainted.
    if (g.clipRegionIntersects (donorDisplayArea.expanded (2)))
        paintDonorDisplay (g, uiScale, layers);

    // The rest of the panel changes with the parameters and the engine's state.
    if (! layers.live)
    {
        // Except the footswitches' sub-captions that do not depend on the mode.
        if (l.showsSubCaptions)
        {
            // Indices 0, 1 and 3 only: the phrase sub-caption changes with the mode and is left to
            // the live pass, so index 2's empty string is never drawn.
            g.setColour (juce::Colour (Palette::subCaption));
            g.setFont (fontOf (11.0f, uiScale));

            for (size_t i : { 0u, 1u, 3u })
                drawTextIn (g, std::array { "CAPTURE DONOR", "REVERSE LOOP", "", "SPECTRAL FREEZE" }[i], l.subCaptions[i], centred);
        }

        // Ends the fixed-only pass; everything below belongs to the live layer.
        return;
    }

    // Slot indicators beside the slot buttons.
    const auto active = engine.activeSlot.load (std::memory_order_relaxed);

    // The same precedence as the slot buttons in the timer: active first, then filled at 80 %
    // alpha, otherwise the empty colour.
    for (int slot = 0; slot < SpectralEngine::numSlots; ++slot)
    {
        if (slot == active)
            g.setColour (green);
        else if (engine.donorSlots[slot].hasData.load (std::memory_order_relaxed))
            g.setColour (juce::Colour (Palette::filledSlot).withAlpha (0.8f));
        else
            g.setColour (juce::Colour (Palette::emptySlot));

        g.fillEllipse (l.slotDots[(size_t) slot]);
    }

    // Separator above the footswitches; painted with the changing parts, since at large sizes it
    // touches the slot dots drawn before it.
    g.setColour (juce::Colour (Palette::separatorUpper));
    // Two one-pixel rows in different colours, inset 16 pixels from each side of the panel.
    g.drawHorizontalLine (l.separatorY, 16.0f, (float) (w - 16));
    g.setColour (juce::Colour (Palette::separatorLower));
    g.drawHorizontalLine (l.separatorY + 1, 16.0f, (float) (w - 16));

    // Footswitch captions; the sub-captions only where there is room for them.
    const bool midiMode = isOn (apvts, ParameterIds::midiMode);
    const std::array<const char*, 4> captions { "REC", "REV", "PHRASE", "FREEZE" };
    // The REC caption never lights; the other three light in green with their parameter.
    const std::array<bool, 4> lit { false, isOn (apvts, ParameterIds::reverse), isOn (apvts, ParameterIds::phraseEngage), isOn (apvts, ParameterIds::engage) };
    // The phrase footswitch names its latch role in MIDI mode and its loop role otherwise.
    const std::array<const char*, 4> subCaptions { "CAPTURE DONOR", "REVERSE LOOP", midiMode ? "LATCH NOTES" : "PHRASE LOOP",
                                                   "SPECTRAL FREEZE" };

    for (size_t i = 0; i < captions.size(); ++i)
    {
        g.setColour (lit[i] ? green : juce::Colours::white);
        g.setFont (fontOf (13.0f, uiScale, true));
        drawTextIn (g, captions[i], l.captions[i], centred);

        // In paint()'s live pass only the phrase sub-caption is drawn, the other three already
        // being in the cached image; a pass with both layers draws all four here.
        if (l.showsSubCaptions && (layers.fixed || i == 2))
        {
            g.setColour (juce::Colour (Palette::subCaption));
            g.setFont (fontOf (11.0f, uiScale));
            drawTextIn (g, subCaptions[i], l.subCaptions[i], centred);
        }
    }

    // Recording-length ticks under the record-length slider.
    {
        const auto seconds = recLengthSlider.getValue();
        const std::array<const char*, 4> labels { "1s", "2s", "3s", "5s" };
        const std::array<double, 4> tickSeconds { 1.0, 2.0, 3.0, 5.0 };
        g.setFont (fontOf (10.0f, uiScale, true));

        for (size_t i = 0; i < labels.size(); ++i)
        {
            // A tick lights when the slider is within 0.1 s of it: 2.05 s lights "2s", while 4.0 s
            // lights none of the four.
            g.setColour (juce::Colour (std::abs (seconds - tickSeconds[i]) < 0.1 ? Palette::accentGreen : Palette::dimLabel));
            drawTextIn (g, labels[i], l.recLengthTicks[i], centred);
        }
    }

    // Mode section.
    {
        // Shared by both branches below, since the envelope letters show in MIDI mode and whenever
        // the effect envelope is on.
        auto drawEnvelopeLetters = [&]
        {
            g.setColour (green);
            g.setFont (fontOf (13.0f, uiScale, true));

            for (size_t i = 0; i < l.envelopeLetters.size(); ++i)
                drawTextIn (g, std::array { "A", "D", "S", "R" }[i], l.envelopeLetters[i], centred);
        };

        if (midiMode)
        {
            g.setColour (juce::Colour (Palette::smallLabel));
            g.setFont (fontOf (8.0f, uiScale));
            drawTextIn (g, "LATCH", l.latchLabel, centred);

            g.setColour (juce::Colour (Palette::rootCyan).withAlpha (0.65f));
            g.setFont (fontOf (8.5f, uiScale, true));
            drawTextIn (g, "ROOT", l.rootLabel, centred);

            g.setColour (juce::Colour (Palette::rootCyan));
            g.setFont (fontOf (10.0f, uiScale, true));
            // The root note is truncated to an int before naming, the same way readPanel reads it,
            // so what is drawn matches what is compared.
            drawTextIn (g, midiNoteName ((int) rawValue (apvts, ParameterIds::rootNote)), l.rootName, centredLeft);

            // The input pitch and its caption appear only while a detection is valid; otherwise
            // that area is left empty.
            if (detectedPitch.valid)
            {
                const auto text = inputPitchText (detectedPitch);
                const auto offBy = std::abs (detectedPitch.cents);
                // The colour grows warmer as the input drifts from the note: 6 cents off is green,
                // 18 is amber, 30 is red.
                g.setColour (juce::Colour (offBy < 10.0f ? Palette::accentGreen : offBy < 25.0f ? Palette::pitchOff : Palette::pitchFarOff));
                g.setFont (fontOf (10.0f, uiScale, true));
                drawTextIn (g, text, l.inputPitch, centredRight);

                g.setColour (juce::Colour (Palette::darkText));
                g.setFont (fontOf (7.5f, uiScale));
                drawTextIn (g, "INPUT", l.inputLabel, centredRight);
            }

            drawEnvelopeLetters();
        }
        else
        {
            const bool envelopeOn = isOn (apvts, ParameterIds::effectAdsr);

            if (envelopeOn)
                drawEnvelopeLetters();

            // The caption stays visible with the envelope off, dimmed to grey.
            g.setColour (juce::Colour (envelopeOn ? Palette::accentGreen : Palette::envShapeOff));
            g.setFont (fontOf (7.0f, uiScale));
            drawTextIn (g, "ENV SHAPE", l.envShapeLabel, centred);
        }
    }

    // Footer: maker and version (with the changing parts: the envelope letters drawn before it
    // overlap it), status, input stream.
    g.setFont (fontOf (8.0f, uiScale));
    g.setColour (juce::Colour (Palette::footer));
    // Painted after the envelope letters because those overlap the footer; both must stay in the
    // same pass for that overlap to be drawn consistently.
    drawTextIn (g, footerText(), l.footer, centred);

    g.setColour (green);
    // Status is left-aligned and stream right-aligned within their rectangles, with the same
    // 8-point font as the footer.
    drawTextIn (g, statusText(), l.status, centredLeft);

    g.setColour (juce::Colour (Palette::darkText));
    drawTextIn (g, streamText(), l.stream, centredRight);
}

juce::String PluginEditor::inputPitchText (const DetectedPitch& pitch)
{
    // MIDI note 69 with +12.6 cents gives "A4 +12c". The cents are truncated toward zero, and a
    // negative value gets its minus sign from the number itself, so -7.9 gives "-7c".
    return midiNoteName (pitch.midiNote) + " " + (pitch.cents >= 0.0f ? "+" : "") + juce::String ((int) pitch.cents) + "c";
}

juce::String PluginEditor::statusText() const
{
    const auto& engine = pluginProcessor.engine;
    juce::String status;

    // Recording takes precedence over a stored donor. Recording with engage on gives "REC ENG", a
    // stored donor with engage off gives "READY " with a trailing space, and neither with engage
    // off gives an empty string.
    if (engine.recording.load (std::memory_order_relaxed))
        status << "REC ";
    else if (engine.storedDonorLength.load (std::memory_order_relaxed) > 0)
        status << "READY ";

    if (isOn (pluginProcessor.apvts, ParameterIds::engage))
        status << "ENG";

    return status;
}

juce::String PluginEditor::streamText() const
{
    // Reads the processor's last seen channel count and block size, for example "CH:2 BS:512".
    return "CH:" + juce::String (pluginProcessor.lastNumInputChannels.load())
           + " BS:" + juce::String (pluginProcessor.lastBlockSize.load());
}

//==============================================================================
PluginEditor::DonorDisplayLayout PluginEditor::layOutDonorDisplay (juce::Rectangle<int> area)
{
    DonorDisplayLayout layout;
    // For a 400 by 200 area at the origin: reducing by 8 gives (8, 8, 384, 184); trimming 16 from
    // the top and 20 from the bottom leaves (8, 24, 384, 148), with its bottom at 172.
    layout.innerArea = area.reduced (8, 8).withTrimmedTop (16).withTrimmedBottom (20);
    // The waveform takes the lower two fifths: 172 - (2 × 148) / 5 = 172 - 59 = 113 with integer
    // division, so the spectrum ends at 111 and the waveform starts at 115.
    layout.splitY = layout.innerArea.getBottom() - (2 * layout.innerArea.getHeight()) / 5;
    layout.spectrumArea = layout.innerArea.withBottom (layout.splitY - 2);
    layout.waveformArea = layout.innerArea.withTop (layout.splitY + 2);
    // The bottom 18 rows reduced by 10 and 4 give (10, 186, 380, 10) for the same area; jmax stops
    // the trim from going negative when the area is shorter than 18 rows.
    layout.fillBar = area.withTrimmedTop (juce::jmax (0, area.getHeight() - 18)).reduced (10, 4);
    return layout;
}

float PluginEditor::MagnitudeToY::operator() (float level) const
{
    // Anything below 0.000001, including zero and negative levels, goes straight to the bottom
    // edge, so log10 is never called on them.
    if (level < 0.000001f)
        return bottom;

    // log10 divided by 3 spans the 60 dB range: a level of 1 maps to 1 (the top edge), 0.1 to
    // 0.667, and 0.001 to 0 (the bottom edge). Levels above 1 are clamped to the top edge.
    return bottom - juce::jlimit (0.0f, 1.0f, std::log10 (level) * (1.0f / 3.0f) + 1.0f) * height;
}

namespace
{
    float bandX (juce::Rectangle<int> area, int band)
    {
        // Band 128 of 256 falls at half the width, and band 255 falls one band short of the right
        // edge.
        return (float) area.getX() + (float) band * (1.0f / 256.0f) * (float) area.getWidth();
    }
}

juce::Path PluginEditor::makeDonorSpectrumPath (const SpectrumSnapshot& snapshot, juce::Rectangle<int> area)
{
    const auto bottom = (float) area.getBottom();
    const auto height = (float) area.getHeight();
    const MagnitudeToY magnitudeToY { bottom, height };

    juce::Path path;
    // Starts at the bottom left, runs through the 256 band points, drops to the bottom right and
    // closes, so the outline can be filled down to the area's floor.
    path.startNewSubPath ((float) area.getX(), bottom);

    for (int band = 0; band < 256; ++band)
        path.lineTo (bandX (area, band), magnitudeToY (snapshot.donorLevels[band]));

    path.lineTo ((float) area.getRight(), bottom);
    path.closeSubPath();
    return path;
}

juce::Path PluginEditor::makeInputSpectrumPath (const SpectrumSnapshot& snapshot, juce::Rectangle<int> area)
{
    const auto bottom = (float) area.getBottom();
    const auto height = (float) area.getHeight();
    const MagnitudeToY magnitudeToY { bottom, height };

    juce::Path path;
    // An open line with no return to the floor, so it can only be stroked, not filled.
    path.startNewSubPath (bandX (area, 0), magnitudeToY (snapshot.inputLevels[0]));

    for (int band = 1; band < 256; ++band)
        path.lineTo (bandX (area, band), magnitudeToY (snapshot.inputLevels[band]));

    return path;
}

juce::Path PluginEditor::makeWaveformPath (const WaveformSnapshot& snapshot, juce::Rectangle<int> area)
{
    const auto cy = (float) area.getY() + (float) area.getHeight() * 0.5f;
    // With an area 50 pixels tall, the centre row is 25 pixels down and a peak of 1 reaches 22
    // pixels above and below it, leaving 3 pixels of margin at each edge.
    const auto amp = (float) area.getHeight() * 0.44f;
    const auto columnX = [area] (int column)
    {
        return (float) area.getX() + (float) column * (1.0f / 512.0f) * (float) area.getWidth();
    };

    juce::Path path;
    // The top edge runs left to right and the bottom edge returns right to left through the same
    // columns, giving one closed outline that is mirrored about the centre row.
    path.startNewSubPath ((float) area.getX(), cy);

    for (int column = 0; column < 512; ++column)
        path.lineTo (columnX (column), cy - amp * snapshot.peaks[column]);

    path.lineTo ((float) area.getRight(), cy);

    for (int column = 511; column >= 0; --column)
        path.lineTo (columnX (column), cy + amp * snapshot.peaks[column]);

    path.closeSubPath();
    return path;
}

void PluginEditor::paintDonorDisplay (juce::Graphics& g, float uiScale, PanelLayers layers)
{
    const auto area = donorDisplayArea;
    // The sub-areas are recomputed from donorDisplayArea on every call, so they always match the
    // current size without being stored.
    const auto display = layOutDonorDisplay (area);
    const auto& inner = display.innerArea;
    const auto& spectrumArea = display.spectrumArea;
    const auto& waveformArea = display.waveformArea;
    const auto& apvts = pluginProcessor.apvts;
    const juce::Colour green (Palette::accentGreen);

    const auto spectrumBottom = (float) spectrumArea.getBottom();
    const auto spectrumHeight = (float) spectrumArea.getHeight();

    // Screen: shadow, dark body, green rim, frame and title.
    if (layers.fixed)
    {
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        // A shadow 2 pixels larger on each side, with a slightly larger corner radius, sits under
        // the 8-pixel rounded body.
        g.fillRoundedRectangle (area.expanded (2).toFloat(), 9.0f);
        g.setGradientFill ({ juce::Colour (Palette::screenTop), (float) area.getX(), (float) area.getY(),
                             juce::Colour (Palette::screenBottom), (float) area.getX(), (float) area.getBottom(), false });
        g.fillRoundedRectangle (area.toFloat(), 8.0f);
        g.setColour (green.withAlpha (0.18f));
        g.drawRoundedRectangle (area.toFloat().reduced (0.5f), 8.0f, 1.0f);
        g.setColour (juce::Colour (Palette::screenFrame));
        g.drawRoundedRectangle (area.toFloat(), 8.0f, 1.5f);

        g.setColour (juce::Colour (Palette::screenTitle));
        g.setFont (fontOf (9.0f, uiScale, true));
        drawTextIn (g, "DONOR", { area.getX(), area.getY() + 6, area.getWidth(), 14 }, juce::Justification::centred);

        // Level grid every 12 dB down to -48 dB.
        g.setFont (fontOf (7.0f, uiScale));

        for (int decibels = -12; decibels >= -48; decibels -= 12)
        {
            // dB / 60 + 1 is the same scale that MagnitudeToY gives through log10 / 3: -12 dB
            // lands at 0.8 of the height and -48 dB at 0.2.
            const auto level = juce::jlimit (0.0f, 1.0f, (float) decibels * (1.0f / 60.0f) + 1.0f);
            const auto y = spectrumBottom - level * spectrumHeight;

            g.setColour (juce::Colour (Palette::gridLine));
            g.drawHorizontalLine (juce::roundToInt (y), (float) spectrumArea.getX(), (float) spectrumArea.getRight());
            g.setColour (juce::Colour (Palette::gridLabel));
            // Each label sits in an 8-pixel box directly above its grid line.
            drawTextIn (g, juce::String (decibels) + "dB", { spectrumArea.getX() + 2, (int) y - 8, 32, 8 },
                        juce::Justification::centredLeft);
        }
    }

    // Spectra: the donor filled, the live input as a line over it.
    const bool showsDonor = donorHeld && ! capturing;

    // During a capture the published records still belong to the donor being replaced, so the
    // donor spectrum and waveform are hidden until donorHeld holds and no capture runs.
    if (layers.live)
    {
        if (spectrumSnapshot.valid && showsDonor)
        {
            const auto donor = makeDonorSpectrumPath (spectrumSnapshot, spectrumArea);
            g.setColour (juce::Colour (Palette::donorFill));
            g.fillPath (donor);
            g.setColour (green.withAlpha (0.75f));
            g.strokePath (donor, juce::PathStrokeType (1.0f));
        }

        // The live input's line is drawn whenever the snapshot is valid, with or without a donor.
        if (spectrumSnapshot.valid)
        {
            g.setColour (juce::Colours::white.withAlpha (0.4f));
            g.strokePath (makeInputSpectrumPath (spectrumSnapshot, spectrumArea), juce::PathStrokeType (1.5f));
        }

        // Fill percentage: red while recording, green once there is a donor.
        const bool recordingRequested = isOn (apvts, ParameterIds::recTrigger);

        if (recordingRequested || donorFill > 0.001f)
        {
            g.setColour (juce::Colour (recordingRequested ? Palette::recordingRed : Palette::accentGreen));
            g.setFont (fontOf (11.0f, uiScale, true));
            // The box widens leftwards with its font, so that "100%" is never cut.
            const auto percentWidth = juce::jmax (34, juce::roundToInt (34.0f * uiScale));
            // Truncation means 0.999 still shows as 99 % until the fill reaches 1. The box is 34
            // pixels at scale 1 and 51 pixels at 1.5, with its right edge 2 pixels inside the
            // spectrum area.
            drawTextIn (g, juce::String ((int) (donorFill * 100.0f)) + "%",
                        { spectrumArea.getRight() - 2 - percentWidth, spectrumArea.getY(), percentWidth, 14 },
                        juce::Justification::centredRight);
        }
    }

    if (layers.fixed)
    {
        g.setColour (juce::Colour (Palette::divider));
        // The divider sits on splitY, in the 2-pixel gaps left between the spectrum and waveform
        // areas.
        g.drawHorizontalLine (display.splitY, (float) inner.getX(), (float) inner.getRight());
    }

    // Waveform overview, symmetric about its centre row, with the phrase loop's play marker.
    if (layers.live)
    {
        if (waveformSnapshot.valid && showsDonor)
        {
            const auto outline = makeWaveformPath (waveformSnapshot, waveformArea);
            g.setColour (juce::Colour (Palette::donorFill));
            g.fillPath (outline);
            g.setColour (green.withAlpha (0.6f));
            g.strokePath (outline, juce::PathStrokeType (1.0f));

            // The play marker appears only while the phrase loop is engaged and a donor waveform
            // is shown.
            if (isOn (apvts, ParameterIds::phraseEngage))
            {
                // The position is clamped to 0 to 1, so the marker always stays within the
                // waveform area.
                const auto px = (float) waveformArea.getX()
                                + (float) waveformArea.getWidth() * juce::jlimit (0.0f, 1.0f, waveformSnapshot.playPositionNormalised);
                g.setColour (juce::Colours::white.withAlpha (0.75f));
                g.drawLine (px, (float) waveformArea.getY(), px, (float) waveformArea.getBottom(), 1.5f);
            }
        }
        else
        {
            // With no waveform to show, the row is filled with a flat dark colour so it does not
            // read as a blank screen.
            g.setColour (juce::Colour (Palette::emptyWaveform));
            g.fillRect (waveformArea);
        }

        // The invitation while there is no donor; in the empty waveform row once the live input's
        // line shows above it.
        if (! donorHeld)
        {
            // The invitation depends only on donorHeld, so it still shows while a first capture
            // runs.
            g.setColour (juce::Colour (Palette::invitation));
            g.setFont (fontOf (11.0f, uiScale, true));
            // While the live line is visible it occupies the spectrum area, so the text moves down
            // into the empty waveform row.
            drawTextIn (g, "TAP  REC  TO  CAPTURE  A  DONOR", spectrumSnapshot.valid ? waveformArea : spectrumArea,
                        juce::Justification::centred);
        }
    }

    // Fill bar along the bottom; red once the donor is full.
    const auto& fillBar = display.fillBar;

    if (layers.fixed)
    {
        g.setColour (juce::Colour (Palette::fillBarTrack));
        // The track is part of the fixed layer; only the filled part is redrawn as the donor
        // grows.
        g.fillRoundedRectangle (fillBar.toFloat(), 3.0f);
    }

    if (layers.live && donorFill > 0.001f)
    {
        // At a quarter fill, a 380-pixel bar fills 95 pixels. The height is fixed at 10 pixels,
        // matching the bar's height whenever the display is at least 18 pixels tall.
        const auto filledWidth = juce::jmax (0, (int) ((float) fillBar.getWidth() * donorFill));
        // Red once the fill reaches 1, green at any fill below that.
        g.setColour (juce::Colour (donorFill >= 1.0f ? Palette::fillBarFull : Palette::accentGreen));
        g.fillRoundedRectangle ({ (float) fillBar.getX(), (float) fillBar.getY(), (float) filledWidth, 10.0f }, 3.0f);
    }
}

//==============================================================================
void PluginEditor::drawScrew (juce::Graphics& g, float cx, float cy)
{
    g.setColour (juce::Colours::black.withAlpha (0.65f));
    // The shadow disc is centred at (cx + 1, cy + 1.5), so it shows below and to the right of the
    // screw head.
    g.fillEllipse (cx - 6.0f, cy - 5.5f, 14.0f, 14.0f);

    // The head is a 14-pixel disc with a gradient from lighter top left to darker bottom right.
    g.setGradientFill ({ juce::Colour (0xff4a4a4a), cx - 2.8f, cy - 4.9f, juce::Colour (0xff191919), cx + 2.1f, cy + 4.2f, false });
    g.fillEllipse (cx - 7.0f, cy - 7.0f, 14.0f, 14.0f);

    // A smaller, darker recess inside the head, about 9.8 pixels across.
    g.setGradientFill ({ juce::Colour (0xff2e2e2e), cx - 0.7f, cy - 4.2f, juce::Colour (0xff0e0e0e), cx + 0.7f, cy + 3.5f, false });
    g.fillEllipse (cx - 4.9f, cy - 4.9f, 9.8f, 9.8f);

    g.setColour (juce::Colour (0xff484848));
    // Two crossing bars, each 1.54 by 6.44 pixels and centred on (cx, cy), form the slot.
    g.fillRect (juce::Rectangle<float> (cx - 0.77f, cy - 3.22f, 1.54f, 6.44f));
    g.fillRect (juce::Rectangle<float> (cx - 3.22f, cy - 0.77f, 6.44f, 1.54f));

    g.setColour (juce::Colours::white.withAlpha (0.17f));
    // A small translucent oval near the top edge acts as the screw's highlight.
    g.fillEllipse (cx - 2.31f, cy - 4.34f, 2.52f, 1.82f);
}

void PluginEditor::drawScanlines (juce::Graphics& g, juce::Rectangle<int> area)
{
    // An area with no width draws nothing; an area with no height never enters the loop below.
    if (area.getWidth() <= 0)
        return;

    const auto strong = juce::Colours::white.withAlpha (0.022f);
    const auto faint = juce::Colours::white.withAlpha (0.009f);

    // The brighter rows follow the panel's absolute rows, so they stay put when the area moves.
    for (int y = area.getY(); y < area.getBottom(); y += 3)
    {
        // The test uses the absolute row y, not the offset from the area's top.
        g.setColour (y % 9 == 0 ? strong : faint);
        g.fillRect (juce::Rectangle<float> ((float) area.getX(), (float) y, (float) area.getWidth(), 1.0f));
    }
}

juce::String PluginEditor::midiNoteName (int note)
{
    // The names are sharps only, one for each pitch class starting at C.
    static const char* const names[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    note = juce::jlimit (0, 127, note);
    // After clamping to 0 to 127: 60 gives C4, 61 gives C#4, 0 gives C-1 and 127 gives G9.
    return juce::String (names[note % 12]) + juce::String (note / 12 - 1);
}
