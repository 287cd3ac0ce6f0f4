#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's own slider drawing: a thin green track with a glowing thumb for horizontal
    sliders, and a dark knob inside a green value arc, with a pointer dot and a read-out, for
    rotary knobs. Everything else keeps the standard look.
*/
class VeltramorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VeltramorLookAndFeel() = default;

    /** Draws a single-value horizontal slider, whatever its style. */
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

    /** Draws a knob with its value arc, pointer dot and value read-out; the dot stands clear of
        the read-out's glyphs, further out where it would meet them. */
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;

    /** The knob's read-out: a percentage on ranges up to 1, else the signed value. */
    static juce::String rotaryReadout (const juce::Slider&, float sliderPosProportional);

    /** A read-out as it fits its knob. In the cap's box: at 9 px when it fits, else without the
        sign of a positive value, else at the largest smaller height down to minimumReadoutHeight.
        A read-out that fits the cap at none of those heights spreads over the knob's face, at the
        largest height that fits the face's width. An empty text when even that does not fit, so
        that no digit is ever cut or drawn smaller. */
    struct FittedReadout
    {
        juce::String text;
        float fontHeight = 0.0f;
        bool acrossFace = false;   // drawn in the face's box rather than the cap's
    };
    static FittedReadout fitReadout (const juce::String& readout, int capWidth, int faceWidth);

    /** The read-out's heights: the usual one, and the least, that of the panel's smallest texts. */
    static constexpr float readoutHeight = 9.0f, minimumReadoutHeight = 7.0f;

private:
    /** What the glyphs of a text drawn centred in that box cover; empty for no text. */
    static juce::Rectangle<float> inkBounds (const juce::String& text, const juce::Font&, juce::Rectangle<int> box);

    /** The least gap, in pixels, between the pointer dot's edge and the read-out's glyphs. */
    static constexpr float dotClearance = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltramorLookAndFeel)
};
