/*
 * Turns a window size into the rectangle of every control and text in the editor. fitToLimits
 * snaps a stored size to the window's proportions within the size limits. forSize builds the rows
 * from the top down, using fractions of width and height plus fixed pixel offsets. The order of
 * its steps matters: footswitches hang from the knob rows, the envelope row from the footswitch
 * bottoms, and labels from the controls above them. controls and texts list the finished
 * rectangles by name.
 */
#include "editor/EditorLayout.h"

#include <cmath>

namespace
{
    /** A proportional size: the single-precision product, rounded with halves to even. */
    int proportion (float factor, float extent) noexcept
    {
        // Example with H = 600: 0.1133 × 600 = 67.98, which rounds to a header height of 68.
        return juce::roundToInt (factor * extent);
    }

    // Integer division truncates, so a box at x = 10 that is 5 wide has its centre at 12.
    int centreX (juce::Rectangle<int> r) noexcept { return r.getX() + r.getWidth() / 2; }
}

// The height follows the smaller of the two ratios and is clamped. The width is then derived from
// that height through aspectRatio rather than from the scale, so the proportions hold unless the
// width limit clamps it too.
std::pair<int, int> EditorLayout::fitToLimits (int width, int height) noexcept
{
    // The largest size of the window's proportions inside the stored one; absurd values from a
    // damaged state block end up at a limit.
    const auto scale = juce::jmin ((double) width / defaultWidth, (double) height / defaultHeight);
    const auto fittedHeight = std::isfinite (scale) ? juce::jlimit ((double) minimumHeight, (double) maximumHeight,
                                                                    std::round (scale * defaultHeight))
                                                    : (double) minimumHeight;
    // This conversion is exact, because fittedHeight is already rounded and clamped.
    const auto h = (int) fittedHeight;
    return { juce::jlimit (minimumWidth, maximumWidth, juce::roundToInt (h * aspectRatio)), h };
}

EditorLayout EditorLayout::forSize (int w, int h) noexcept
{
    EditorLayout layout;
    auto& l = layout;
    l.width = w;
    l.height = h;

    const auto W = (float) w;
    const auto H = (float) h;

    // Font and label scale tracks the width, with 540 px as 1.0. For example, w = 400 gives 0.74,
    // which is raised to 0.85, and w = 900 gives 1.67, which is capped at 1.4.
    l.uiScale = juce::jlimit (0.85f, 1.4f, W * (1.0f / 540.0f));
    l.headerHeight = proportion (0.1133f, H);
    l.presetBandHeight = proportion (0.06f, H);

    // Rows from the top: header, preset band, long sliders, two knob rows beside the display,
    // slot row, footswitches, record length and the envelope row.
    const auto controlTop = l.headerHeight + l.presetBandHeight;
    const auto presetY = l.headerHeight + 5;
    const auto sliderY = controlTop + proportion (0.0367f, H);
    const auto sliderHeight = proportion (0.0533f, H);
    const auto sliderWidth = proportion (0.407f, W);
    const auto knobX = proportion (0.048f, W);
    const auto knobWidth = proportion (0.165f, W);
    const auto knobBase = proportion (0.15f, H);
    // This is rounded twice, from the already rounded knobBase. With H = 600, knobBase is 90 and
    // knobHeight is round (73.8) = 74.
    const auto knobHeight = proportion (0.82f, (float) knobBase);
    const auto knobRow1 = controlTop + proportion (0.133f, H);
    const auto knobRowGap = proportion (0.175f, H);
    const auto knobRow2 = knobRow1 + knobRowGap;
    // The right knob column mirrors the left one, keeping the same margin from the right edge.
    const auto rightKnobX = w - knobX - knobWidth;
    const auto displayGap = proportion (0.02f, W);
    const auto displayX = knobX + knobWidth + displayGap;
    // The display fills the space between the two knob columns, less one gap on each side. Because
    // the columns are symmetric, its centre falls at about w / 2.
    const auto displayWidth = rightKnobX - displayX - displayGap;
    // The display spans both knob rows: the gap between the row tops plus one knob base.
    const auto displayHeight = knobBase + knobRowGap;
    const auto slotWidth = proportion (0.067f, W);
    const auto slotGap = proportion (0.015f, W);
    // Three slot buttons and two gaps are centred on the display's centre line.
    const auto slotX = displayX + displayWidth / 2 - (3 * slotWidth + 2 * slotGap) / 2;
    const auto slotY = knobRow1 + displayHeight + 4;
    // The square footswitch takes the smaller of 11.8 % of the height and 13 % of the width, so
    // stretching only one dimension does not enlarge it.
    const auto footswitchSize = juce::roundToInt (juce::jmin (0.118f * H, 0.13f * W));
    const auto footswitchY = knobRow2 + proportion (0.03f, H) + knobBase;
    const auto footswitchBottom = footswitchY + footswitchSize;
    const auto envelopeKnob = proportion (0.075f, W);
    const auto envelopeGap = proportion (0.022f, W);
    // Four envelope knobs with three gaps are centred horizontally in the window.
    const auto envelopeX = (w - 4 * envelopeKnob - 3 * envelopeGap) / 2;
    const auto envelopeY = footswitchBottom + 74;
    const auto toggleY = footswitchBottom + 63 + envelopeKnob / 2;
    const auto rootX = envelopeX + 4 * envelopeKnob + 3 * envelopeGap + 8;

    // Controls.
    l.previousPresetButton = { 20, presetY, 28, 26 };
    // The next button covers w - 100 to w - 72, which leaves 4 px before the save button at w -
    // 68.
    l.nextPresetButton = { w - 100, presetY, 28, 26 };
    l.savePresetButton = { w - 68, presetY, 58, 26 };
    l.morphSlider = { 20, sliderY, sliderWidth, sliderHeight };
    l.drywetSlider = { w - sliderWidth - 20, sliderY, sliderWidth, sliderHeight };
    l.grainKnob = { knobX, knobRow1, knobWidth, knobHeight };
    l.scatterKnob = { knobX, knobRow2, knobWidth, knobHeight };
    l.formantKnob = { rightKnobX, knobRow1, knobWidth, knobHeight };
    l.pitchKnob = { rightKnobX, knobRow2, knobWidth, knobHeight };
    l.donorDisplay = { displayX, knobRow1, displayWidth, displayHeight };

    for (int i = 0; i < 3; ++i)
        l.slotButtons[(size_t) i] = { slotX + i * (slotWidth + slotGap), slotY, slotWidth, 16 };

    l.importButton = { slotX - slotGap - slotWidth, slotY, slotWidth, 16 };
    l.exportButton = { slotX + 3 * (slotWidth + slotGap), slotY, slotWidth, 16 };

    const auto footswitchAt = [&] (int fifth)
    {
        // Footswitch centres sit at 1/5 to 4/5 of the width. For example, with w = 500 the second
        // is centred at 200. The integer division truncates before half the size is subtracted.
        return juce::Rectangle<int> ((fifth * w) / 5 - footswitchSize / 2, footswitchY, footswitchSize, footswitchSize);
    };

    l.recButton = footswitchAt (1);
    l.reverseButton = footswitchAt (2);
    l.phraseButton = footswitchAt (3);
    l.freezeButton = footswitchAt (4);

    l.midiModeButton = { displayX + displayWidth / 2 - 60, knobRow1 - 26, 120, 22 };
    l.recLengthSlider = { w / 5 - 52, footswitchBottom + 46, 104, 16 };

    l.attackKnob = { envelopeX, envelopeY, envelopeKnob, envelopeKnob };
    // Each envelope knob is shifted from attack by whole steps of knob width plus gap.
    l.decayKnob = l.attackKnob.translated (envelopeKnob + envelopeGap, 0);
    l.sustainKnob = l.attackKnob.translated (2 * (envelopeKnob + envelopeGap), 0);
    l.releaseKnob = l.attackKnob.translated (3 * (envelopeKnob + envelopeGap), 0);

    // (envelopeX - 56) / 2 centres the 56 px button in the space left of the envelope row.
    l.latchButton = { (envelopeX - 56) / 2, toggleY, 56, 22 };
    // The effect-envelope button takes exactly the latch button's rectangle, so both appear in
    // controls with the same bounds.
    l.effectAdsrButton = l.latchButton;
    l.rootNoteSlider = { rootX, toggleY, w - rootX - 36, 22 };
    l.inspectorButton = { w - 18, 2, 16, 16 };
    l.resizerCorner = { w - 18, h - 18, 18, 18 };

    // Header and preset band.
    const auto logoWidth = juce::roundToInt (W * 0.62f);
    // The logo is 62 % of the window wide and its height is 20 % of that rounded width.
    l.logo = { 52.0f, 4.0f, (float) logoWidth, (float) juce::roundToInt ((float) logoWidth * 0.2f) };
    l.titleGlow = { 60, 6, 310, 36 };
    l.title = { 62, 8, 308, 32 };
    l.subtitle = { 62, 41, 350, 13 };
    l.makerLine = { w - 112, 52, 104, 12 };
    l.presetBand = { 0, l.headerHeight, w, l.presetBandHeight };
    // The name runs from x = 52 to w - 108. That is 4 px right of the previous button, which ends
    // at 48, and 8 px short of the next button.
    l.presetName = { 52, l.headerHeight + 5, w - 160, 26 };

    // Labels and values around the sliders and knobs.
    const auto morph = l.morphSlider, drywet = l.drywetSlider;
    l.morphLabel = { morph.getX(), morph.getY() - 20, morph.getWidth(), 18 };
    l.drywetLabel = { drywet.getX(), drywet.getY() - 20, drywet.getWidth(), 18 };
    l.morphValue = { morph.getX(), morph.getBottom() + 4, morph.getWidth(), 16 };
    l.drywetValue = { drywet.getX(), drywet.getBottom() + 4, drywet.getWidth(), 16 };

    // Label height scales with uiScale. At 0.85 it is round (13.6) = 14, and at 1.4 it is round
    // (22.4) = 22.
    const auto labelHeight = juce::roundToInt (16.0f * l.uiScale);
    const auto under = [labelHeight] (juce::Rectangle<int> knob)
    {
        return juce::Rectangle<int> (knob.getX(), knob.getBottom() + 3, knob.getWidth(), labelHeight);
    };

    l.knobLabels = { under (l.grainKnob), under (l.scatterKnob), under (l.formantKnob), under (l.pitchKnob) };

    // The slot dots sit in the gap left of their buttons: below them the footswitches cover them.
    for (int i = 0; i < 3; ++i)
    {
        const auto& slot = l.slotButtons[(size_t) i];
        // Each 5 px dot is centred in the gap to the left of its button, level with the button's
        // middle.
        l.slotDots[(size_t) i] = { (float) slot.getX() - (float) slotGap * 0.5f - 2.5f,
                                   (float) slot.getCentreY() - 2.5f, 5.0f, 5.0f };
    }

    // Footswitch separator, captions and sub-captions.
    l.separatorY = l.recButton.getY() - juce::roundToInt (H * 0.022f);

    // The widths are rounded separately, so r20 need not equal 2 × r10 and a sub-caption may sit a
    // pixel off centre.
    const auto r10 = juce::roundToInt (W * 0.1f), r20 = juce::roundToInt (W * 0.2f);
    const auto r11 = juce::roundToInt (W * 0.11f), r22 = juce::roundToInt (W * 0.22f);
    const std::array<juce::Rectangle<int>, 4> footswitches { l.recButton, l.reverseButton, l.phraseButton, l.freezeButton };

    for (size_t i = 0; i < footswitches.size(); ++i)
    {
        const auto cx = centreX (footswitches[i]);
        const auto bottom = footswitches[i].getBottom();
        const bool freeze = i == 3;
        // The freeze caption is 10 px wider than the other three.
        const auto halfWidth = freeze ? 55 : 50;
        l.captions[i] = { cx - halfWidth, bottom + 4, 2 * halfWidth, 18 };
        l.subCaptions[i] = freeze ? juce::Rectangle<int> (cx - r11, bottom + 24, r22, 18)
                                  : juce::Rectangle<int> (cx - r10, bottom + 24, r20, 18);
    }

    // Below 460 px, texts() omits the four sub-captions.
    l.showsSubCaptions = w >= 460;

    // Record-length ticks under the slider centred below REC.
    const auto tickX0 = centreX (l.recButton) - 52;
    const auto tickY = l.recLengthSlider.getBottom() + 4;
    const float tickFractions[] { 0.0f, 0.25f, 0.5f, 1.0f };

    for (size_t i = 0; i < l.recLengthTicks.size(); ++i)
        l.recLengthTicks[i] = { tickX0 + (int) (104.0f * tickFractions[i]) - 12, tickY, 24, 16 };

    // Mode section.
    const auto latch = l.latchButton, root = l.rootNoteSlider, mode = l.midiModeButton, envelope = l.effectAdsrButton;
    l.latchLabel = { latch.getX(), latch.getBottom() + 2, latch.getWidth(), 10 };
    l.rootLabel = { root.getX(), root.getY() - 13, root.getWidth(), 12 };
    // The note name reads from the left; its box ends at the window's edge.
    l.rootName = { root.getRight() + 4, root.getY(), juce::jmin (34, w - root.getRight() - 4), 22 };
    // The read-out ends at w / 2 - 60. Because the display is centred, that is about where the 120
    // px mode button begins.
    l.inputPitch = { 10, mode.getY(), w / 2 - 70, 22 };
    // "INPUT" sits under the read-out's right end, a pixel short of the mode button. The
    // read-out's ink reaches about 11 + 3.1 x uiScale px below the button's top and the label's
    // starts 17 - 2.5 x uiScale px below it, so once the fonts grow past the default the label
    // moves down by what keeps a pixel between them.
    const auto inputLabelDrop = l.uiScale > 1.0f ? (int) std::ceil (5.6f * l.uiScale - 5.0f) : 0;
    l.inputLabel = { 10, mode.getY() + 12 + inputLabelDrop, w / 2 - 71, 10 };
    l.envShapeLabel = { envelope.getX() - 6, envelope.getBottom() + 2, envelope.getWidth() + 12, 10 };

    // The letters go under their knobs, except where that row would reach the footer's (the
    // smaller sizes): there they go above the knobs, in the free row under the footswitch
    // captions.
    const auto letterBelowY = l.attackKnob.getBottom() + 2;
    // If letters placed under the knobs would end below h - 16, where the footer starts, the row
    // moves to labelHeight + 2 px above the knobs.
    const auto letterY = letterBelowY + labelHeight > h - 16 ? l.attackKnob.getY() - 2 - labelHeight : letterBelowY;
    const std::array<juce::Rectangle<int>, 4> envelopeKnobs { l.attackKnob, l.decayKnob, l.sustainKnob, l.releaseKnob };

    for (size_t i = 0; i < envelopeKnobs.size(); ++i)
        l.envelopeLetters[i] = { envelopeKnobs[i].getX(), letterY, envelopeKnobs[i].getWidth(), labelHeight };

    // Footer; the status and stream read-outs keep a blank pixel between their texts and the
    // bottom screws (each paints the 15 px from 7 px left of its centre) and the resizer corner.
    l.footer = { 0, h - 16, w - 120, 14 };
    l.status = { 20, h - 16, 80, 14 };
    // The stream read-out is 78 px wide and ends one pixel left of the resizer corner, which sits
    // at w - 18.
    l.stream = { l.resizerCorner.getX() - 1 - 78, h - 16, 78, 14 };

    return layout;
}

// Returns a fresh list of 29 name and rectangle pairs in a fixed order, naming the slot buttons A,
// B and C.
std::vector<std::pair<const char*, juce::Rectangle<int>>> EditorLayout::controls() const
{
    return {
        { "previousPresetButton", previousPresetButton }, { "nextPresetButton", nextPresetButton },
        { "savePresetButton", savePresetButton }, { "morphSlider", morphSlider }, { "drywetSlider", drywetSlider },
        { "grainKnob", grainKnob }, { "scatterKnob", scatterKnob }, { "formantKnob", formantKnob },
        { "pitchKnob", pitchKnob }, { "recButton", recButton }, { "reverseButton", reverseButton },
        { "phraseButton", phraseButton }, { "freezeButton", freezeButton }, { "inspectorButton", inspectorButton },
        { "midiModeButton", midiModeButton }, { "rootNoteSlider", rootNoteSlider }, { "latchButton", latchButton },
        { "slotButtonA", slotButtons[0] }, { "slotButtonB", slotButtons[1] }, { "slotButtonC", slotButtons[2] },
        { "exportButton", exportButton }, { "importButton", importButton }, { "effectAdsrButton", effectAdsrButton },
        { "recLengthSlider", recLengthSlider }, { "attackKnob", attackKnob }, { "decayKnob", decayKnob },
        { "sustainKnob", sustainKnob }, { "releaseKnob", releaseKnob }, { "resizerCorner", resizerCorner },
    };
}

std::vector<std::pair<const char*, juce::Rectangle<int>>> EditorLayout::texts() const
{
    std::vector<std::pair<const char*, juce::Rectangle<int>>> all {
        { "titleGlow", titleGlow }, { "title", title }, { "subtitle", subtitle }, { "makerLine", makerLine },
        { "presetName", presetName }, { "morphLabel", morphLabel }, { "drywetLabel", drywetLabel },
        { "morphValue", morphValue }, { "drywetValue", drywetValue },
        { "grainLabel", knobLabels[0] }, { "scatterLabel", knobLabels[1] }, { "formantLabel", knobLabels[2] },
        { "pitchLabel", knobLabels[3] },
        { "recCaption", captions[0] }, { "reverseCaption", captions[1] }, { "phraseCaption", captions[2] },
        { "freezeCaption", captions[3] },
        { "tick1s", recLengthTicks[0] }, { "tick2s", recLengthTicks[1] }, { "tick3s", recLengthTicks[2] },
        { "tick5s", recLengthTicks[3] },
        { "latchLabel", latchLabel }, { "rootLabel", rootLabel }, { "rootName", rootName },
        { "inputPitch", inputPitch }, { "inputLabel", inputLabel }, { "envShapeLabel", envShapeLabel },
        { "letterA", envelopeLetters[0] }, { "letterD", envelopeLetters[1] }, { "letterS", envelopeLetters[2] },
        { "letterR", envelopeLetters[3] },
        { "footer", footer }, { "status", status }, { "stream", stream },
    };

    // The list always holds 34 entries, and the four sub-captions are appended at its end only
    // when showsSubCaptions is set, which gives 38.
    if (showsSubCaptions)
        for (auto sub : { std::pair { "recSubCaption", subCaptions[0] }, std::pair { "reverseSubCaption", subCaptions[1] },
                          std::pair { "phraseSubCaption", subCaptions[2] }, std::pair { "freezeSubCaption", subCaptions[3] } })
            all.push_back (sub);

    return all;
}
