/*
 * Paints a toggle button as a round footswitch. Its size comes from the smaller side of the bounds
 * after a 4 px margin, while the LED keeps a fixed pixel size. The constructor makes each click
 * flip the toggle state. paintButton reads that state and the down flag on every draw and paints,
 * in order, a drop shadow, a gradient body, a recessed ring, the cap, a highlight, a rim and the
 * LED. Its glows are added only while the switch is on.
 */
#include "editor/FootswitchButton.h"

FootswitchButton::FootswitchButton (const juce::String& buttonName)
    : juce::Button (buttonName)
{
    setClickingTogglesState (true);
}

void FootswitchButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    // The margin is 4 px on each side, and jmax keeps the inner size at zero rather than negative
    // for buttons under 8 px. Example: a 60×40 button gives inner 52×32, so d = 32, r = 16, cap
    // radius c ≈ 13.1 and centre (30, 20).
    const auto innerWidth = juce::jmax ((float) getWidth() - 8.0f, 0.0f);
    const auto innerHeight = juce::jmax ((float) getHeight() - 8.0f, 0.0f);
    const auto cx = innerWidth / 2.0f + 4.0f;
    const auto cy = innerHeight / 2.0f + 4.0f;
    const auto d = juce::jmin (innerWidth, innerHeight);
    const auto r = d / 2.0f;
    const auto c = 0.41f * d;
    const auto o = shouldDrawButtonAsDown ? 1.5f : 0.0f;
    // The LED's top edge sits 0.31·d above the centre. With d = 32 it starts at cy − 9.92, so the
    // 10 px dot spans roughly cy − 9.9 to cy + 0.1.
    const auto ly = cy - 0.31f * d;
    const bool on = getToggleState();

    const auto green = juce::Colour (0xff44ff44);
    const auto white = juce::Colours::white;

    if (on)
    {
        g.setColour (green.withAlpha (0.13f));
        // The halo reaches 6 px past the body on every side and is painted first, so everything
        // else covers its middle.
        g.fillEllipse (cx - r - 6.0f, cy - r - 6.0f, d + 12.0f, d + 12.0f);
    }

    g.setColour (juce::Colours::black.withAlpha (0.7f));
    // The shadow is the body shifted 2 px right and 4 px down. Drawn before the body, it shows
    // only along the lower-right edge.
    g.fillEllipse (cx - r + 2.0f, cy - r + 4.0f, d, d);

    g.setGradientFill ({ juce::Colour (0xff555555), cx - 0.225f * d, cy - 0.375f * d,
                         juce::Colour (0xff181818), cx + 0.175f * d, cy + 0.325f * d, false });
    g.fillEllipse (cx - r, cy - r, d, d);

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillEllipse (cx - 0.45f * d, cy - 0.45f * d, 0.9f * d, 0.9f * d);

    // Pressing moves only the cap's shading, not the cap.
    g.setGradientFill ({ juce::Colour (on ? 0xff142814 : 0xff252525), cx, cy - 0.5f * c + o,
                         juce::Colour (on ? 0xff080f08 : 0xff0a0a0a), cx, cy + 0.65f * c + o, false });
    g.fillEllipse (cx - c, cy - c, 2.0f * c, 2.0f * c);

    // The highlight is left out entirely while the button is held down.
    if (! shouldDrawButtonAsDown)
    {
        g.setGradientFill ({ white.withAlpha (0.28f), cx - 0.11f * d, cy - 0.34f * d,
                             white.withAlpha (0.0f), cx + 0.05f * d, cy - 0.04f * d, false });
        g.fillEllipse (cx - 0.325f * d, cy - 0.44f * d, 0.625f * d, 0.41f * d);
    }

    g.setColour (juce::Colour (on ? 0xff385038 : 0xff3a3a3a));
    g.drawEllipse (cx - r, cy - r, d, d, 1.5f);

    // The LED keeps its pixel size whatever the button's size.
    if (on)
    {
        g.setColour (green.withAlpha (0.45f));
        g.fillEllipse (cx - 8.0f, ly - 3.0f, 16.0f, 16.0f);
    }

    g.setColour (juce::Colour (on ? 0xff88ff88 : 0xff0b250b));
    g.fillEllipse (cx - 5.0f, ly, 10.0f, 10.0f);

    if (on)
    {
        g.setColour (white.withAlpha (0.55f));
        g.fillEllipse (cx - 2.25f, ly + 0.6f, 2.75f, 2.1f);
    }
}
