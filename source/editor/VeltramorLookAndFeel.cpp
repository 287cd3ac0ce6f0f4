/*
 * Draws horizontal sliders as a rounded track filled up to the thumb, with a gradient thumb and a
 * highlight, and rotary knobs as a track arc, a green value arc, a glow that grows with the
 * position, a shaded knob with a smaller cap, a pointer dot and a text read-out. rotaryReadout
 * makes the read-out's text, and fitReadout sizes it for the cap's box or the wider face's box.
 * inkBounds lays the text out the way drawText does, so the dot can be moved outward until it
 * clears the glyphs. Fitting, measuring and drawing all use the same bold font and centred layout,
 * so a change to one must be made to all three.
 */
#include "editor/VeltramorLookAndFeel.h"

void VeltramorLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                             float sliderPos, float, float,
                                             juce::Slider::SliderStyle, juce::Slider&)
{
    const auto left = (float) x;
    const auto cy = (float) y + (float) height / 2.0f;
    // sliderPos is a pixel x-coordinate, not a proportion, so the filled part's width is p - left.
    const auto p = sliderPos;

    g.setGradientFill ({ juce::Colour (0xff0d200d), left, cy, juce::Colour (0xff071407), left + (float) width, cy, false });
    g.fillRoundedRectangle (left, cy - 2.5f, (float) width, 5.0f, 2.5f);

    g.setGradientFill ({ juce::Colour (0xff1a8a1a), left, cy, juce::Colour (0xff44ff44), p, cy, false });
    g.fillRoundedRectangle (left, cy - 2.5f, p - left, 5.0f, 2.5f);

    g.setGradientFill ({ juce::Colour (0xff5fff5f), p - 4.8f, cy - 10.4f, juce::Colour (0xff1a8a1a), p + 4.8f, cy + 10.4f, false });
    // The thumb is 12 by 26 px, centred on the position, so it reaches 6 px past either end of the
    // track.
    g.fillRoundedRectangle (p - 6.0f, cy - 13.0f, 12.0f, 26.0f, 3.5f);

    g.setColour (juce::Colours::white.withAlpha (0.18f));
    g.fillRoundedRectangle (p - 3.5f, cy - 10.0f, 7.0f, 8.32f, 2.0f);
}

void VeltramorLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                             float pos, float a0, float a1, juce::Slider& slider)
{
    const auto cx = (float) x + (float) width / 2.0f;
    const auto cy = (float) y + (float) height / 2.0f;
    // A 60 by 50 box gives R = 22, t = 3.85, arcRadius of about 20.08, K = 15.15 and k of about
    // 11.51. The arc is centred in its stroke, so its outer edge lies on R.
    const auto R = (float) juce::jmin (width, height) / 2.0f - 3.0f;
    const auto t = 0.175f * R;
    const auto arcRadius = R - t / 2.0f;
    const auto K = R - t - 3.0f;
    const auto k = 0.76f * K;
    const auto av = a0 + pos * (a1 - a0);

    const auto green = juce::Colour (0xff44ff44);
    const auto white = juce::Colours::white;
    const juce::PathStrokeType arcStroke (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, a0, a1, true);
    g.setColour (juce::Colour (0xff1c1c1c));
    g.strokePath (track, arcStroke);

    // At positions up to 0.004 only the dark track is drawn.
    if (pos > 0.004f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, a0, av, true);
        g.setColour (green);
        g.strokePath (value, arcStroke);
    }

    if (pos > 0.01f)
    {
        // The glow's alpha rises with the position, up to 0.1 at full, and reaches 2 px beyond R.
        g.setColour (green.withAlpha (0.1f * pos));
        g.fillEllipse (cx - R - 2.0f, cy - R - 2.0f, 2.0f * R + 4.0f, 2.0f * R + 4.0f);
    }

    g.setColour (juce::Colours::black.withAlpha (0.65f));
    g.fillEllipse (cx - K + 2.0f, cy - K + 3.0f, 2.0f * K, 2.0f * K);

    g.setGradientFill ({ juce::Colour (0xff2a2a2a), cx - 0.35f * K, cy - 0.35f * K,
                         juce::Colour (0xff0d0d0d), cx + 0.55f * K, cy + 0.55f * K, true });
    g.fillEllipse (cx - K, cy - K, 2.0f * K, 2.0f * K);

    g.setGradientFill ({ juce::Colour (0xff1d1d1d), cx, cy - 0.55f * k, juce::Colour (0xff090909), cx, cy + 0.55f * k, false });
    g.fillEllipse (cx - k, cy - k, 2.0f * k, 2.0f * k);

    g.setColour (juce::Colour (0xff444444));
    g.drawEllipse (cx - K, cy - K, 2.0f * K, 2.0f * K, 1.2f);

    g.setGradientFill ({ white.withAlpha (0.2f), cx - 0.2f * K, cy - 0.62f * K,
                         white.withAlpha (0.0f), cx + 0.1f * K, cy - 0.1f * K, false });
    g.fillEllipse (cx - 0.55f * K, cy - 0.74f * K, 0.68f * K, 0.42f * K);

    const juce::Rectangle<int> capBox ((int) (cx - k), (int) (cy - 7.0f), (int) (2.0f * k), 14);
    // Both boxes are 14 px tall and centred on cy. Only the face's width is clamped at zero,
    // because K drops below zero on very small knobs.
    const juce::Rectangle<int> faceBox ((int) (cx - K), (int) (cy - 7.0f), juce::jmax (0, (int) (2.0f * K)), 14);
    const auto readout = fitReadout (rotaryReadout (slider, pos), capBox.getWidth(), faceBox.getWidth());
    const auto readoutBox = readout.acrossFace ? faceBox : capBox;
    const juce::Font readoutFont (readout.fontHeight, juce::Font::bold);

    // The dot is the read-out's green: where it met a glyph the two would merge, so it slides out
    // along its own direction until it stands clear of the text.
    const auto s = juce::jmax (0.22f * K, 5.0f);
    // Rotary angles run clockwise from 12 o'clock and cos/sin run from the x axis, with y pointing
    // down. Subtracting a quarter turn makes angle 0 give the direction (0, -1), straight up.
    const auto ad = av - juce::MathConstants<float>::halfPi;
    const juce::Point<float> centre (cx, cy), direction (std::cos (ad), std::sin (ad));
    const auto ink = inkBounds (readout.text, readoutFont, readoutBox);
    auto dotDistance = 0.6f * k;

    // The loop moves the dot outward in 0.25 px steps until the nearest point of the ink rectangle
    // is at least the dot's radius plus dotClearance from its centre. With no ink, the dot stays
    // at 0.6 k.
    while (! ink.isEmpty() && ink.getConstrainedPoint (centre + direction * dotDistance)
                                  .getDistanceFrom (centre + direction * dotDistance) < s / 2.0f + dotClearance)
        dotDistance += 0.25f;

    const auto dot = centre + direction * dotDistance;
    g.setColour (green.withAlpha (0.85f + 0.15f * pos));
    g.fillEllipse (dot.x - s / 2.0f, dot.y - s / 2.0f, s, s);

    // fitReadout's empty text leaves only the dot.
    if (readout.text.isNotEmpty())
    {
        g.setColour (green.withAlpha (0.8f));
        g.setFont (readoutFont);
        g.drawText (readout.text, readoutBox, juce::Justification::centred, true);
    }
}

juce::Rectangle<float> VeltramorLookAndFeel::inkBounds (const juce::String& text, const juce::Font& font,
                                                        juce::Rectangle<int> box)
{
    if (text.isEmpty())
        return {};

    // Laid out as drawText lays it out.
    juce::GlyphArrangement glyphs;
    // The ellipsis flag matches drawText's, so a text that drawText shortens is measured shortened
    // too.
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, (float) box.getWidth(), true);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), (float) box.getX(), (float) box.getY(),
                          (float) box.getWidth(), (float) box.getHeight(), juce::Justification::centred);

    juce::Path outlines;
    glyphs.createPath (outlines);
    // The outlines' bounds cover the drawn glyphs only, not the line's ascent or its spaces.
    return outlines.getBounds();
}

juce::String VeltramorLookAndFeel::rotaryReadout (const juce::Slider& slider, float pos)
{
    // The whole percent below the position; the small allowance keeps a grid value such as 0.3,
    // stored as 0.29999998, from showing "29%".
    if (slider.getMaximum() <= 1.0)
        return juce::String ((int) std::floor (pos * 100.0f + 1.0e-3f)) + "%";

    const auto value = slider.getValue();
    // Zero counts as positive: 0.0 shows "+0.0", and -1.5 shows "-1.5".
    return (value >= 0.0 ? "+" : "") + juce::String (value, 1);
}

VeltramorLookAndFeel::FittedReadout VeltramorLookAndFeel::fitReadout (const juce::String& readout,
                                                                     int capWidth, int faceWidth)
{
    const auto widthAt = [] (const juce::String& text, float height)
    {
        return juce::Font (height, juce::Font::bold).getStringWidthFloat (text);
    };

    auto text = readout;

    // The plus sign is dropped only when the text is too wide at 9 px.
    if (widthAt (text, readoutHeight) > (float) capWidth && text.startsWithChar ('+'))
        text = text.substring (1);

    // Widths grow with the height, so the first height that fits, counting down, is the largest.
    const auto largestHeightWithin = [&] (int boxWidth)
    {
        // The loop tries heights 9, 8.75 and so on down to 7, nine in all.
        for (auto height = readoutHeight; height >= minimumReadoutHeight; height -= 0.25f)
            if (widthAt (text, height) <= (float) boxWidth)
                return height;

        return 0.0f;
    };

    // Only the cap's box is tried first; the face's box is tried only if no height fits the cap.
    if (const auto height = largestHeightWithin (capWidth); height > 0.0f)
        return { text, height, false };

    // Smaller would not be read: on the small envelope knobs "100%" takes the face beyond the cap.
    if (const auto height = largestHeightWithin (faceWidth); height > 0.0f)
        return { text, height, true };

    // An empty text with height 0 tells drawRotarySlider to draw no read-out.
    return {};
}
