/*
 * Tests the donor display in three ways. It checks how the editor lays out the display's parts
 * from their frame, and how levels map to heights. It checks the paths built for the donor
 * spectrum, the input spectrum and the waveform. It also checks what the painted panel shows as
 * the engine's donor, recording state and slots change. Paint-based tests render the panel through
 * EditorHarness and read pixels and recorded texts from the GlyphRecorder snapshot, mostly at
 * fixed coordinates of the 540 x 600 default size. Tests that change the engine call
 * harness.tick() before painting. The last group prepares a processor and pushes real audio blocks
 * through it.
 */
#include "support/EditorHarness.h"
#include "support/GlyphRecorder.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
    // Renders only the panel, returning its image together with the texts and fills recorded while
    // it was painted.
    GlyphRecorder::Snapshot paintPanel (PluginEditor& editor)
    {
        return EditorHarness::renderPanel (editor);
    }

    /** The points of a path in order, closing markers left out. */
    std::vector<juce::Point<float>> pointsOf (const juce::Path& path)
    {
        std::vector<juce::Point<float>> points;
        juce::Path::Iterator it (path);

        // Only move and line elements yield points, so a closePath adds none; the counts checked
        // below (258, 256, 1026) are start and line points alone.
        while (it.next())
            if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
                points.emplace_back (it.x1, it.y1);

        return points;
    }

    // All three channels must exceed 100, so a saturated green such as 0xff44ff44 does not count
    // as bright while a near-white marker does.
    bool isBright (juce::Colour c) { return c.getRed() > 100 && c.getGreen() > 100 && c.getBlue() > 100; }
}

//==============================================================================
TEST (DonorDisplay, itsPartsFollowTheDisplayFrame)
{
    // The expected layout for one editor size, in editor coordinates.
    struct Case
    {
        int width, height;
        juce::Rectangle<int> frame, inner, spectrum, waveform, fillBar;
        int splitY;
    };

    // At 540 x 600 the inner area is the frame inset 8 at the sides and 24 at the top (126 + 8 =
    // 134, 184 + 24 = 208). The spectrum takes its top 84 rows, to 292. splitY 294 lies between
    // the spectrum and the waveform, which starts at 296. The fill bar is 2 px in from the inner
    // edges (136, width 268).
    for (const auto& c : { Case { 540, 600, { 126, 184, 288, 195 }, { 134, 208, 272, 143 }, { 134, 208, 272, 84 },
                                  { 134, 296, 272, 55 }, { 136, 365, 268, 10 }, 294 },
                           Case { 420, 480, { 97, 147, 226, 156 }, { 105, 171, 210, 104 }, { 105, 171, 210, 61 },
                                  { 105, 236, 210, 39 }, { 107, 289, 206, 10 }, 234 } })
    {
        EditorHarness harness (c.width, c.height);
        // The frame is asserted first, so the layout below is checked against the frame the editor
        // itself chose at that size.
        ASSERT_EQ (harness.editor->donorDisplayArea, c.frame);

        const auto layout = PluginEditor::layOutDonorDisplay (c.frame);
        // The width is streamed so that a failure names its case.
        EXPECT_EQ (layout.innerArea, c.inner) << c.width;
        EXPECT_EQ (layout.splitY, c.splitY) << c.width;
        EXPECT_EQ (layout.spectrumArea, c.spectrum) << c.width;
        EXPECT_EQ (layout.waveformArea, c.waveform) << c.width;
        EXPECT_EQ (layout.fillBar, c.fillBar) << c.width;
    }
}

TEST (DonorDisplay, aTinyFrameGivesEmptyPartsNotNegativeOnes)
{
    // A 12 x 12 frame is smaller than the 8 px side insets and 24 px top inset together, and the
    // second frame is empty.
    for (const juce::Rectangle<int> frame : { juce::Rectangle<int> (10, 10, 12, 12), juce::Rectangle<int>() })
    {
        const auto layout = PluginEditor::layOutDonorDisplay (frame);

        for (const auto& part : { layout.innerArea, layout.spectrumArea, layout.waveformArea, layout.fillBar })
        {
            EXPECT_GE (part.getWidth(), 0);
            EXPECT_GE (part.getHeight(), 0);
        }
    }

    // Painted in a tiny frame, a full donor draws its red bar nowhere: the bar has no width.
    EditorHarness harness;
    const juce::Rectangle<int> frame (10, 10, 12, 12);
    // The frame is set directly on the editor, so this paint uses the tiny frame without a resize.
    harness.editor->donorDisplayArea = frame;
    harness.editor->donorFill = 1.0f;
    const auto image = paintPanel (*harness.editor).image;

    int redPixels = 0;
    // Every pixel of the image is scanned for pure red, which is the colour of a full bar.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) == juce::Colour (0xffff0000))
                ++redPixels;

    EXPECT_EQ (redPixels, 0);

    // The same donor in the normal frame does draw it.
    harness.editor->donorDisplayArea = { 126, 184, 288, 195 };
    // The point (337, 370) lies three quarters along the fill bar at the default frame: 136 + 0.75
    // x 268 = 337.
    EXPECT_EQ (paintPanel (*harness.editor).image.getPixelAt (337, 370), juce::Colour (0xffff0000));
}

TEST (DonorDisplay, levelsMapOntoSixtyDecibelsOfTheSpectrumHeight)
{
    const float bottom = 292.0f, height = 84.0f;
    // The mapping is built from the spectrum's bottom row and height, taken here from the default
    // layout (208 + 84 = 292).
    const PluginEditor::MagnitudeToY magnitudeToY { bottom, height };

    struct Case { float level, heightFraction; };

    // The fractions follow 60 dB scaled over the height: 0.1 is -20 dB, giving 1 - 20/60 = 2/3.
    // 0.25 is about -12.04 dB, giving 0.79931, so y is about 292 - 67.14 = 224.86. Levels at or
    // below -60 dB, zero and negatives all land on the bottom row, and 10 is held at the top.
    for (auto [level, fraction] : { Case { 1.0f, 1.0f }, Case { 0.1f, 2.0f / 3.0f }, Case { 0.01f, 1.0f / 3.0f },
                                    Case { 0.001f, 0.0f }, Case { 0.000001f, 0.0f }, Case { 0.0f, 0.0f },
                                    Case { -0.5f, 0.0f }, Case { 10.0f, 1.0f }, Case { 0.25f, 0.79931f } })
        EXPECT_NEAR (magnitudeToY (level), bottom - fraction * height, 1.0e-3f) << level;
}

TEST (DonorDisplay, aFreshDisplayInvitesARecordingAndShowsNoFill)
{
    EditorHarness harness;
    const auto snapshot = paintPanel (*harness.editor);

    const auto* title = snapshot.findOne ("DONOR");
    ASSERT_NE (title, nullptr);
    // The title's row starts 6 below the frame top (184 + 6) and spans the frame's whole width.
    EXPECT_EQ (title->area, juce::Rectangle<int> (126, 190, 288, 14));
    EXPECT_EQ (title->colour, juce::Colour (0xff2a7a2a));

    const auto* invitation = snapshot.findOne ("TAP  REC  TO  CAPTURE  A  DONOR");
    ASSERT_NE (invitation, nullptr);
    // The invitation is laid in exactly the spectrum area of the default layout.
    EXPECT_EQ (invitation->area, juce::Rectangle<int> (134, 208, 272, 84));
    EXPECT_EQ (invitation->colour, juce::Colour (0xff2a5a2a));
    EXPECT_FLOAT_EQ (invitation->fontHeight, 11.0f);

    // With fill 0 and no recording, no text ends in "%", so no percentage is drawn at all.
    for (const auto& text : snapshot.texts)
        EXPECT_FALSE (text.text.endsWith ("%")) << text.text;

    // Both empty areas still paint their own background colours.
    EXPECT_EQ (snapshot.image.getPixelAt (200, 320), juce::Colour (0xff0a1a0a)) << "empty waveform area";
    EXPECT_EQ (snapshot.image.getPixelAt (200, 370), juce::Colour (0xff0a2a0a)) << "empty fill bar";
}

TEST (DonorDisplay, gridRowsSitEveryTwelveDecibelsWithTheirLabels)
{
    EditorHarness harness;
    const auto snapshot = paintPanel (*harness.editor);

    struct Case { int row; const char* label; int labelY; };

    // Each row is 292 - fraction x 84, rounded; -12 dB gives 224.8, row 225. Each label's top
    // matches the unrounded line less 8, cut to an integer: 224.8 - 8 = 216.8, giving 216.
    for (auto [row, label, labelY] : { Case { 225, "-12dB", 216 }, Case { 242, "-24dB", 233 },
                                       Case { 258, "-36dB", 250 }, Case { 275, "-48dB", 267 } })
    {
        EXPECT_EQ (snapshot.image.getPixelAt (395, row), juce::Colour (0xff1a2a1a)) << label;
        // The row above must differ, so the line starts exactly on the expected row. x 395 lies
        // clear of the labels, which span x 136 to 168.
        EXPECT_NE (snapshot.image.getPixelAt (395, row - 1), juce::Colour (0xff1a2a1a)) << label;

        const auto* text = snapshot.findOne (label);
        ASSERT_NE (text, nullptr);
        EXPECT_EQ (text->area, juce::Rectangle<int> (136, labelY, 32, 8));
        EXPECT_EQ (text->colour, juce::Colour (0xff223322));
        EXPECT_FLOAT_EQ (text->fontHeight, 7.0f);
    }
}

TEST (DonorDisplay, percentageIsRedWhileRecordingAndGreenForAStoredDonor)
{
    // The read-out sits at the right end of the inner area's top: 370 + 34 = 404, inside 406.
    const juce::Rectangle<int> where (370, 208, 34, 14);

    struct Case { bool recording; float fill; const char* text; juce::uint32 colour; };

    // Recording turns the text red even at 0%. A stored 0.0011 reads 0% in green, 0.11 whole
    // percent being shown as 0.
    for (const auto& c : { Case { true, 0.0f, "0%", 0xffff4040 }, Case { true, 0.5f, "50%", 0xffff4040 },
                           Case { false, 0.37f, "37%", 0xff44ff44 }, Case { false, 0.0011f, "0%", 0xff44ff44 },
                           Case { false, 1.0f, "100%", 0xff44ff44 } })
    {
        EditorHarness harness;
        // The recTrigger parameter is what the red colour follows here.
        harness.setParameter ("recTrigger", c.recording ? 1.0f : 0.0f);
        harness.editor->donorFill = c.fill;
        const auto snapshot = paintPanel (*harness.editor);

        const auto* text = snapshot.findOne (c.text);
        ASSERT_NE (text, nullptr) << c.text;
        EXPECT_EQ (text->area, where);
        EXPECT_EQ (text->colour, juce::Colour (c.colour)) << c.text;
        EXPECT_FLOAT_EQ (text->fontHeight, 11.0f);
    }

    EditorHarness harness;
    // 0.0011 still showed "0%" above, while 0.001 shows no percentage.
    harness.editor->donorFill = 0.001f;
    for (const auto& text : paintPanel (*harness.editor).texts)
        EXPECT_FALSE (text.text.endsWith ("%")) << "a fill of 0.001 shows no percentage";
}

TEST (DonorDisplay, fillBarGrowsGreenAndTurnsRedWhenFull)
{
    // The bar spans x 136..403 on rows 365..374 at the default size.
    struct Case { float fill; juce::uint32 atQuarter, atThreeQuarters; };

    // x 203 is a quarter along the bar (136 + 67) and x 337 is three quarters. At 0.5 only the
    // first is green. A full donor turns the whole bar red, and 0.001 leaves it empty.
    for (auto [fill, atQuarter, atThreeQuarters] : { Case { 0.5f, 0xff44ff44, 0xff0a2a0a }, Case { 1.0f, 0xffff0000, 0xffff0000 },
                                                     Case { 0.001f, 0xff0a2a0a, 0xff0a2a0a } })
    {
        EditorHarness harness;
        harness.editor->donorFill = fill;
        const auto image = paintPanel (*harness.editor).image;
        EXPECT_EQ (image.getPixelAt (203, 370), juce::Colour (atQuarter)) << fill;
        EXPECT_EQ (image.getPixelAt (337, 370), juce::Colour (atThreeQuarters)) << fill;
    }

    // Half of 268 pixels: the segment ends at x 270.
    EditorHarness harness;
    harness.editor->donorFill = 0.5f;
    const auto image = paintPanel (*harness.editor).image;
    // x 265 and x 275 lie either side of the segment's end at x 270.
    EXPECT_EQ (image.getPixelAt (265, 370), juce::Colour (0xff44ff44));
    EXPECT_EQ (image.getPixelAt (275, 370), juce::Colour (0xff0a2a0a));
}

TEST (DonorDisplay, aFullCaptureReadsOneHundredPercentWithARedBar)
{
    EditorHarness harness;
    auto& engine = harness.processor.engine;
    // The engine's recording flag and the recTrigger parameter are both set, as during a real
    // capture.
    engine.recording = true;
    harness.setParameter ("recTrigger", 1.0f);

    // The last tick of the capture saw the donor a block short of full.
    engine.donorLength = maxDonorSamples - 128;
    // The first tick sees a fill just under 100% while recording.
    harness.tick();
    engine.donorLength = maxDonorSamples;
    engine.recording = false;
    harness.setParameter ("recTrigger", 0.0f);
    // The second tick sees the full length with recording stopped. The painted result must reflect
    // this latest state: green text for a stored donor and the red bar of a full one.
    harness.tick();

    const auto snapshot = paintPanel (*harness.editor);
    const auto* text = snapshot.findOne ("100%");
    ASSERT_NE (text, nullptr);
    EXPECT_EQ (text->colour, juce::Colour (0xff44ff44));
    EXPECT_EQ (snapshot.image.getPixelAt (337, 370), juce::Colour (0xffff0000));
}

TEST (DonorDisplay, spectrumPathsTakeOnePointPerBandFromEdgeToEdge)
{
    const juce::Rectangle<int> area (134, 208, 272, 84);
    SpectrumSnapshot snapshot;

    for (int band = 0; band < 256; ++band)
    {
        // Input levels run the opposite way, from -60 dB at band 0 to 0 dB at band 255.
        snapshot.donorLevels[band] = std::pow (10.0f, -3.0f * (float) band / 255.0f);   // 0 dB down to -60 dB
        snapshot.inputLevels[band] = std::pow (10.0f, -3.0f * (float) (255 - band) / 255.0f);
    }

    const auto donor = pointsOf (PluginEditor::makeDonorSpectrumPath (snapshot, area));
    // The count is 256 band points plus a point on the floor at each end. The floor points close
    // the donor shape at the bottom row, from x 134 to x 406 = 134 + 272.
    ASSERT_EQ (donor.size(), 258u);
    EXPECT_EQ (donor.front(), juce::Point<float> (134.0f, 292.0f));
    EXPECT_EQ (donor[1], juce::Point<float> (134.0f, 208.0f)) << "band 0 at the left edge, at 0 dB";
    // Band k sits at 134 + 272 k / 256, so band 255 lands at 404.9375, one band short of 406. Its
    // level of 10^-3 is -60 dB, which is the bottom row.
    EXPECT_NEAR (donor[256].x, 134.0f + 272.0f * 255.0f / 256.0f, 1.0e-3f) << "band 255 one band short of the right edge";
    EXPECT_NEAR (donor[256].y, 292.0f, 1.0e-3f);
    EXPECT_EQ (donor.back(), juce::Point<float> (406.0f, 292.0f));

    for (int band = 0; band < 256; ++band)
        EXPECT_NEAR (donor[(size_t) band + 1].x, 134.0f + 272.0f * (float) band / 256.0f, 1.0e-3f) << band;

    const auto input = pointsOf (PluginEditor::makeInputSpectrumPath (snapshot, area));
    // The input path has no floor points: it runs from band 0 at -60 dB (row 292) to band 255 at 0
    // dB (row 208).
    ASSERT_EQ (input.size(), 256u);
    EXPECT_EQ (input.front(), juce::Point<float> (134.0f, 292.0f));
    EXPECT_NEAR (input.back().x, 134.0f + 272.0f * 255.0f / 256.0f, 1.0e-3f);
    EXPECT_NEAR (input.back().y, 208.0f, 1.0e-3f);
}

TEST (DonorDisplay, aPublishedSpectrumReplacesTheInvitation)
{
    EditorHarness harness;
    auto& snapshot = harness.editor->spectrumSnapshot;
    // The snapshot is written directly on the editor with no tick, so the paint uses exactly this
    // data.
    snapshot.valid = true;
    snapshot.donorLevels[128] = 1.0f;   // one loud band in the middle, the rest silent
    harness.editor->donorHeld = true;

    const auto panel = paintPanel (*harness.editor);
    EXPECT_TRUE (panel.find ("TAP  REC  TO  CAPTURE  A  DONOR").empty());

    // Band 128 stands at x 270 and reaches the top row of the spectrum area.
    const auto peak = panel.image.getPixelAt (270, 215);
    EXPECT_GT (peak.getGreen(), 0x30) << peak.toDisplayString (true);
    // Equal pixels at x 300 and x 320 mean both show only background.
    EXPECT_EQ (panel.image.getPixelAt (300, 215), panel.image.getPixelAt (320, 215)) << "nothing drawn away from the band";
}

TEST (DonorDisplay, anEmptySlotsInvitationStaysClearOfTheLiveInputsLine)
{
    // The three sizes are one pixel under the default, the default itself and a large one.
    for (auto [width, height] : { std::pair { 539, 599 }, std::pair { 540, 600 }, std::pair { 900, 1000 } })
    {
        EditorHarness harness (width, height);
        auto& editor = *harness.editor;

        // An input line from the top edge to the bottom edge and back, across the whole width.
        editor.spectrumSnapshot.valid = true;
        // Alternating full and silent bands make the line swing between the top and bottom rows
        // across the whole spectrum area.
        for (int band = 0; band < 256; ++band)
            editor.spectrumSnapshot.inputLevels[band] = band % 2 == 0 ? 1.0f : 0.0f;
        editor.donorHeld = false;

        const auto spectrumArea = PluginEditor::layOutDonorDisplay (editor.donorDisplayArea).spectrumArea;
        // The bounds grow by 0.75 on each side, so a stroke up to 1.5 px wide stays inside the
        // compared box.
        const auto line = PluginEditor::makeInputSpectrumPath (editor.spectrumSnapshot, spectrumArea).getBounds().expanded (0.75f);
        const auto panel = paintPanel (editor);
        const auto* invitation = panel.findOne ("TAP  REC  TO  CAPTURE  A  DONOR");
        ASSERT_NE (invitation, nullptr) << width;
        // The text's ink bounds are compared, not its layout area, since only drawn glyphs can
        // touch the line.
        EXPECT_FALSE (invitation->inkBounds().intersects (line)) << width << ": " << invitation->inkBounds().toString()
                                                                 << " meets the line in " << line.toString();
        EXPECT_TRUE (editor.donorDisplayArea.toFloat().contains (invitation->inkBounds())) << width;
    }
}

TEST (DonorDisplay, waveformOutlineIsSymmetricAboutItsCentreRow)
{
    const juce::Rectangle<int> area (134, 296, 272, 55);
    WaveformSnapshot snapshot;
    snapshot.valid = true;

    // The count is a start point, 512 upper columns, a right-edge point and 512 lower columns. The
    // centre row is 296 + 55 / 2 = 323.5.
    auto points = pointsOf (PluginEditor::makeWaveformPath (snapshot, area));
    ASSERT_EQ (points.size(), 1026u);
    for (const auto& point : points)
        EXPECT_FLOAT_EQ (point.y, 323.5f) << "all-zero peaks give a flat outline";

    // The peaks ramp from 0 at column 0 to 1 at column 511.
    for (int column = 0; column < 512; ++column)
        snapshot.peaks[column] = (float) column / 511.0f;

    points = pointsOf (PluginEditor::makeWaveformPath (snapshot, area));
    EXPECT_EQ (points.front(), juce::Point<float> (134.0f, 323.5f));
    // points[512] is column 511, with peak 1: 0.44 x 55 = 24.2 above the centre.
    EXPECT_NEAR (points[512].y, 323.5f - 24.2f, 1.0e-3f) << "a full peak reaches 0.44 of the height";
    EXPECT_EQ (points[513], juce::Point<float> (406.0f, 323.5f));

    for (int column = 0; column < 512; ++column)
    {
        const auto& upper = points[(size_t) column + 1];
        // Upper column c sits at index c + 1, and its mirror on the way back sits at 1025 - c.
        const auto& lower = points[(size_t) (1025 - column)];
        EXPECT_FLOAT_EQ (upper.x, lower.x);
        EXPECT_NEAR (upper.y + lower.y, 2.0f * 323.5f, 1.0e-3f);
    }
}

TEST (DonorDisplay, playMarkerShowsOnlyWhilePhraseIsEngaged)
{
    struct Case { bool phrase; float position; int column; bool shown; };

    // The marker's x is 134 + 272 x position, held inside the area: 0.5 gives 270, 1.3 is held at
    // column 405, and -0.2 at 134. Row 305 lies inside the waveform's rows, 296 to 350.
    for (const auto& c : { Case { true, 0.5f, 270, true }, Case { false, 0.5f, 270, false },
                           Case { true, 1.3f, 405, true }, Case { true, -0.2f, 134, true } })
    {
        EditorHarness harness;
        harness.setParameter ("phraseEngage", c.phrase ? 1.0f : 0.0f);
        harness.editor->waveformSnapshot.valid = true;
        harness.editor->waveformSnapshot.playPositionNormalised = c.position;
        harness.editor->donorHeld = true;

        const auto image = paintPanel (*harness.editor).image;
        EXPECT_EQ (isBright (image.getPixelAt (c.column, 305)), c.shown)
            << c.position << ": " << image.getPixelAt (c.column, 305).toDisplayString (true);
        // Eight pixels to the right must stay dim, so the marker is narrower than that.
        EXPECT_FALSE (isBright (image.getPixelAt (c.column + 8, 305)));
    }
}

//==============================================================================
namespace
{
    /** An editor whose display copies show a donor with one loud band and a full waveform, the
        phrase loop playing at its middle: what the screen shows after a capture. */
    void showCapturedDonor (EditorHarness& harness)
    {
        auto& editor = *harness.editor;
        editor.spectrumSnapshot.valid = true;
        editor.spectrumSnapshot.donorLevels[128] = 1.0f;
        editor.waveformSnapshot.valid = true;
        editor.waveformSnapshot.playPositionNormalised = 0.5f;

        // With every peak at 1, the waveform covers its centre row at every column.
        for (auto& peak : editor.waveformSnapshot.peaks)
            peak = 1.0f;

        harness.setParameter ("phraseEngage", 1.0f);
    }

    // At 540 x 600: band 128 at x 270 reaches row 215; the waveform fills rows 296 to 350 and the
    // play marker stands at x 270.
    bool showsDonorSpectrum (const juce::Image& image) { return image.getPixelAt (270, 215).getGreen() > 0x30; }
    // The empty waveform background is 0xff0a1a0a, so any other colour at (200, 323) means
    // something is drawn there.
    bool showsWaveform (const juce::Image& image) { return image.getPixelAt (200, 323) != juce::Colour (0xff0a1a0a); }
    bool showsMarker (const juce::Image& image) { return isBright (image.getPixelAt (270, 305)); }
}

TEST (DonorDisplay, anEmptyDonorClearsTheDonorsSpectrumWaveformAndMarker)
{
    EditorHarness harness;
    auto& engine = harness.processor.engine;
    showCapturedDonor (harness);

    // A nonzero length keeps the display copies, which showCapturedDonor wrote directly on the
    // editor, through the tick.
    engine.donorLength = 44100;
    harness.tick();
    auto snapshot = paintPanel (*harness.editor);
    ASSERT_TRUE (showsDonorSpectrum (snapshot.image));
    ASSERT_TRUE (showsWaveform (snapshot.image));
    ASSERT_TRUE (showsMarker (snapshot.image));
    EXPECT_TRUE (snapshot.find ("TAP  REC  TO  CAPTURE  A  DONOR").empty());

    // An empty slot becomes active: the engine keeps its last display records.
    engine.donorLength = 0;
    // With the length at 0, the tick makes the editor drop the spectrum, the waveform and the
    // marker, and bring back the invitation.
    harness.tick();
    snapshot = paintPanel (*harness.editor);
    EXPECT_FALSE (showsDonorSpectrum (snapshot.image));
    EXPECT_FALSE (showsWaveform (snapshot.image));
    EXPECT_FALSE (showsMarker (snapshot.image));
    EXPECT_EQ (snapshot.image.getPixelAt (200, 323), juce::Colour (0xff0a1a0a));
    EXPECT_NE (snapshot.findOne ("TAP  REC  TO  CAPTURE  A  DONOR"), nullptr);
}

TEST (DonorDisplay, aDonorRestoredWhileNothingPlaysShowsItsWaveformWithoutTheInvitation)
{
    EditorHarness harness;
    auto& engine = harness.processor.engine;

    // A restore publishes the waveform; no frame has run, so there is no spectrum yet.
    engine.donorLength = 44100;
    // The record is set on the engine rather than the editor. The tick is the only step that
    // brings it to the painted panel.
    engine.waveformSnapshot.valid = true;
    for (auto& peak : engine.waveformSnapshot.peaks)
        peak = 1.0f;
    harness.tick();

    const auto snapshot = paintPanel (*harness.editor);
    EXPECT_TRUE (showsWaveform (snapshot.image));
    EXPECT_TRUE (snapshot.find ("TAP  REC  TO  CAPTURE  A  DONOR").empty());
}

//==============================================================================
namespace
{
    // Used both to prepare the processor and to size each block that runBlocks pushes through it.
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;

    /** A sine exactly on an analysis bin, at an amplitude that rises (or falls) across it, so that
        both its spectrum and its waveform overview tell it apart from another one. */
    juce::AudioBuffer<float> shapedSine (int bin, bool rising, int numSamples)
    {
        // Both channels carry the same samples.
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto ramp = (float) i / (float) numSamples;
            const auto gain = 0.1f + 0.8f * (rising ? ramp : 1.0f - ramp);
            // A bin completes bin cycles every 2048 samples. At 44100 Hz, bin 10 is about 215 Hz
            // and bin 202 about 4350 Hz.
            const auto value = gain * (float) std::sin (juce::MathConstants<double>::twoPi * bin * i / 2048.0);
            buffer.setSample (0, i, value);
            buffer.setSample (1, i, value);
        }

        return buffer;
    }

    /** The band a bin falls in alone: band j >= 1 spans bins 4j to 4j + 4. */
    int bandOf (int bin) { return bin / 4; }

    int loudestDonorBand (const SpectrumSnapshot& snapshot)
    {
        // Returns the first maximum, so an all-zero snapshot gives band 0.
        return (int) (std::max_element (std::begin (snapshot.donorLevels), std::end (snapshot.donorLevels))
                      - std::begin (snapshot.donorLevels));
    }

    /** The overview's last columns stand higher than its first. */
    bool risesAcross (const WaveformSnapshot& waveform)
    {
        // Compares the sums of the first and last 64 of the 512 columns.
        const auto first = std::accumulate (waveform.peaks, waveform.peaks + 64, 0.0f);
        const auto last = std::accumulate (waveform.peaks + 448, waveform.peaks + 512, 0.0f);
        return last > first;
    }

    /** Runs blocks of a steady sine on an analysis bin (bin 0: silence) through the processor. */
    void runBlocks (PluginProcessor& processor, int count, int inputBin)
    {
        // The static counter carries the sine's phase across calls, so consecutive blocks join
        // without a jump. It is shared by every test in the run. Bin 0 gives sin(0), which is
        // silence.
        static int position = 0;
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < count; ++b)
        {
            for (int i = 0; i < blockSize; ++i, ++position)
                for (int channel = 0; channel < 2; ++channel)
                    block.setSample (channel, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * inputBin * position / 2048.0));

            // Each block goes through with an empty MIDI buffer.
            processor.processBlock (block, midi);
        }
    }

    /** An editor on a processor prepared for the blocks these tests run. */
    struct PreparedHarness : EditorHarness
    {
        PreparedHarness()
        {
            // The rate and block size are set before prepareToPlay, which receives the same
            // values.
            processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
            processor.prepareToPlay (sampleRate, blockSize);
        }
    };

    /** What the display shows of a donor: its spectrum's outline, and its waveform on the centre row. */
    struct ShownDonor
    {
        // Both flags start false and are only ever raised by what shownDonor finds.
        bool spectrum = false, waveform = false;
    };

    ShownDonor shownDonor (PluginEditor& editor)
    {
        const auto image = EditorHarness::renderPanel (editor).image;
        const auto display = PluginEditor::layOutDonorDisplay (editor.donorDisplayArea);
        ShownDonor shown;

        for (int y = display.spectrumArea.getY(); y < display.spectrumArea.getBottom(); ++y)
            for (int x = display.spectrumArea.getX(); x < display.spectrumArea.getRight(); ++x)
            {
                // The donor's green outline; the input's line is grey, the grid dark.
                const auto pixel = image.getPixelAt (x, y);
                // Any pixel whose green exceeds its red by more than 0x40 counts as the donor's
                // outline.
                shown.spectrum = shown.spectrum || pixel.getGreen() - pixel.getRed() > 0x40;
            }

        const auto cy = display.waveformArea.getCentreY();
        // Only the centre row is read, leaving out two columns at each end.
        for (int x = display.waveformArea.getX() + 2; x < display.waveformArea.getRight() - 2; ++x)
        {
            // The waveform's fill or its green outline; the invitation's dim green is neither.
            const auto pixel = image.getPixelAt (x, cy);
            // 0xff163d16 is the waveform's fill colour.
            shown.waveform = shown.waveform || pixel == juce::Colour (0xff163d16) || pixel.getGreen() - pixel.getRed() > 0x40;
        }

        return shown;
    }
}

TEST (DonorDisplay, aCaptureIntoAnEmptySlotNeverShowsTheDonorOfAnotherSlot)
{
    PreparedHarness harness;
    auto& processor = harness.processor;
    auto& editor = *harness.editor;

    // Loads a full second of a rising low tone into the slot that is active at start.
    processor.engine.loadDonorIntoActiveSlot (shapedSine (10, true, 44100), 44100);
    harness.tick();
    ASSERT_TRUE (shownDonor (editor).waveform) << "slot A's donor on show";

    EditorHarness::click (editor.slotButtonB);
    // After the click, one block of the bin-202 tone runs before the tick. The ASSERT then
    // confirms slot B (index 1) is active, and the next checks find neither the spectrum nor the
    // waveform of slot A.
    runBlocks (processor, 1, 202);
    harness.tick();
    ASSERT_EQ (processor.engine.activeSlot.load(), 1);
    EXPECT_FALSE (shownDonor (editor).spectrum);
    EXPECT_FALSE (shownDonor (editor).waveform);

    // From the first recorded block until the capture ends.
    harness.setParameter ("recTrigger", 1.0f);

    // Each round pushes 5 blocks (2560 samples) and then ticks. The length is already above 0, yet
    // no donor may appear while recording.
    for (int ticks = 0; ticks < 4; ++ticks)
    {
        runBlocks (processor, 5, 202);
        harness.tick();
        ASSERT_TRUE (processor.engine.recording.load());
        ASSERT_GT (processor.engine.donorLength.load(), 0);
        const auto shown = shownDonor (editor);
        EXPECT_FALSE (shown.spectrum) << "tick " << ticks;
        EXPECT_FALSE (shown.waveform) << "tick " << ticks;
    }

    // The finished capture is the donor on show.
    harness.setParameter ("recTrigger", 0.0f);
    // One more block runs after the trigger is released, so the processor sees the end of the
    // capture before the tick.
    runBlocks (processor, 1, 202);
    harness.tick();
    ASSERT_FALSE (processor.engine.recording.load());
    EXPECT_TRUE (shownDonor (editor).waveform);
    // The recorded input was bin 202, so its loudest band must be 50.
    EXPECT_EQ (loudestDonorBand (editor.spectrumSnapshot), bandOf (202));
}

TEST (DonorDisplay, switchingBetweenFilledSlotsWhileNothingPlaysShowsTheActiveSlotsDonorAtOnce)
{
    PreparedHarness harness;
    auto& processor = harness.processor;
    auto& editor = *harness.editor;

    // Slot A a low rising tone, slot B a high falling one; B is active.
    struct Donor { int bin; bool rising; };
    // Slot A's donor is a rising tone at bin 10 (band 2), and slot B's a falling one at bin 202
    // (band 50).
    const Donor donors[] { { 10, true }, { 202, false } };

    for (int slot : { 0, 1 })
    {
        // Each click is followed by one silent block before the load, and the load goes into the
        // engine's active slot.
        EditorHarness::click (*editor.slotButtons[(size_t) slot]);
        runBlocks (processor, 1, 0);
        processor.engine.loadDonorIntoActiveSlot (shapedSine (donors[slot].bin, donors[slot].rising, 44100), 44100);
    }

    // The order A, B, A checks that each switch replaces what the display shows, in both
    // directions.
    for (int slot : { 0, 1, 0 })
    {
        EditorHarness::click (*editor.slotButtons[(size_t) slot]);
        runBlocks (processor, 1, 0);   // silence, nothing engaged: no frame runs
        harness.tick();
        ASSERT_EQ (processor.engine.activeSlot.load(), slot);

        const auto shown = shownDonor (editor);
        EXPECT_TRUE (shown.spectrum) << "slot " << slot;
        EXPECT_TRUE (shown.waveform) << "slot " << slot;
        EXPECT_EQ (loudestDonorBand (editor.spectrumSnapshot), bandOf (donors[slot].bin)) << "slot " << slot;
        // The direction of the waveform tells which slot's donor is drawn, even where the spectra
        // alone might agree.
        EXPECT_EQ (risesAcross (editor.waveformSnapshot), donors[slot].rising) << "slot " << slot;
    }
}

TEST (DonorDisplay, aSlotShorterThanAFrameShowsItsOwnWaveformAndNoOtherDonorsSpectrum)
{
    PreparedHarness harness;
    auto& processor = harness.processor;
    auto& editor = *harness.editor;

    // Slot A a full rising tone; slot B 1000 samples of a falling one, too short to analyse.
    EditorHarness::click (editor.slotButtonA);
    runBlocks (processor, 1, 0);
    processor.engine.loadDonorIntoActiveSlot (shapedSine (10, true, 44100), 44100);
    EditorHarness::click (editor.slotButtonB);
    runBlocks (processor, 1, 0);
    // Slot B holds only 1000 samples of a falling tone.
    processor.engine.loadDonorIntoActiveSlot (shapedSine (202, false, 1000), 1000);

    for (int slot : { 0, 1 })
    {
        EditorHarness::click (*editor.slotButtons[(size_t) slot]);
        runBlocks (processor, 1, 0);
        harness.tick();
        ASSERT_EQ (processor.engine.activeSlot.load(), slot);
        EXPECT_TRUE (shownDonor (editor).waveform) << "slot " << slot;
        // Only slot A's overview rises, so each slot shows its own waveform.
        EXPECT_EQ (risesAcross (editor.waveformSnapshot), slot == 0) << "slot " << slot;
    }

    // After the loop slot B is active, and its donor levels are all zero: slot A's spectrum is not
    // kept.
    const auto& levels = editor.spectrumSnapshot.donorLevels;
    EXPECT_EQ (*std::max_element (std::begin (levels), std::end (levels)), 0.0f) << "nothing analysed, nothing shown";
}
