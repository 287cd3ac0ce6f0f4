#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <utility>
#include <vector>

/** Where everything on the editor's panel goes for one window size: the bounds of the controls
    and the rectangles of the texts and marks that the panel paints around them.

    A pure function of the size, so that resized(), paint() and the timer's repaint areas agree,
    and tests can sweep every size the window allows without an editor.
*/
struct EditorLayout
{
    //==============================================================================
    // The sizes the window allows. The layout mixes fixed pixel offsets with proportional
    // sizes and is drawn for the default's proportions, so the window keeps them; below the
    // minimum the envelope row's letters would leave the window and the mode button would
    // cover the long sliders.
    static constexpr int defaultWidth = 540, defaultHeight = 600;
    static constexpr double aspectRatio = (double) defaultWidth / (double) defaultHeight;
    static constexpr int minimumWidth = 539, minimumHeight = 599;
    static constexpr int maximumWidth = 900, maximumHeight = 1000;

    /** The allowed size nearest to a stored one: the largest size of the window's proportions
        that fits within it, brought within the limits. */
    static std::pair<int, int> fitToLimits (int width, int height) noexcept;

    /** The layout of a window of this size. */
    static EditorLayout forSize (int width, int height) noexcept;

    //==============================================================================
    int width = 0, height = 0;
    float uiScale = 1.0f;            // multiplies every font height; 1 at the default width
    int headerHeight = 0, presetBandHeight = 0;

    // Controls, as resized() places them.
    juce::Rectangle<int> previousPresetButton, nextPresetButton, savePresetButton;
    juce::Rectangle<int> morphSlider, drywetSlider;
    juce::Rectangle<int> grainKnob, scatterKnob, formantKnob, pitchKnob;
    juce::Rectangle<int> donorDisplay;
    std::array<juce::Rectangle<int>, 3> slotButtons;
    juce::Rectangle<int> importButton, exportButton;
    juce::Rectangle<int> recButton, reverseButton, phraseButton, freezeButton;
    juce::Rectangle<int> midiModeButton, recLengthSlider;
    juce::Rectangle<int> attackKnob, decayKnob, sustainKnob, releaseKnob;
    juce::Rectangle<int> latchButton, effectAdsrButton, rootNoteSlider;
    juce::Rectangle<int> inspectorButton;
    juce::Rectangle<int> resizerCorner;   // the framework's corner, 18 px in the bottom right

    // Texts and marks of the panel.
    juce::Rectangle<float> logo;
    juce::Rectangle<int> titleGlow, title, subtitle, makerLine;
    juce::Rectangle<int> presetBand, presetName;
    juce::Rectangle<int> morphLabel, drywetLabel, morphValue, drywetValue;
    std::array<juce::Rectangle<int>, 4> knobLabels;          // grain, scatter, formant, pitch
    std::array<juce::Rectangle<float>, 3> slotDots;          // left of each slot button
    int separatorY = 0;                                      // first of the two rows
    std::array<juce::Rectangle<int>, 4> captions;            // rec, reverse, phrase, freeze
    std::array<juce::Rectangle<int>, 4> subCaptions;
    bool showsSubCaptions = true;
    std::array<juce::Rectangle<int>, 4> recLengthTicks;      // 1 s, 2 s, 3 s, 5 s
    juce::Rectangle<int> latchLabel, rootLabel, rootName, inputPitch, inputLabel, envShapeLabel;
    std::array<juce::Rectangle<int>, 4> envelopeLetters;     // A, D, S, R
    juce::Rectangle<int> footer, status, stream;

    /** Every control with its name, in stacking order. */
    std::vector<std::pair<const char*, juce::Rectangle<int>>> controls() const;
    /** Every text rectangle with its name. */
    std::vector<std::pair<const char*, juce::Rectangle<int>>> texts() const;
};
