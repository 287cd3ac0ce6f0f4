#include "support/GlyphRecorder.h"

#include <gtest/gtest.h>

TEST (GlyphRecorder, recordsEachTextWithItsColourFontAndRectangleAndPutsSpacesBack)
{
    const auto snapshot = GlyphRecorder::render (300, 100, [] (juce::Graphics& g)
    {
        g.setColour (juce::Colour (0xff44ff44));
        g.setFont (juce::Font (12.0f, juce::Font::bold));
        g.drawText ("Init *", juce::Rectangle<int> (10, 10, 200, 20), juce::Justification::centred, true);
        g.setColour (juce::Colour (0xff333333));
        g.setFont (juce::Font (8.0f));
        g.drawText ("T A M S K  A U D I O", juce::Rectangle<int> (0, 40, 300, 14), juce::Justification::centred, true);
        g.drawText ("GRAIN", juce::Rectangle<int> (0, 60, 50, 14), juce::Justification::centred, true);
        g.drawText ("FORMANT", juce::Rectangle<int> (200, 60, 50, 14), juce::Justification::centred, true);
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
