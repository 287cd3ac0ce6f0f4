/*
 * Tests drawing code in four areas. The first is GlyphRecorder's record of drawn texts (string,
 * colour, font height, boldness, area and glyph bounds) and filled shapes. The others are
 * FootswitchButton's painting, VeltramorLookAndFeel's rotary and linear sliders, and the editor's
 * knobs and footswitches at its allowed sizes. Helpers paint a single component into a
 * GlyphRecorder render, and tests read pixels from the image and entries from the recorded texts
 * and fills. The sweeps over sizes and values skip knobs whose drawing would repeat one already
 * checked. They cap failure messages at 12 and count the rest for a final check.
 */
#include "editor/FootswitchButton.h"
#include "editor/VeltramorLookAndFeel.h"
#include "support/EditorHarness.h"
#include "support/GlyphRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>
#include <utility>

TEST (GlyphRecorder, recordsEachTextWithItsColourFontAndRectangleAndPutsSpacesBack)
{
    const auto snapshot = GlyphRecorder::render (300, 100, [] (juce::Graphics& g)
    {
        g.setColour (juce::Colour (0xff44ff44));
        g.setFont (juce::Font (12.0f, juce::Font::bold));
        // The recorded area is the rectangle passed to drawText, not the ink the glyphs cover.
        g.drawText ("Init *", juce::Rectangle<int> (10, 10, 200, 20), juce::Justification::centred, true);
        g.setColour (juce::Colour (0xff333333));
        g.setFont (juce::Font (8.0f));
        // The spaced string must come back whole, with single and double spaces in place.
        g.drawText ("T A M S K  A U D I O", juce::Rectangle<int> (0, 40, 300, 14), juce::Justification::centred, true);
        g.drawText ("GRAIN", juce::Rectangle<int> (0, 60, 50, 14), juce::Justification::centred, true);
        g.drawText ("FORMANT", juce::Rectangle<int> (200, 60, 50, 14), juce::Justification::centred, true);
        // A long caption in a 40 px box with ellipses allowed is recorded shortened, ending in
        // "...".
        g.drawText ("A rather long caption", juce::Rectangle<int> (0, 80, 40, 14), juce::Justification::centredLeft, true);
    });

    const auto* preset = snapshot.findOne ("Init *");
    ASSERT_NE (preset, nullptr);
    EXPECT_EQ (preset->colour, juce::Colour (0xff44ff44));
    EXPECT_FLOAT_EQ (preset->fontHeight, 12.0f);
    EXPECT_TRUE (preset->bold);
    EXPECT_EQ (preset->area, juce::Rectangle<int> (10, 10, 200, 20));

    EXPECT_NE (snapshot.findOne ("T A M S K  A U D I O"), nullptr);
    EXPECT_NE (snapshot.findOne ("GRAIN"), nullptr);
    EXPECT_NE (snapshot.findOne ("FORMANT"), nullptr);

    ASSERT_FALSE (snapshot.texts.empty());
    EXPECT_TRUE (snapshot.texts.back().text.endsWith ("...")) << snapshot.texts.back().text;
}

TEST (GlyphRecorder, recordsEachFilledShapeWithItsBoundsAndColour)
{
    const auto snapshot = GlyphRecorder::render (100, 100, [] (juce::Graphics& g)
    {
        // An alpha of 0.5 is recorded as byte 128.
        g.setColour (juce::Colour (0xff44ff44).withAlpha (0.5f));
        g.fillEllipse (10.0f, 20.0f, 6.0f, 6.0f);
        // The origin shift shows in the recorded bounds, which are in image coordinates: (0, 0)
        // becomes (30, 40).
        g.setOrigin (30, 40);
        g.setGradientFill ({ juce::Colours::white, 0.0f, 0.0f, juce::Colours::black, 10.0f, 0.0f, false });
        g.fillRoundedRectangle (0.0f, 0.0f, 10.0f, 5.0f, 2.0f);
    });

    ASSERT_EQ (snapshot.fills.size(), 2u);
    EXPECT_EQ (snapshot.fills[0].bounds, juce::Rectangle<float> (10.0f, 20.0f, 6.0f, 6.0f));
    EXPECT_EQ (snapshot.fills[0].colour, juce::Colour (0xff44ff44).withAlpha ((juce::uint8) 128));
    EXPECT_EQ (snapshot.fills[1].bounds, juce::Rectangle<float> (30.0f, 40.0f, 10.0f, 5.0f));
    // A gradient fill is recorded with a transparent colour, since it has no single solid colour.
    EXPECT_TRUE (snapshot.fills[1].colour.isTransparent());
}

namespace
{
    juce::Image paintFootswitch (int width, int height, bool on, bool highlighted, bool down)
    {
        // The toggle state is set without notification, so nothing but the painting reacts to it.
        FootswitchButton button ("REC");
        button.setSize (width, height);
        button.setToggleState (on, juce::dontSendNotification);

        // The image has the button's own size, so button pixels map one to one.
        return GlyphRecorder::render (width, height, [&] (juce::Graphics& g)
        {
            button.paintButton (g, highlighted, down);
        }).image;
    }

    // Both images are taken to be the same size. Only a's extent is scanned.
    bool sameImages (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    // The framework's default rotary arc: from 1.2 pi to 2.8 pi, 0 pointing up, clockwise.
    constexpr float startAngle = juce::MathConstants<float>::pi * 1.2f;
    constexpr float endAngle = juce::MathConstants<float>::pi * 2.8f;

    // Angle 0 points up and grows clockwise: x = cx + r sin(angle) and y = cy - r cos(angle), each
    // floored. The default centre (30, 30) is the middle of a 60 px knob.
    juce::Point<int> pixelOnArc (float angle, float radius, float cx = 30.0f, float cy = 30.0f)
    {
        return { (int) std::floor (cx + radius * std::sin (angle)), (int) std::floor (cy - radius * std::cos (angle)) };
    }

    GlyphRecorder::Snapshot paintKnob (double minimum, double maximum, double value)
    {
        VeltramorLookAndFeel lookAndFeel;
        juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        slider.setRange (minimum, maximum, 0.0);
        slider.setValue (value, juce::dontSendNotification);
        // The slider position is the value's proportion of the range, as drawRotarySlider expects.
        const auto pos = (float) ((value - minimum) / (maximum - minimum));

        return GlyphRecorder::render (60, 60, [&] (juce::Graphics& g)
        {
            lookAndFeel.drawRotarySlider (g, 0, 0, 60, 60, pos, startAngle, endAngle, slider);
        });
    }

    juce::Image paintLinearSlider (float thumbPosition)
    {
        VeltramorLookAndFeel lookAndFeel;
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);

        return GlyphRecorder::render (200, 32, [&] (juce::Graphics& g)
        {
            // The thumb position and the slider's extent, 0 to 200, are in pixels across the 200
            // px image.
            lookAndFeel.drawLinearSlider (g, 0, 0, 200, 32, thumbPosition, 0.0f, 200.0f,
                                          juce::Slider::LinearHorizontal, slider);
        }).image;
    }
}

//==============================================================================
TEST (FootswitchDrawing, offShowsADarkLedAndNoGlow)
{
    const auto image = paintFootswitch (100, 100, false, false, false);

    // LED (45, 21.48, 10, 10); the glow ring would reach (1, 50).
    EXPECT_EQ (image.getPixelAt (50, 27), juce::Colour (0xff0b250b));
    // Off, the pixel where the glow ring would be stays fully transparent.
    EXPECT_EQ (image.getPixelAt (1, 50).getAlpha(), 0);
    // Inside the body, outside the well and the rim: opaque.
    EXPECT_EQ (image.getPixelAt (5, 50).getAlpha(), 255);
}

TEST (FootswitchDrawing, onLightsTheLedWithItsSparkAndAGlowRing)
{
    // With the button on, the LED turns from 0xff0b250b to 0xff88ff88.
    const auto image = paintFootswitch (100, 100, true, false, false);

    EXPECT_EQ (image.getPixelAt (50, 29), juce::Colour (0xff88ff88));

    // The spark is white over the LED.
    const auto spark = image.getPixelAt (49, 23);
    // Red more than 20 above the LED's 0x88 shows white painted over the green.
    EXPECT_GT (spark.getRed(), 0x88 + 20);

    // The glow ellipse (-2, -2, 104, 104) at alpha byte 33, outside the body.
    const auto glow = image.getPixelAt (1, 50);
    EXPECT_EQ (glow.getAlpha(), 33);
    EXPECT_GT (glow.getGreen(), 200);
    // The ring is an ellipse, so the image corner lies outside it.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);   // the corner lies outside the ring
}

TEST (FootswitchDrawing, holdingItDropsTheHighlightButKeepsTheLedAndGlow)
{
    for (bool on : { false, true })
    {
        SCOPED_TRACE (on ? "on" : "off");
        const auto released = paintFootswitch (100, 100, on, false, false);
        const auto held = paintFootswitch (100, 100, on, false, true);

        // Near the highlight's bright end at (39.88, 18.72).
        EXPECT_GT (released.getPixelAt (40, 19).getBrightness(), held.getPixelAt (40, 19).getBrightness() + 0.1f);

        // Holding changes only the highlight: the LED pixel and the glow pixel match exactly.
        EXPECT_EQ (held.getPixelAt (50, 29), released.getPixelAt (50, 29));
        EXPECT_EQ (held.getPixelAt (1, 50), released.getPixelAt (1, 50));
    }
}

TEST (FootswitchDrawing, hoveringChangesNothing)
{
    for (bool on : { false, true })
        for (bool down : { false, true })
            EXPECT_TRUE (sameImages (paintFootswitch (100, 100, on, true, down), paintFootswitch (100, 100, on, false, down)));
}

TEST (FootswitchDrawing, aWideSwitchKeepsACircularBodyInTheMiddle)
{
    // The body's diameter follows the smaller side: 100 - 8 = 92, centred at x 100.
    const auto image = paintFootswitch (200, 100, false, false, false);

    // Body of diameter 92 centred at x 100: from 54 to 146.
    EXPECT_EQ (image.getPixelAt (51, 50).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (57, 50).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (142, 50).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (100, 27), juce::Colour (0xff0b250b));
}

TEST (FootswitchDrawing, aTinySwitchDrawsOnlyItsLed)
{
    // 8 x 20: no inner area across, so diameter 0; the LED's top edge sits at the centre row 10.
    const auto image = paintFootswitch (8, 20, false, false, false);

    // The LED reaches below the centre row, while the corner area stays transparent.
    EXPECT_EQ (image.getPixelAt (4, 15), juce::Colour (0xff0b250b));
    EXPECT_EQ (image.getPixelAt (4, 4).getAlpha(), 0);
}

//==============================================================================
TEST (KnobDrawing, theValueArcFollowsThePosition)
{
    // 24.6375 = 27 - 4.725 / 2, the middle of the arc's stroke.
    const auto arcRadius = 24.6375f;   // a 60 x 60 knob: R 27, arc 4.725 wide
    // A quarter and three quarters of the sweep are 1.6 pi and 2.4 pi, just left and right of the
    // top. A value of 0.5 lights only the left one.
    const auto leftOfTop = pixelOnArc (startAngle + 0.25f * (endAngle - startAngle), arcRadius);
    const auto rightOfTop = pixelOnArc (startAngle + 0.75f * (endAngle - startAngle), arcRadius);

    struct Case { double value; bool leftLit, rightLit; };
    const Case cases[] = { { 0.0, false, false }, { 0.5, true, false }, { 1.0, true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        const auto image = paintKnob (0.0, 1.0, c.value).image;

        const auto left = image.getPixelAt (leftOfTop.x, leftOfTop.y);
        const auto right = image.getPixelAt (rightOfTop.x, rightOfTop.y);
        EXPECT_EQ (left.getGreen() > 200, c.leftLit) << left.toString();
        EXPECT_EQ (right.getGreen() > 200, c.rightLit) << right.toString();
    }

    // At 0 the track shows bare, with no glow over it.
    const auto unlit = paintKnob (0.0, 1.0, 0.0).image;
    // 0xff1c1c1c is the bare track's colour, with nothing blended over it.
    EXPECT_EQ (unlit.getPixelAt (leftOfTop.x, leftOfTop.y), juce::Colour (0xff1c1c1c));
}

TEST (KnobDrawing, thePointerDotSitsAtTheValueAngle)
{
    // 0.6 of the cap radius (14.649) from the centre, along the start angle at 0.
    const auto dot = pixelOnArc (startAngle, 0.6f * 14.649f);
    const auto image = paintKnob (0.0, 1.0, 0.0).image;
    EXPECT_GT (image.getPixelAt (dot.x, dot.y).getGreen(), 200);

    // The same distance on the opposite side must stay dark, so only one dot is drawn.
    const auto opposite = pixelOnArc (startAngle + juce::MathConstants<float>::pi, 0.6f * 14.649f);
    EXPECT_LT (image.getPixelAt (opposite.x, opposite.y).getGreen(), 80);
}

TEST (KnobDrawing, theReadoutShowsAPercentageOrTheSignedValue)
{
    struct Case { double minimum, maximum, value; const char* readout; };
    // A maximum of 1 or less gives a percentage cut to whole units: 0.999 gives 99%, while
    // 0.29999998 still gives 30%. Wider ranges show a signed value with one decimal, and 0.01
    // reads "+0.0".
    const Case cases[] = {
        { 0.0, 1.0, 0.0, "0%" },
        { 0.0, 1.0, 0.5, "50%" },
        { 0.0, 1.0, 0.29999998, "30%" },   // how the parameter grid stores 0.3
        { 0.0, 1.0, 0.999, "99%" },
        { 0.0, 1.0, 1.0, "100%" },
        { -12.0, 12.0, 7.0, "+7.0" },
        { -12.0, 12.0, 0.0, "+0.0" },
        { -12.0, 12.0, -12.0, "-12.0" },
        { 0.001, 10.0, 0.5, "+0.5" },
        { 0.001, 5.0, 0.01, "+0.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.readout);
        const auto snapshot = paintKnob (c.minimum, c.maximum, c.value);
        const auto* readout = snapshot.findOne (c.readout);
        ASSERT_NE (readout, nullptr);

        EXPECT_EQ (readout->colour, juce::Colour (0xff44ff44).withAlpha ((juce::uint8) 204));
        EXPECT_FLOAT_EQ (readout->fontHeight, 9.0f);
        EXPECT_TRUE (readout->bold);
        // In a 60 px knob the read-out's box is centred near (29.5, 30).
        EXPECT_EQ (readout->area, juce::Rectangle<int> (15, 23, 29, 14));
    }
}

//==============================================================================
TEST (LinearSliderDrawing, theThumbAndFillFollowThePosition)
{
    const auto middle = paintLinearSlider (100.0f);

    // Thumb (94, 3, 12, 26), below its highlight.
    const auto thumb = middle.getPixelAt (100, 24);
    EXPECT_EQ (thumb.getAlpha(), 255);
    EXPECT_GT (thumb.getGreen(), 0x80);

    // Value fill left of the thumb, bare track right of it, nothing above the track.
    EXPECT_GT (middle.getPixelAt (60, 16).getGreen(), 0x90);
    EXPECT_LT (middle.getPixelAt (150, 16).getGreen(), 0x30);
    EXPECT_EQ (middle.getPixelAt (150, 16).getAlpha(), 255);
    // Row 5 is above the track, where nothing is drawn.
    EXPECT_EQ (middle.getPixelAt (60, 5).getAlpha(), 0);

    // At the minimum the fill is empty and the thumb is centred on the track's left end.
    const auto minimum = paintLinearSlider (0.0f);
    // At position 0 the thumb is centred on x 0, so its right half still covers x 2.
    EXPECT_EQ (minimum.getPixelAt (2, 24).getAlpha(), 255);
    EXPECT_GT (minimum.getPixelAt (2, 24).getGreen(), 0x80);
    EXPECT_LT (minimum.getPixelAt (60, 16).getGreen(), 0x30);
    EXPECT_EQ (minimum.getPixelAt (8, 5).getAlpha(), 0);
}

//==============================================================================
TEST (EditorDrawing, theEditorsKnobsDrawTheirReadoutsInsideTheirBounds)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    // Only these two parameters are set; the other read-outs show the parameters' defaults.
    harness.setParameter ("scatter", 0.25f);
    harness.setParameter ("pitch", -4.5f);

    struct Case { const char* readout; juce::Slider& knob; };
    const Case cases[] = {
        { "0%", editor.grainKnob },      { "25%", editor.scatterKnob },
        { "50%", editor.formantKnob },   { "-4.5", editor.pitchKnob },
        { "+0.0", editor.attackKnob },   { "+0.2", editor.decayKnob },
        { "100%", editor.sustainKnob },  { "+0.5", editor.releaseKnob },
    };

    // At the largest size every read-out fits its knob's cap.
    editor.setSize (900, 1000);
    // Renders the whole window, so read-out areas can be compared with the knobs' bounds.
    const auto snapshot = EditorHarness::renderWindow (editor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.readout);
        const auto* text = snapshot.findOne (c.readout);
        ASSERT_NE (text, nullptr);
        EXPECT_TRUE (c.knob.getBounds().contains (text->area)) << text->area.toString();
    }
}

TEST (EditorDrawing, theEnvelopeReadOutsShowTheirWholeValuesAtTheDefaultSize)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    // At 540 x 600 the 40-pixel envelope knobs leave a 16-pixel read-out box: "+0.2" does not
    // fit, so the sign goes; no read-out is cut short.
    const auto snapshot = EditorHarness::renderWindow (editor);

    for (const auto& text : snapshot.texts)
        EXPECT_FALSE (text.text.endsWith ("...") || text.text.endsWithChar ((juce::juce_wchar) 0x2026)) << text.text;

    for (auto* knob : { &editor.attackKnob, &editor.decayKnob, &editor.releaseKnob })
    {
        // One decimal and no sign, since the read-out drops its "+" at this size.
        const auto whole = juce::String (knob->getValue(), 1);
        const auto* readout = snapshot.findOne (whole);
        ASSERT_NE (readout, nullptr) << whole;
        EXPECT_EQ (readout->area.getWidth(), 16) << readout->area.toString();
    }
}

TEST (EditorDrawing, theFootswitchesShowTheirParameterState)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    // Only "engage" is switched on before the render; the two footswitches are checked against
    // each other.
    harness.setParameter ("engage", 1.0f);

    const auto image = GlyphRecorder::render (editor).image;

    // The LED sits 0.31 of the body's diameter above the switch's centre; 70 x 70 switches.
    const auto ledPixel = [&image] (const juce::Component& footswitch)
    {
        const auto b = footswitch.getBounds();
        const auto d = (float) b.getWidth() - 8.0f;
        return image.getPixelAt (b.getCentreX(), b.getY() + juce::roundToInt (d / 2.0f + 4.0f - 0.31f * d) + 6);
    };

    // With "engage" on, freezeButton's LED is lit while recButton's stays dark.
    EXPECT_EQ (ledPixel (editor.freezeButton), juce::Colour (0xff88ff88));
    EXPECT_EQ (ledPixel (editor.recButton), juce::Colour (0xff0b250b));
}

namespace
{
    /** The texts a knob of that size draws for a value. */
    std::vector<GlyphRecorder::Text> knobTexts (int size, double minimum, double maximum, double value)
    {
        VeltramorLookAndFeel lookAndFeel;
        juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        slider.setRange (minimum, maximum, 0.0);
        slider.setValue (value, juce::dontSendNotification);
        // The slider position is the value's proportion of the range, as in paintKnob.
        const auto pos = (float) ((value - minimum) / (maximum - minimum));

        return GlyphRecorder::render (size, size, [&] (juce::Graphics& g)
        {
            lookAndFeel.drawRotarySlider (g, 0, 0, size, size, pos, startAngle, endAngle, slider);
        }).texts;
    }
}

TEST (KnobDrawing, aReadOutShowsItsWholeValueOrNothing)
{
    struct Case { int size; double minimum, maximum, value; const char* shown; float fontHeight; };

    // 40 px is the envelope knobs' size at the default width; 89 x 74 the pitch knob's.
    // "100%" fits the 40-px knob's 16-px cap at no legible height: it spreads over the 22-px face.
    for (const auto& c : { Case { 40, 0.0, 1.0, 1.0, "100%", 8.25f },
                           Case { 40, 0.0, 1.0, 0.5, "50%", 7.75f },
                           Case { 40, 0.001, 10.0, 2.5, "2.5", 9.0f },
                           Case { 40, 0.001, 5.0, 0.3, "0.3", 9.0f },
                           Case { 40, 0.001, 10.0, 10.0, "10.0", 7.5f },
                           Case { 74, -12.0, 12.0, 7.0, "+7.0", 9.0f },
                           Case { 74, -12.0, 12.0, -12.0, "-12.0", 9.0f },
                           // Too small a box for any legible height: nothing rather than "10".
                           Case { 32, 0.0, 1.0, 1.0, "", 0.0f },
                           Case { 32, 0.001, 10.0, 2.5, "2.5", 7.0f } })
    {
        // The message names the size and value for every expectation of this case.
        const auto where = testing::Message() << c.size << " px, value " << c.value;
        const auto texts = knobTexts (c.size, c.minimum, c.maximum, c.value);

        // An empty expected string means the knob must draw no text at all.
        if (juce::String (c.shown).isEmpty())
        {
            // The stream after an EXPECT runs only on failure, so front() is reached only when
            // texts is not empty.
            EXPECT_TRUE (texts.empty()) << where << ": " << texts.front().text;
            continue;
        }

        ASSERT_EQ (texts.size(), 1u) << where;
        EXPECT_EQ (texts[0].text, c.shown) << where;
        // Heights may differ by up to 0.26 px, and may never drop below the look-and-feel's
        // legible minimum.
        EXPECT_NEAR (texts[0].fontHeight, c.fontHeight, 0.26f) << where;
        EXPECT_GE (texts[0].fontHeight, VeltramorLookAndFeel::minimumReadoutHeight) << where;
    }
}

TEST (KnobDrawing, noReadOutIsEverCutAtTheEnvelopeKnobsSizes)
{
    for (int size : { 40, 45, 68 })
        for (auto [minimum, maximum] : { std::pair { 0.001, 10.0 }, std::pair { 0.001, 5.0 }, std::pair { 0.0, 1.0 } })
            for (double value = minimum; value <= maximum; value += (maximum - minimum) / 37.0)
            {
                const auto texts = knobTexts (size, minimum, maximum, value);
                ASSERT_EQ (texts.size(), 1u) << size << " px, " << value;

                const auto pos = (value - minimum) / (maximum - minimum);
                // The expected whole text is a percentage, floored with a 1e-3 margin, for ranges
                // up to 1. For wider ranges it is the value with one decimal. An added "+" is also
                // accepted.
                const auto whole = maximum <= 1.0 ? juce::String ((int) std::floor (pos * 100.0 + 1.0e-3)) + "%"
                                                  : juce::String (value, 1);
                EXPECT_TRUE (texts[0].text == whole || texts[0].text == "+" + whole)
                    << size << " px: " << texts[0].text << " for " << whole;
            }
}

namespace
{
    /** The pointer dot of a knob's drawing: the last round fill in the read-out's green at the
        dot's opacity (the glow disc is far fainter, the value arc comes first). */
    const GlyphRecorder::Fill* pointerDotOf (const GlyphRecorder::Snapshot& knob)
    {
        const GlyphRecorder::Fill* dot = nullptr;

        for (const auto& fill : knob.fills)
            if (fill.colour.withAlpha ((juce::uint8) 255) == juce::Colour (0xff44ff44) && fill.colour.getAlpha() >= 216
                && std::abs (fill.bounds.getWidth() - fill.bounds.getHeight()) < 0.01f)
                dot = &fill;

        return dot;
    }

    /** How far a glyph's outline box lies outside a circle's edge; negative where they meet. */
    float clearance (juce::Rectangle<float> glyph, juce::Point<float> centre, float radius)
    {
        // Clamping the centre into the box gives the box's nearest point. With box (0, 0, 2, 2),
        // centre (5, 1) and radius 2, the nearest point is (2, 1) and the clearance is 3 - 2 = 1.
        // A centre inside the box gives -radius.
        const auto nearest = juce::Point<float> (juce::jlimit (glyph.getX(), glyph.getRight(), centre.x),
                                                 juce::jlimit (glyph.getY(), glyph.getBottom(), centre.y));
        return nearest.getDistanceFrom (centre) - radius;
    }
}

TEST (EditorDrawing, atEverySizeAndValueNoKnobsPointerDotCoversItsReadOut)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    struct Knob { const char* name; juce::Slider& slider; };
    const Knob knobs[] = { { "grain", editor.grainKnob },     { "scatter", editor.scatterKnob },
                           { "formant", editor.formantKnob }, { "pitch", editor.pitchKnob },
                           { "attack", editor.attackKnob },   { "decay", editor.decayKnob },
                           { "sustain", editor.sustainKnob }, { "release", editor.releaseKnob } };

    // Knobs of one size and range draw alike, so each is drawn once per size it takes.
    std::set<std::tuple<int, int, double, double>> drawn;
    constexpr int steps = 72;
    int drawings = 0, covered = 0;
    // The 160 x 160 canvas must contain every knob drawn; the ASSERT below stops the test
    // otherwise.
    juce::Image canvas (juce::Image::ARGB, 160, 160, true);

    for (const auto& [width, height] : EditorHarness::allowedSizes (editor))
    {
        editor.setSize (width, height);

        for (const auto& knob : knobs)
        {
            auto& slider = knob.slider;

            if (! drawn.insert ({ slider.getWidth(), slider.getHeight(), slider.getMinimum(), slider.getMaximum() }).second)
                continue;

            ASSERT_TRUE (canvas.getBounds().contains (slider.getLocalBounds())) << slider.getLocalBounds().toString();

            for (int step = 0; step <= steps; ++step)
            {
                // 73 positions, from 0 to 1 of the slider's length in steps of 1/72.
                slider.setValue (slider.proportionOfLengthToValue ((double) step / steps), juce::dontSendNotification);
                // One canvas for all: a fresh image per drawing costs more than the drawing.
                canvas.clear (canvas.getBounds());
                // The Graphics context lives in its own scope, so it is gone before the texts and
                // fills are read.
                GlyphRecorder recorder (canvas);
                {
                    juce::Graphics g (recorder);
                    slider.paint (g);
                }
                const GlyphRecorder::Snapshot drawing { canvas, recorder.getTexts(), recorder.getFills() };
                ++drawings;

                const auto* dot = pointerDotOf (drawing);
                ASSERT_NE (dot, nullptr) << knob.name;
                auto coversAGlyph = false;

                for (const auto& text : drawing.texts)
                    for (const auto& glyph : text.glyphs)
                    {
                        // Half a pixel apart at least, so that their edges do not merge.
                        const auto gap = clearance (glyph.bounds, dot->bounds.getCentre(), dot->bounds.getWidth() / 2.0f);

                        // Gaps of half a pixel or more pass. std::exchange marks the drawing on
                        // its first covered glyph and skips the rest, so each drawing adds at most
                        // 1 to covered.
                        if (gap >= 0.5f || std::exchange (coversAGlyph, true))
                            continue;

                        // Only the first 12 covered drawings produce a message; all of them are
                        // counted.
                        if (++covered <= 12)
                            ADD_FAILURE() << width << " x " << height << ", " << knob.name << " at " << slider.getValue()
                                          << ": the dot " << dot->bounds.toString() << " covers \""
                                          << juce::String::charToString (glyph.character) << "\" of \"" << text.text
                                          << "\" (" << glyph.bounds.toString() << "), gap " << gap;
                    }
            }
        }
    }

    // The total is reported against the number of drawings made.
    EXPECT_EQ (covered, 0) << "drawings whose dot covers a glyph, of " << drawings;
}

TEST (EditorDrawing, atEverySizeInEitherModeEveryKnobShowsItsWholeExtremesAtSevenPixelsOrMore)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    struct Knob { const char* parameterId; juce::Slider& slider; };
    const Knob knobs[] = { { "grain", editor.grainKnob },           { "scatter", editor.scatterKnob },
                           { "formant", editor.formantKnob },       { "pitch", editor.pitchKnob },
                           { "adsrAttack", editor.attackKnob },     { "adsrDecay", editor.decayKnob },
                           { "adsrSustain", editor.sustainKnob },   { "adsrRelease", editor.releaseKnob } };

    // The smallest text of the panel: the donor display's dB labels at the default size.
    constexpr float smallestPanelText = 7.0f;
    int failures = 0;

    // The envelope knobs show in MIDI mode, and in effect mode with its envelope on.
    for (const auto midiMode : { false, true })
    {
        // MIDI mode runs with the effect envelope off, and effect mode with it on, so the envelope
        // knobs show in both.
        harness.setParameter ("midiMode", midiMode ? 1.0f : 0.0f);
        harness.setParameter ("effectAdsr", midiMode ? 0.0f : 1.0f);
        // The tick lets the editor react to the mode change before any size is tried.
        harness.tick();

        // A knob's drawing follows its size alone, so each set of knob sizes is drawn once.
        std::set<std::tuple<int, int, int>> drawn;

        for (const auto& [width, height] : EditorHarness::allowedSizes (editor))
        {
            editor.setSize (width, height);

            // Within one mode, the grain and attack knobs' sizes stand for all the knobs' sizes.
            if (! drawn.insert ({ editor.grainKnob.getWidth(), editor.grainKnob.getHeight(), editor.attackKnob.getWidth() }).second)
                continue;

            for (const auto extreme : { 0.0f, 1.0f })
            {
                for (const auto& knob : knobs)
                    harness.processor.apvts.getParameter (knob.parameterId)->setValueNotifyingHost (extreme);

                const auto window = EditorHarness::renderWindow (editor);

                for (const auto& knob : knobs)
                {
                    ASSERT_TRUE (knob.slider.isVisible()) << knob.parameterId;

                    const auto where = testing::Message() << (midiMode ? "MIDI" : "effect") << " mode, " << width << " x "
                                                          << height << ", " << knob.parameterId << " at " << knob.slider.getValue();
                    std::vector<GlyphRecorder::Text> readouts;

                    for (const auto& text : window.texts)
                        if (knob.slider.getBounds().contains (text.area))
                            readouts.push_back (text);

                    const auto whole = VeltramorLookAndFeel::rotaryReadout (knob.slider, extreme);
                    // Exactly one read-out must appear. It counts as whole if it equals the full
                    // text or differs only by a dropped "+".
                    const auto shownWhole = readouts.size() == 1
                                         && (readouts[0].text == whole || "+" + readouts[0].text == whole);

                    if (shownWhole && readouts[0].fontHeight >= smallestPanelText)
                        continue;

                    // Only the first 12 failures are described, but every one is counted.
                    if (++failures <= 12)
                        ADD_FAILURE() << where << ": " << (readouts.empty() ? juce::String ("no read-out")
                                                                            : "\"" + readouts[0].text + "\" at "
                                                                                + juce::String (readouts[0].fontHeight) + " px")
                                      << " for " << whole;
                }
            }
        }
    }

    // The final count covers both modes and both extremes.
    EXPECT_EQ (failures, 0) << "knob drawings without their whole value at " << smallestPanelText << " px or more";
}
