/*
 * Checks what the plugin editor paints, through pixel colours at fixed spots and through the text
 * runs a GlyphRecorder snapshot holds, each with its colour, font height, boldness and box. Each
 * test builds an EditorHarness and sets engine fields, parameters or editor members. It then
 * renders either the panel alone or the whole window with its controls, and inspects the snapshot.
 * Some tests call PluginEditor's static helpers on a blank canvas instead. The last test renders
 * the ordinary paint path and a single whole-panel pass at several sizes and in both modes, and
 * requires them to agree to within one step per channel.
 */
#include "support/EditorHarness.h"
#include "support/GlyphRecorder.h"

#include <gtest/gtest.h>

namespace
{
    /** The editor's own painting, without its controls on top. */
    GlyphRecorder::Snapshot paintPanel (PluginEditor& editor)
    {
        // Gives the panel's own drawing without the child components on top, so pixels and text
        // are checked as paint leaves them.
        return EditorHarness::renderPanel (editor);
    }

    void expectText (const GlyphRecorder::Snapshot& snapshot, const juce::String& content, juce::Colour colour,
                     float fontHeight, bool bold, juce::Rectangle<int> area)
    {
        // findOne is expected to yield the single run with this exact text, or null when there is
        // none.
        const auto* text = snapshot.findOne (content);
        // ASSERT inside a void helper only returns from the helper, so a missing text stops the
        // field checks below but not the calling test.
        ASSERT_NE (text, nullptr) << content;
        EXPECT_EQ (text->colour, colour) << content;
        EXPECT_FLOAT_EQ (text->fontHeight, fontHeight) << content;
        EXPECT_EQ (text->bold, bold) << content;
        // The box is compared exactly, so a one-pixel layout shift fails here.
        EXPECT_EQ (text->area, area) << content;
    }

    bool closeTo (juce::Colour a, juce::Colour b, int tolerance)
    {
        // Red, green and blue may each differ by up to the tolerance to absorb blending round-off,
        // while alpha must match exactly.
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance && a.getAlpha() == b.getAlpha();
    }
}

//==============================================================================
TEST (PanelPaint, theFootswitchSeparatorIsTwoExactRowsAboveTheFootswitches)
{
    EditorHarness harness;
    const auto image = paintPanel (*harness.editor).image;

    // Both rows must be solid across x 16 to 523 inclusive, which is 508 columns.
    for (int x = 16; x < 524; ++x)
    {
        ASSERT_EQ (image.getPixelAt (x, 384), juce::Colour (0xff2a4a2a)) << x;
        ASSERT_EQ (image.getPixelAt (x, 385), juce::Colour (0xff1a2a1a)) << x;
    }

    // These four probes fix the extent: the line ends after x 523, starts at x 16 and is exactly
    // two rows deep, 384 and 385.
    EXPECT_NE (image.getPixelAt (15, 384), juce::Colour (0xff2a4a2a));
    EXPECT_NE (image.getPixelAt (524, 384), juce::Colour (0xff2a4a2a));
    EXPECT_NE (image.getPixelAt (100, 383), juce::Colour (0xff2a4a2a));
    EXPECT_NE (image.getPixelAt (100, 386), juce::Colour (0xff1a2a1a));
}

TEST (PanelPaint, slotDotsShowTheActiveSlotBrightAndFilledSlotsDim)
{
    EditorHarness harness;
    auto& engine = harness.processor.engine;
    // Slot B is active while A and C hold data, so one dot is bright and the other two are dim.
    engine.activeSlot = 1;
    engine.donorSlots[0].hasData = true;
    engine.donorSlots[2].hasData = true;

    auto image = paintPanel (*harness.editor).image;

    // Dots centred at x 204, 248 and 292 (the gaps left of A, B and C), rows 389 to 393; the
    // panel's background shows under the buttons beside them.
    for (int y : { 390, 391 })
    {
        // x 226 lies between the B and C dots, so it gives the background the dim dots are blended
        // over.
        const auto background = image.getPixelAt (226, y);
        // A filled but inactive dot is expected as its colour at 80 percent alpha over that
        // background. Rounding during blending can put it one step off, hence closeTo with a
        // tolerance of 1.
        const auto dim = background.overlaidWith (juce::Colour (0xff00aa00).withAlpha (0.8f));
        EXPECT_TRUE (closeTo (image.getPixelAt (204, y), dim, 1)) << image.getPixelAt (204, y).toDisplayString (true);
        EXPECT_EQ (image.getPixelAt (248, y), juce::Colour (0xff44ff44));
        EXPECT_TRUE (closeTo (image.getPixelAt (292, y), dim, 1));
    }

    // With A active and no slot holding data, the empty B and C dots take a flat colour instead of
    // a blend over the background.
    engine.activeSlot = 0;
    engine.donorSlots[0].hasData = false;
    engine.donorSlots[2].hasData = false;
    image = paintPanel (*harness.editor).image;
    EXPECT_EQ (image.getPixelAt (204, 391), juce::Colour (0xff44ff44));
    EXPECT_EQ (image.getPixelAt (248, 391), juce::Colour (0xff222222));
    EXPECT_EQ (image.getPixelAt (292, 391), juce::Colour (0xff222222));
}

TEST (PanelPaint, theActiveSlotsDotAndTheStreamReadOutShowWithTheControlsOnTop)
{
    // The sizes cover just below, at and well above 540 x 600.
    for (auto [width, height] : { std::pair { 539, 599 }, std::pair { 540, 600 }, std::pair { 900, 1000 } })
    {
        EditorHarness harness (width, height);
        auto& editor = *harness.editor;
        harness.processor.lastNumInputChannels = 2;
        harness.processor.lastBlockSize = 512;
        // renderWindow includes the visible children, so a control covering the dot would change
        // its pixel.
        const auto snapshot = EditorHarness::renderWindow (editor);
        const auto where = testing::Message() << width << " x " << height;

        // The default slot A is active; its dot must not lie under a footswitch or a button.
        const auto dot = editor.layout.slotDots[0];
        // Slot A's dot must show its bright colour at its centre even with the controls drawn on
        // top.
        EXPECT_EQ (snapshot.image.getPixelAt ((int) dot.getCentreX(), (int) dot.getCentreY()), juce::Colour (0xff44ff44)) << where;

        for (auto* child : editor.getChildren())
        {
            if (child->isVisible())
            {
                // Every visible child must keep clear of the dot's whole rectangle, not just its
                // centre pixel. The child's name in the message tells which one overlaps.
                EXPECT_FALSE (child->getBounds().toFloat().intersects (dot)) << where << ": " << child->getName();
            }
        }

        const auto* stream = snapshot.findOne ("CH:2 BS:512");
        ASSERT_NE (stream, nullptr) << where;
        // An 18 by 18 square at the window's bottom-right corner.
        const juce::Rectangle<float> corner ((float) width - 18.0f, (float) height - 18.0f, 18.0f, 18.0f);
        // The read-out's inked glyphs, not its layout box, must stay out of that corner square.
        EXPECT_FALSE (stream->inkBounds().intersects (corner)) << where << ": " << stream->inkBounds().toString();
    }
}

TEST (PanelPaint, footswitchCaptionsAndSubCaptionsSitUnderTheirSwitches)
{
    EditorHarness harness;
    const auto snapshot = paintPanel (*harness.editor);

    // Main captions are white, bold and 13 high. Sub-captions sit 20 pixels lower, in 0xff888888
    // at 11 high, in boxes a few pixels wider.
    expectText (snapshot, "REC", juce::Colours::white, 13.0f, true, { 58, 471, 100, 18 });
    expectText (snapshot, "CAPTURE DONOR", juce::Colour (0xff888888), 11.0f, false, { 54, 491, 108, 18 });
    expectText (snapshot, "FREEZE", juce::Colours::white, 13.0f, true, { 377, 471, 110, 18 });
    expectText (snapshot, "SPECTRAL FREEZE", juce::Colour (0xff888888), 11.0f, false, { 373, 491, 119, 18 });
    // Only presence is checked for the two middle switches' sub-captions.
    EXPECT_NE (snapshot.findOne ("REVERSE LOOP"), nullptr);
    EXPECT_NE (snapshot.findOne ("PHRASE LOOP"), nullptr);
}

TEST (PanelPaint, subCaptionsNeedAWidthOf460)
{
    // 459 and 460 bracket the threshold: the sub-captions are drawn only from a width of 460 up.
    for (auto [width, shown] : { std::pair { 459, false }, std::pair { 460, true } })
    {
        EditorHarness harness (width, 600);
        const auto snapshot = paintPanel (*harness.editor);

        for (const auto* sub : { "CAPTURE DONOR", "REVERSE LOOP", "PHRASE LOOP", "SPECTRAL FREEZE" })
            EXPECT_EQ (snapshot.find (sub).size(), shown ? 1u : 0u) << sub << " at width " << width;

        // The main caption stays at either width.
        EXPECT_NE (snapshot.findOne ("REC"), nullptr);
    }
}

TEST (PanelPaint, footswitchCaptionsLightWithTheirSwitches)
{
    struct Case { const char* parameter; const char* caption; };

    for (auto [parameter, caption] : { Case { "reverse", "REV" }, Case { "phraseEngage", "PHRASE" }, Case { "engage", "FREEZE" },
                                       Case { "recTrigger", "REC" } })
    {
        EditorHarness harness;
        // Each case builds a fresh harness, so only this one switch is on.
        harness.setParameter (parameter, 1.0f);
        const auto snapshot = paintPanel (*harness.editor);
        const auto* text = snapshot.findOne (caption);
        ASSERT_NE (text, nullptr);
        // Every caption but REC takes 0xff44ff44 when its switch is on.
        const auto lit = juce::String (caption) != "REC";   // the REC caption stays white
        EXPECT_EQ (text->colour, lit ? juce::Colour (0xff44ff44) : juce::Colours::white) << caption;
    }
}

TEST (PanelPaint, recordLengthTicksLightOnlyTheChosenLength)
{
    const std::pair<const char*, juce::Rectangle<int>> ticks[] {
        { "1s", { 44, 533, 24, 16 } }, { "2s", { 70, 533, 24, 16 } }, { "3s", { 96, 533, 24, 16 } }, { "5s", { 148, 533, 24, 16 } }
    };

    // The cases pair a record length with the tick expected to light. A length of 4 matches none
    // of the four labels listed, so all four stay 0xff666666.
    for (auto [seconds, lit] : { std::pair<double, const char*> { 1.0, "1s" }, { 3.0, "3s" }, { 4.0, "" }, { 5.0, "5s" } })
    {
        EditorHarness harness;
        harness.editor->recLengthSlider.setValue (seconds, juce::sendNotificationSync);
        const auto snapshot = paintPanel (*harness.editor);

        for (const auto& [label, area] : ticks)
        {
            // Only the label equal to the chosen length is lit. Every other label keeps the unlit
            // colour.
            const auto expected = juce::String (label) == lit ? juce::Colour (0xff44ff44) : juce::Colour (0xff666666);
            expectText (snapshot, label, expected, 10.0f, true, area);
        }
    }
}

TEST (PanelPaint, inputPitchReadOutIsColouredByHowFarOffItIs)
{
    struct Case { int note; float cents; const char* text; juce::uint32 colour; };

    // The cases fit three bands by the size of the offset: under 10 cents one colour, up to 24.9
    // another, and from 25 a third. Cents show truncated toward zero (9.9 gives +9, 24.9 gives
    // +24) with a sign, except that zero has none (-0.4 gives 0c).
    for (const auto& c : { Case { 57, -12.3f, "A3 -12c", 0xffffaa00 }, Case { 57, 9.9f, "A3 +9c", 0xff44ff44 },
                           Case { 57, -25.0f, "A3 -25c", 0xffff4444 }, Case { 57, 24.9f, "A3 +24c", 0xffffaa00 },
                           Case { 69, -0.4f, "A4 0c", 0xff44ff44 }, Case { 40, -31.0f, "E2 -31c", 0xffff4444 } })
    {
        EditorHarness harness;
        // The read-out is drawn only in MIDI mode and only once a pitch has been detected.
        harness.setParameter ("midiMode", 1.0f);
        // The read-out follows the note and cents fields. The 220 Hz frequency does not match
        // every case's note.
        harness.editor->detectedPitch = { 220.0f, c.note, c.cents, true };
        const auto snapshot = paintPanel (*harness.editor);

        expectText (snapshot, c.text, juce::Colour (c.colour), 10.0f, true, { 10, 158, 200, 22 });
        // The small INPUT label shares the read-out's left edge, 12 pixels lower.
        expectText (snapshot, "INPUT", juce::Colour (0xff333333), 7.5f, false, { 10, 170, 199, 10 });
    }
}

TEST (PanelPaint, noInputPitchIsShownBeforeOneWasDetectedOrOutsideMidiMode)
{
    {
        // MIDI mode on but no pitch set: no read-out is drawn.
        EditorHarness harness;
        harness.setParameter ("midiMode", 1.0f);
        const auto snapshot = paintPanel (*harness.editor);
        EXPECT_TRUE (snapshot.find ("INPUT").empty());
    }
    {
        EditorHarness harness;
        // A detected pitch outside MIDI mode is not drawn either, neither the label nor the note
        // text.
        harness.editor->detectedPitch = { 440.0f, 69, 0.0f, true };
        const auto snapshot = paintPanel (*harness.editor);
        EXPECT_TRUE (snapshot.find ("INPUT").empty());
        EXPECT_TRUE (snapshot.find ("A4 +0c").empty());
    }
}

TEST (PanelPaint, midiModeShowsLatchRootAndEnvelopeLettersAndRenamesTheModeButton)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    EXPECT_EQ (editor.midiModeButton.getButtonText(), "EFFECT");

    auto snapshot = paintPanel (editor);
    // paint alone must not change control text. The mode button's text only changes on the harness
    // tick that follows.
    EXPECT_EQ (editor.midiModeButton.getButtonText(), "EFFECT") << "painting changes no control";
    harness.tick();
    EXPECT_EQ (editor.midiModeButton.getButtonText(), "EFFECT MODE");
    expectText (snapshot, "ENV SHAPE", juce::Colour (0xff555555), 7.0f, false, { 52, 574, 68, 10 });
    // With the envelope off, neither the A letter nor the root read-out appears in effect mode.
    EXPECT_TRUE (snapshot.find ("A").empty());
    EXPECT_TRUE (snapshot.find ("ROOT").empty());

    // Turning the envelope on lights ENV SHAPE in place and adds the A letter.
    harness.setParameter ("effectAdsr", 1.0f);
    snapshot = paintPanel (editor);
    expectText (snapshot, "ENV SHAPE", juce::Colour (0xff44ff44), 7.0f, false, { 52, 574, 68, 10 });
    expectText (snapshot, "A", juce::Colour (0xff44ff44), 13.0f, true, { 172, 523, 40, 16 });

    harness.setParameter ("midiMode", 1.0f);
    // Note 62 is two above C4, so the root reads D4.
    harness.setParameter ("rootNote", 62.0f);
    snapshot = paintPanel (editor);
    EXPECT_EQ (editor.midiModeButton.getButtonText(), "EFFECT MODE");
    harness.tick();
    EXPECT_EQ (editor.midiModeButton.getButtonText(), "MIDI MODE");
    // In MIDI mode, LATCH takes the place of ENV SHAPE under the same switch, in a dim colour and
    // a slightly larger font.
    EXPECT_TRUE (snapshot.find ("ENV SHAPE").empty());
    expectText (snapshot, "LATCH", juce::Colour (0xff444444), 8.0f, false, { 58, 574, 56, 10 });
    expectText (snapshot, "ROOT", juce::Colour (0xff44ffff).withAlpha (0.65f), 8.5f, true, { 376, 537, 128, 12 });
    // The note name's box stops at the window's edge.
    expectText (snapshot, "D4", juce::Colour (0xff44ffff), 10.0f, true, { 508, 550, 32, 22 });
    expectText (snapshot, "R", juce::Colour (0xff44ff44), 13.0f, true, { 328, 523, 40, 16 });
    EXPECT_NE (snapshot.findOne ("LATCH NOTES"), nullptr);
}

TEST (PanelPaint, statusLineTellsRecordingStoredDonorAndEngagement)
{
    struct Case { bool recording; int stored; bool engaged; const char* text; };

    // REC takes precedence over READY, which needs a stored donor. ENG is appended with a space
    // when engaged. With nothing to report, no status text is drawn.
    for (const auto& c : { Case { true, 0, true, "REC ENG" }, Case { true, 5000, false, "REC" },
                           Case { false, 5000, false, "READY" }, Case { false, 5000, true, "READY ENG" },
                           Case { false, 0, true, "ENG" }, Case { false, 0, false, "" } })
    {
        EditorHarness harness;
        harness.processor.engine.recording = c.recording;
        harness.processor.engine.storedDonorLength = c.stored;
        harness.setParameter ("engage", c.engaged ? 1.0f : 0.0f);
        const auto snapshot = paintPanel (*harness.editor);

        const GlyphRecorder::Text* status = nullptr;
        // The status line is found by its box, since its text varies. If several runs share that
        // box, the last one wins.
        for (const auto& text : snapshot.texts)
            if (text.area == juce::Rectangle<int> (20, 584, 80, 14))
                status = &text;

        if (juce::String (c.text).isEmpty())
        {
            // gtest builds the message only when the expectation fails, which means status is
            // non-null then.
            EXPECT_EQ (status, nullptr) << status->text;
            continue;
        }

        ASSERT_NE (status, nullptr) << c.text;
        EXPECT_EQ (status->text, c.text);
        EXPECT_EQ (status->colour, juce::Colour (0xff44ff44));
        EXPECT_FLOAT_EQ (status->fontHeight, 8.0f);
    }
}

TEST (PanelPaint, streamReadOutShowsChannelsAndBlockSize)
{
    EditorHarness harness;
    harness.processor.lastNumInputChannels = 1;
    harness.processor.lastBlockSize = 480;
    const auto snapshot = paintPanel (*harness.editor);
    // The read-out is CH: plus the channel count and BS: plus the block size, in 0xff333333 at 8
    // high.
    expectText (snapshot, "CH:1 BS:480", juce::Colour (0xff333333), 8.0f, false, { 443, 584, 78, 14 });
}

TEST (PanelPaint, theFooterShowsTheBuildsVersionSpacedOut)
{
    juce::String spaced;
    // Builds the version string with single spaces between characters, e.g. three characters
    // become five.
    for (auto c : juce::String (JucePlugin_VersionString))
        spaced << (spaced.isEmpty() ? "" : " ") << juce::String::charToString (c);

    // The version must have exactly two dots, i.e. three dot-separated parts.
    ASSERT_EQ (juce::String (JucePlugin_VersionString).retainCharacters (".").length(), 2);
    EXPECT_EQ (spaced.length(), 2 * juce::String (JucePlugin_VersionString).length() - 1);

    EditorHarness harness;
    const auto snapshot = paintPanel (*harness.editor);
    // The footer's brand text is letter-spaced with two spaces between words, and its version part
    // is spaced the same way as built above.
    expectText (snapshot, "T A M S K  A U D I O  |  V E L T R A M O R  v " + spaced, juce::Colour (0xff2a2a2a), 8.0f, false,
                { 0, 584, 420, 14 });
}

TEST (PanelPaint, presetNameCarriesAStarOnceModified)
{
    EditorHarness harness;
    harness.editor->presetModified = false;
    auto snapshot = paintPanel (*harness.editor);
    // An unmodified preset shows its bare name. Once modified, " *" is appended in the same box
    // and style.
    expectText (snapshot, "Init", juce::Colour (0xff44ff44), 12.0f, true, { 52, 73, 380, 26 });

    harness.editor->presetModified = true;
    snapshot = paintPanel (*harness.editor);
    expectText (snapshot, "Init *", juce::Colour (0xff44ff44), 12.0f, true, { 52, 73, 380, 26 });
}

TEST (PanelPaint, withoutItsLogoThePanelWritesItsTitle)
{
    EditorHarness harness;
    // With the logo gone, the panel falls back to drawing text.
    harness.editor->logo.reset();
    const auto snapshot = paintPanel (*harness.editor);

    const auto titles = snapshot.find ("VELTRAMOR");
    // The title is drawn twice: a larger copy at alpha 0.07 behind, then a white copy 2 pixels in,
    // in a smaller box.
    ASSERT_EQ (titles.size(), 2u);
    EXPECT_EQ (titles[0].colour, juce::Colour (0xff44ff44).withAlpha (0.07f));
    EXPECT_FLOAT_EQ (titles[0].fontHeight, 30.0f);
    EXPECT_EQ (titles[0].area, juce::Rectangle<int> (60, 6, 310, 36));
    EXPECT_EQ (titles[1].colour, juce::Colours::white);
    EXPECT_FLOAT_EQ (titles[1].fontHeight, 26.0f);
    EXPECT_EQ (titles[1].area, juce::Rectangle<int> (62, 8, 308, 32));
    expectText (snapshot, "SPECTRAL  MORPHING  WORKSTATION", juce::Colour (0xff44ff44).withAlpha (0.85f), 9.0f, true,
                { 62, 41, 350, 13 });
}

TEST (PanelPaint, fontsScaleWithTheWidthWithinLimits)
{
    struct Case { int width; float scale; };

    // The expected scales fit width / 540 clamped to 0.85 to 1.4: 702 gives 1.3, while 420 (0.78)
    // and 900 (1.67) hit the limits.
    for (auto [width, scale] : { Case { 420, 0.85f }, Case { 540, 1.0f }, Case { 702, 1.3f }, Case { 900, 1.4f } })
    {
        EditorHarness harness (width, 600);
        const auto snapshot = paintPanel (*harness.editor);
        const auto* caption = snapshot.findOne ("REC");
        ASSERT_NE (caption, nullptr);
        // The REC caption's base height of 13 is multiplied by that scale.
        EXPECT_NEAR (caption->fontHeight, 13.0f * scale, 1.0e-4f) << width;
    }
}

TEST (PanelPaint, sliderValuesAreWrittenWithTwoDecimals)
{
    EditorHarness harness;
    harness.editor->morphSlider.setValue (0.5, juce::sendNotificationSync);
    harness.editor->drywetSlider.setValue (0.25, juce::sendNotificationSync);
    const auto snapshot = paintPanel (*harness.editor);
    // Each value is formatted with two decimals in its own box: morph on the left, dry/wet at x
    // 300.
    expectText (snapshot, "0.50", juce::Colour (0xff44ff44), 11.0f, true, { 20, 162, 220, 16 });
    expectText (snapshot, "0.25", juce::Colour (0xff44ff44), 11.0f, true, { 300, 162, 220, 16 });
}

//==============================================================================
TEST (PanelPaint, scanlinesBrightenOnEveryNinthAbsoluteRow)
{
    // Start at 99 (a multiple of 9) and at 104 (never meets one, as at the default size).
    struct Case { int top; std::vector<std::pair<int, int>> rowAlphas; };

    // Lines fall on every third row from the area's top. A line on an absolute row that is a
    // multiple of 9 has alpha 6, the others alpha 2. From 104 the lines hit rows whose remainders
    // mod 9 cycle 5, 8, 2, so 108 stays clear and no line ever brightens.
    for (const auto& c : { Case { 99, { { 99, 6 }, { 100, 0 }, { 102, 2 }, { 105, 2 }, { 108, 6 }, { 117, 6 } } },
                           Case { 104, { { 104, 2 }, { 105, 0 }, { 107, 2 }, { 108, 0 }, { 110, 2 }, { 116, 2 } } } })
    {
        const auto snapshot = GlyphRecorder::render (20, 130, [&c] (juce::Graphics& g)
        {
            // The area spans x 2 to 11 and 20 rows, so x 1 and row top + 21 must stay clear.
            PluginEditor::drawScanlines (g, { 2, c.top, 10, 20 });
        });

        for (auto [row, alpha] : c.rowAlphas)
        {
            EXPECT_EQ (snapshot.image.getPixelAt (5, row).getAlpha(), alpha) << "row " << row;
            EXPECT_EQ (snapshot.image.getPixelAt (1, row).getAlpha(), 0) << "left of the area, row " << row;
        }

        EXPECT_EQ (snapshot.image.getPixelAt (5, c.top + 21).getAlpha(), 0);
    }
}

TEST (PanelPaint, midiNoteNamesCarryTheirOctave)
{
    struct Case { int note; const char* name; };

    // The octave is note / 12 minus 1, so 0 gives C-1 and 127 gives G9. Sharps are written with #.
    for (auto [note, name] : { Case { 60, "C4" }, Case { 69, "A4" }, Case { 0, "C-1" }, Case { 127, "G9" },
                               Case { 61, "C#4" }, Case { 57, "A3" }, Case { 11, "B-1" } })
        EXPECT_EQ (PluginEditor::midiNoteName (note), name) << note;
}

TEST (PanelPaint, aScrewStaysWithinItsShadow)
{
    // A screw drawn centred at 20, 20 on a 40 by 40 canvas.
    const auto snapshot = GlyphRecorder::render (40, 40, [] (juce::Graphics& g) { PluginEditor::drawScrew (g, 20.0f, 20.0f); });
    const auto& image = snapshot.image;

    EXPECT_EQ (image.getPixelAt (20, 20).getAlpha(), 255) << "the head is opaque";
    EXPECT_TRUE (closeTo (image.getPixelAt (20, 20), juce::Colour (0xff484848), 4)) << "the cross slot's centre";
    // Pixels 9 away diagonally must stay transparent, which keeps the screw and its shadow within
    // that reach.
    EXPECT_EQ (image.getPixelAt (11, 11).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (29, 29).getAlpha(), 0);
}

//==============================================================================
TEST (PanelPaint, paintingOverTheImageOfTheFixedPartsGivesThePixelsOfOneWholePass)
{
    for (auto [width, height] : { std::pair { 539, 599 }, std::pair { 540, 600 }, std::pair { 900, 1000 } })
        for (const bool midiMode : { false, true })
        {
            EditorHarness harness (width, height);
            auto& editor = *harness.editor;
            auto& engine = harness.processor.engine;

            // Every changing part on show: spectra, waveform and marker, fill, captions, read-outs.
            for (int band = 0; band < 256; ++band)
            {
                // Both spectra fall off with band index, so every band holds a distinct non-zero
                // level.
                engine.spectrumSnapshot.donorLevels[band] = 0.3f / (1.0f + 0.05f * (float) band);
                engine.spectrumSnapshot.inputLevels[band] = 0.1f / (1.0f + 0.1f * (float) band);
            }
            for (int column = 0; column < 512; ++column)
                engine.waveformSnapshot.peaks[column] = std::abs (std::sin (0.05f * (float) column));

            // Both snapshots must be marked valid for their contents to be drawn.
            engine.spectrumSnapshot.valid = engine.waveformSnapshot.valid = true;
            engine.detectedPitch = { 220.0f, 57, -12.0f, true };
            // A donor of a third of the maximum length, with the play marker at 0.4, leaves both
            // the marker and the edge of the fill in view.
            engine.donorLength = engine.storedDonorLength = maxDonorSamples / 3;
            engine.playPositionNormalised = 0.4f;
            engine.activeSlot = 1;
            engine.donorSlots[0].hasData = true;

            for (auto id : { "engage", "phraseEngage", "reverse", "effectAdsr" })
                harness.setParameter (id, 1.0f);
            harness.setParameter ("midiMode", midiMode ? 1.0f : 0.0f);
            harness.setParameter ("recLength", 3.0f);
            // The tick moves the parameter changes into the editor's state, as the mode button's
            // text shows above.
            harness.tick();

            // paint is rendered twice: the first result is compared with the whole-panel pass, and
            // the second is only checked against the first.
            const auto cached = GlyphRecorder::render (width, height, [&] (juce::Graphics& g) { editor.paint (g); }).image;
            const auto again = GlyphRecorder::render (width, height, [&] (juce::Graphics& g) { editor.paint (g); }).image;
            // paintWholePanel draws everything in one pass and serves as the reference.
            const auto whole = GlyphRecorder::render (width, height, [&] (juce::Graphics& g) { editor.paintWholePanel (g); }).image;

            int worst = 0, differing = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const auto a = cached.getPixelAt (x, y), b = whole.getPixelAt (x, y), c = again.getPixelAt (x, y);
                    // The difference of a pixel is its largest channel difference, alpha included.
                    const auto difference = juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                                        std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
                    worst = juce::jmax (worst, difference);
                    // The count includes pixels where the two paint renders differ at all. It only
                    // feeds the failure message.
                    differing += (difference > 1 || a != c) ? 1 : 0;
                }

            // Up to one step per channel is allowed anywhere in the window.
            EXPECT_LE (worst, 1) << width << " x " << height << (midiMode ? ", MIDI mode" : "") << ": " << differing << " pixels";
        }
}
