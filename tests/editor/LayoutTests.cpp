/*
 * Checks the plugin editor's layout against fixed pixel tables and rules about size, resizing,
 * overlap and painted text. boundsOf turns a member name into the live bounds of that member, so
 * the table here and the name lists from EditorLayout::controls() can both be compared with the
 * real components. faultsOf checks an EditorLayout computed without an editor: everything must lie
 * inside the window, and only pairs of controls that already overlap at 540 x 600 may overlap. The
 * window size is stored in the processor's editorWidth and editorHeight, which the editor reads
 * when built and writes on every resize. Rendering tests take their text ink bounds from the
 * harness's snapshots, and screwArea measures the screw from its pixels.
 */
#include "support/EditorHarness.h"
#include "support/GlyphRecorder.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

namespace
{
    // Returns the current bounds of a named member. donorDisplayArea is a rectangle held by the
    // editor rather than a component, so it is handled first. An unknown name records a non-fatal
    // failure and returns an empty rectangle, so the test carries on and the mismatch also shows
    // as a failed comparison.
    juce::Rectangle<int> boundsOf (PluginEditor& e, const juce::String& name)
    {
        if (name == "donorDisplayArea")
            return e.donorDisplayArea;

        // Names here must match the names EditorLayout::controls() reports, because the layout
        // agreement test passes those names straight in; resizerCorner is the one name it leaves
        // out.
        const std::pair<const char*, juce::Component*> members[] = {
            { "previousPresetButton", &e.previousPresetButton }, { "nextPresetButton", &e.nextPresetButton },
            { "savePresetButton", &e.savePresetButton }, { "morphSlider", &e.morphSlider },
            { "drywetSlider", &e.drywetSlider }, { "grainKnob", &e.grainKnob }, { "scatterKnob", &e.scatterKnob },
            { "formantKnob", &e.formantKnob }, { "pitchKnob", &e.pitchKnob }, { "slotButtonA", &e.slotButtonA },
            { "slotButtonB", &e.slotButtonB }, { "slotButtonC", &e.slotButtonC }, { "importButton", &e.importButton },
            { "exportButton", &e.exportButton }, { "recButton", &e.recButton }, { "reverseButton", &e.reverseButton },
            { "phraseButton", &e.phraseButton }, { "freezeButton", &e.freezeButton },
            { "midiModeButton", &e.midiModeButton }, { "recLengthSlider", &e.recLengthSlider },
            { "attackKnob", &e.attackKnob }, { "decayKnob", &e.decayKnob }, { "sustainKnob", &e.sustainKnob },
            { "releaseKnob", &e.releaseKnob }, { "latchButton", &e.latchButton },
            { "effectAdsrButton", &e.effectAdsrButton }, { "rootNoteSlider", &e.rootNoteSlider },
            { "inspectorButton", &e.inspectorButton },
        };

        // Linear search by name; the first matching entry wins.
        for (const auto& [memberName, component] : members)
            if (name == memberName)
                return component->getBounds();

        // Reached only when no entry matches.
        ADD_FAILURE() << "no member " << name;
        return {};
    }

    // One expected placement: the editor size to set and where the member must then be.
    struct PlacedMember
    {
        int editorWidth, editorHeight;
        const char* member;
        juce::Rectangle<int> bounds;
    };

    // Most members appear at 540 x 600, 420 x 480 and 900 x 1000. Some stay fixed in size and
    // follow a rule: midiModeButton is 120 wide and centred, so x = (540 - 120) / 2 = 210, (420 -
    // 120) / 2 = 150 and (900 - 120) / 2 = 390, and inspectorButton sits at width - 18, giving
    // 522, 402 and 882. latchButton and effectAdsrButton share the same bounds at each size. The
    // 700 x 600 rows are not at the 0.9 proportions of the others.
    const PlacedMember placements[] = {
        { 540, 600, "previousPresetButton", { 20, 73, 28, 26 } },
        { 420, 480, "previousPresetButton", { 20, 59, 28, 26 } },
        { 900, 1000, "previousPresetButton", { 20, 118, 28, 26 } },
        { 540, 600, "nextPresetButton", { 440, 73, 28, 26 } },
        { 420, 480, "nextPresetButton", { 320, 59, 28, 26 } },
        { 900, 1000, "nextPresetButton", { 800, 118, 28, 26 } },
        { 540, 600, "savePresetButton", { 472, 73, 58, 26 } },
        { 420, 480, "savePresetButton", { 352, 59, 58, 26 } },
        { 900, 1000, "savePresetButton", { 832, 118, 58, 26 } },
        { 540, 600, "morphSlider", { 20, 126, 220, 32 } },
        { 420, 480, "morphSlider", { 20, 101, 171, 26 } },
        { 900, 1000, "morphSlider", { 20, 210, 366, 53 } },
        { 540, 600, "drywetSlider", { 300, 126, 220, 32 } },
        { 420, 480, "drywetSlider", { 229, 101, 171, 26 } },
        { 900, 1000, "drywetSlider", { 514, 210, 366, 53 } },
        { 540, 600, "grainKnob", { 26, 184, 89, 74 } },
        { 420, 480, "grainKnob", { 20, 147, 69, 59 } },
        { 900, 1000, "grainKnob", { 43, 306, 148, 123 } },
        { 540, 600, "scatterKnob", { 26, 289, 89, 74 } },
        { 420, 480, "scatterKnob", { 20, 231, 69, 59 } },
        { 900, 1000, "scatterKnob", { 43, 481, 148, 123 } },
        { 540, 600, "formantKnob", { 425, 184, 89, 74 } },
        { 420, 480, "formantKnob", { 331, 147, 69, 59 } },
        { 900, 1000, "formantKnob", { 709, 306, 148, 123 } },
        { 540, 600, "pitchKnob", { 425, 289, 89, 74 } },
        { 420, 480, "pitchKnob", { 331, 231, 69, 59 } },
        { 900, 1000, "pitchKnob", { 709, 481, 148, 123 } },
        { 540, 600, "donorDisplayArea", { 126, 184, 288, 195 } },
        { 420, 480, "donorDisplayArea", { 97, 147, 226, 156 } },
        { 900, 1000, "donorDisplayArea", { 209, 306, 482, 325 } },
        { 540, 600, "slotButtonA", { 208, 383, 36, 16 } },
        { 420, 480, "slotButtonA", { 162, 307, 28, 16 } },
        { 900, 1000, "slotButtonA", { 346, 635, 60, 16 } },
        { 540, 600, "slotButtonB", { 252, 383, 36, 16 } },
        { 420, 480, "slotButtonB", { 196, 307, 28, 16 } },
        { 900, 1000, "slotButtonB", { 420, 635, 60, 16 } },
        { 540, 600, "slotButtonC", { 296, 383, 36, 16 } },
        { 420, 480, "slotButtonC", { 230, 307, 28, 16 } },
        { 900, 1000, "slotButtonC", { 494, 635, 60, 16 } },
        { 540, 600, "importButton", { 164, 383, 36, 16 } },
        { 420, 480, "importButton", { 128, 307, 28, 16 } },
        { 900, 1000, "importButton", { 272, 635, 60, 16 } },
        { 540, 600, "exportButton", { 340, 383, 36, 16 } },
        { 420, 480, "exportButton", { 264, 307, 28, 16 } },
        { 900, 1000, "exportButton", { 568, 635, 60, 16 } },
        { 540, 600, "recButton", { 73, 397, 70, 70 } },
        { 420, 480, "recButton", { 57, 317, 55, 55 } },
        { 900, 1000, "recButton", { 122, 661, 117, 117 } },
        { 540, 600, "reverseButton", { 181, 397, 70, 70 } },
        { 420, 480, "reverseButton", { 141, 317, 55, 55 } },
        { 900, 1000, "reverseButton", { 302, 661, 117, 117 } },
        { 540, 600, "phraseButton", { 289, 397, 70, 70 } },
        { 420, 480, "phraseButton", { 225, 317, 55, 55 } },
        { 900, 1000, "phraseButton", { 482, 661, 117, 117 } },
        { 540, 600, "freezeButton", { 397, 397, 70, 70 } },
        { 420, 480, "freezeButton", { 309, 317, 55, 55 } },
        { 900, 1000, "freezeButton", { 662, 661, 117, 117 } },
        { 540, 600, "midiModeButton", { 210, 158, 120, 22 } },
        { 420, 480, "midiModeButton", { 150, 121, 120, 22 } },
        { 900, 1000, "midiModeButton", { 390, 280, 120, 22 } },
        { 540, 600, "recLengthSlider", { 56, 513, 104, 16 } },
        { 420, 480, "recLengthSlider", { 32, 418, 104, 16 } },
        { 900, 1000, "recLengthSlider", { 128, 824, 104, 16 } },
        { 540, 600, "attackKnob", { 172, 541, 40, 40 } },
        { 420, 480, "attackKnob", { 132, 446, 32, 32 } },
        { 900, 1000, "attackKnob", { 284, 852, 68, 68 } },
        { 540, 600, "decayKnob", { 224, 541, 40, 40 } },
        { 420, 480, "decayKnob", { 173, 446, 32, 32 } },
        { 900, 1000, "decayKnob", { 372, 852, 68, 68 } },
        { 540, 600, "sustainKnob", { 276, 541, 40, 40 } },
        { 420, 480, "sustainKnob", { 214, 446, 32, 32 } },
        { 900, 1000, "sustainKnob", { 460, 852, 68, 68 } },
        { 540, 600, "releaseKnob", { 328, 541, 40, 40 } },
        { 420, 480, "releaseKnob", { 255, 446, 32, 32 } },
        { 900, 1000, "releaseKnob", { 548, 852, 68, 68 } },
        { 540, 600, "latchButton", { 58, 550, 56, 22 } },
        { 420, 480, "latchButton", { 38, 451, 56, 22 } },
        { 900, 1000, "latchButton", { 114, 875, 56, 22 } },
        { 540, 600, "effectAdsrButton", { 58, 550, 56, 22 } },
        { 420, 480, "effectAdsrButton", { 38, 451, 56, 22 } },
        { 900, 1000, "effectAdsrButton", { 114, 875, 56, 22 } },
        { 540, 600, "rootNoteSlider", { 376, 550, 128, 22 } },
        { 420, 480, "rootNoteSlider", { 295, 451, 89, 22 } },
        { 900, 1000, "rootNoteSlider", { 624, 875, 240, 22 } },
        { 540, 600, "inspectorButton", { 522, 2, 16, 16 } },
        { 420, 480, "inspectorButton", { 402, 2, 16, 16 } },
        { 900, 1000, "inspectorButton", { 882, 2, 16, 16 } },
        // Here single against double precision, and halves to even against away from zero, differ.
        { 700, 600, "attackKnob", { 221, 542, 53, 53 } },
        { 700, 600, "rootNoteSlider", { 486, 557, 178, 22 } },
    };
}

// Each row resizes the same editor, so every row must hold whatever size the previous row left.
TEST (EditorLayout, everyMemberIsPlacedInProportionToTheSize)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    for (const auto& placement : placements)
    {
        // Labels any failure with the member and size it came from.
        SCOPED_TRACE (juce::String (placement.member) + " at " + juce::String (placement.editorWidth)
                      + " x " + juce::String (placement.editorHeight));
        editor.setSize (placement.editorWidth, placement.editorHeight);
        // boundsOf is called a second time only to print the actual rectangle when the comparison
        // fails.
        EXPECT_EQ (boundsOf (editor, placement.member), placement.bounds)
            << boundsOf (editor, placement.member).toString();
    }
}

// Overlap is only tolerable if the slot row is in front. In JUCE a child with a higher index is
// painted over lower ones and is hit-tested first.
TEST (EditorLayout, theLaterSlotRowStaysAboveTheFootswitchesItOverlaps)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    // At 540 x 600 the slot row ends at 399 and the footswitches start at 397.
    EXPECT_EQ (editor.slotButtonA.getBottom(), 399);
    EXPECT_EQ (editor.recButton.getY(), 397);
    // Checks the first slot button against the last footswitch, and the leftmost small button
    // against the first footswitch.
    EXPECT_GT (editor.getIndexOfChildComponent (&editor.slotButtonA), editor.getIndexOfChildComponent (&editor.freezeButton));
    EXPECT_GT (editor.getIndexOfChildComponent (&editor.importButton), editor.getIndexOfChildComponent (&editor.recButton));
}

//==============================================================================
TEST (EditorSize, everyResizeIsWrittenBackToTheProcessor)
{
    // The harness opens the editor at 540 x 600, and that size is already written to the
    // processor's atomic fields.
    EditorHarness harness;
    EXPECT_EQ (harness.processor.editorWidth.load(), 540);
    EXPECT_EQ (harness.processor.editorHeight.load(), 600);

    // Any size passed to setSize is written back, here one away from the 0.9 proportions.
    harness.editor->setSize (777, 888);
    EXPECT_EQ (harness.processor.editorWidth.load(), 777);
    EXPECT_EQ (harness.processor.editorHeight.load(), 888);
}

TEST (EditorSize, theEditorOpensAtTheStoredSizeBroughtToItsProportionsWithinItsLimits)
{
    // Stored size placed in a new processor before the editor is built, and the size the editor
    // must open at. Examples: 720 x 900 keeps the width, and 720 / 0.9 = 800 fits within 900,
    // giving 720 x 800. For 700 x 600 the height decides, giving 540 x 600. For 1200 x 2000 the
    // fit exceeds the maximum and is held at 900 x 1000. Anything fitting below the minimum,
    // including 0 x 0 and negative values, gives 539 x 599.
    struct Case { int storedWidth, storedHeight, width, height; };
    const Case cases[] = {
        { 540, 600, 540, 600 },
        { 810, 900, 810, 900 },
        { 600, 667, 600, 667 },
        // Other proportions: the largest size of the window's proportions inside the stored one.
        { 720, 900, 720, 800 },
        { 700, 600, 540, 600 },
        { 1200, 2000, 900, 1000 },
        { 1200, 300, 539, 599 },
        { 421, 999, 539, 599 },
        { 420, 480, 539, 599 },
        { 0, 0, 539, 599 },
        // A size from a damaged state block must not reach the layout's integer products.
        { INT_MAX, INT_MIN, 539, 599 },
        { -5, INT_MAX, 539, 599 },
        { INT_MAX, INT_MAX, 900, 1000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.storedWidth) + " x " + juce::String (c.storedHeight));
        // A fresh processor per case, so no stored size carries over from the case before.
        PluginProcessor processor;
        processor.editorWidth = c.storedWidth;
        processor.editorHeight = c.storedHeight;

        PluginEditor editor (processor);
        EXPECT_EQ (editor.getWidth(), c.width);
        EXPECT_EQ (editor.getHeight(), c.height);
        // The editor writes the fitted size back, so the processor no longer holds the stored
        // values.
        EXPECT_EQ (processor.editorWidth.load(), c.width);
        EXPECT_EQ (processor.editorHeight.load(), c.height);

        // The static fitToLimits must give the same answer as building an editor.
        const auto fitted = EditorLayout::fitToLimits (c.storedWidth, c.storedHeight);
        EXPECT_EQ (fitted.first, c.width);
        EXPECT_EQ (fitted.second, c.height);
    }
}

// The size set before reopening must come back in the new editor, carried over through the
// processor's stored size.
TEST (EditorSize, aReopenedEditorKeepsTheSizeTheUserLastGaveIt)
{
    EditorHarness harness;
    harness.editor->setSize (720, 800);
    harness.reopenEditor();

    EXPECT_EQ (harness.editor->getWidth(), 720);
    EXPECT_EQ (harness.editor->getHeight(), 800);
}

// The editor must report itself resizable to the host and carry a constrainer. Its limits are 539
// x 599 to 900 x 1000, at the 540 / 600 = 0.9 ratio.
TEST (EditorSize, resizingIsOfferedToTheHostAndByACornerWithinTheLimitsAtFixedProportions)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    EXPECT_TRUE (editor.isResizable());
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 539);
    EXPECT_EQ (constrainer->getMinimumHeight(), 599);
    EXPECT_EQ (constrainer->getMaximumWidth(), 900);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1000);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 540.0 / 600.0);

    // The corner is found by type among the children, whatever its name or position.
    bool hasCorner = false;
    for (auto* child : editor.getChildren())
        hasCorner = hasCorner || dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr;
    EXPECT_TRUE (hasCorner);
}

//==============================================================================
namespace
{
    using Named = std::pair<const char*, juce::Rectangle<int>>;

    // Lists each pair of controls whose rectangles intersect. The names are ordered as they come
    // from controls(), with the earlier one first. The comparison with the default size therefore
    // relies on controls() listing names in the same order at every size.
    std::set<std::pair<std::string, std::string>> overlappingControls (const EditorLayout& layout)
    {
        std::set<std::pair<std::string, std::string>> pairs;
        const auto controls = layout.controls();

        for (size_t i = 0; i < controls.size(); ++i)
            for (size_t j = i + 1; j < controls.size(); ++j)
                if (controls[i].second.intersects (controls[j].second))
                    pairs.insert ({ controls[i].first, controls[j].first });

        return pairs;
    }

    /** What is wrong with a layout: a control, text or mark outside the window, or two controls
        overlapping that do not overlap at the default size. */
    juce::StringArray faultsOf (const EditorLayout& layout)
    {
        // Computed once, on the first call, and reused by every later call. Overlaps already
        // present at 540 x 600, such as the slot row over the footswitches, are not reported.
        static const auto overlapsAtDefault = overlappingControls (EditorLayout::forSize (540, 600));
        const juce::Rectangle<int> window (layout.width, layout.height);
        juce::StringArray faults;

        // Texts, slot dots and the donor display are checked only against the window, not for
        // overlap. Slot dots are rounded outward to whole pixels by getSmallestIntegerContainer.
        auto all = layout.controls();
        for (const auto& text : layout.texts())
            all.push_back (text);
        for (const auto& dot : layout.slotDots)
            all.push_back ({ "slotDot", dot.getSmallestIntegerContainer() });
        all.push_back ({ "donorDisplay", layout.donorDisplay });

        // The window rectangle starts at the origin, so a negative position counts as leaving it
        // too.
        for (const auto& [name, bounds] : all)
            if (! window.contains (bounds))
                faults.add (juce::String (name) + " " + bounds.toString() + " leaves the window");

        // Only overlaps not seen at the default size count as faults.
        for (const auto& pair : overlappingControls (layout))
            if (overlapsAtDefault.count (pair) == 0)
                faults.add (juce::String (pair.first) + " overlaps " + pair.second);

        return faults;
    }
}

// Every size the constrainer can produce is checked through EditorLayout alone, without resizing
// an editor.
TEST (EditorSize, atEverySizeTheWindowAllowsEverythingFitsAndNoControlsOverlapAnew)
{
    EditorHarness harness;
    const auto sizes = EditorHarness::allowedSizes (*harness.editor);
    // More than 300 sizes, from the minimum to the maximum, each within 0.001 of the 0.9 ratio.
    ASSERT_GT (sizes.size(), 300u);
    EXPECT_EQ (*sizes.begin(), std::make_pair (539, 599));
    EXPECT_EQ (*sizes.rbegin(), std::make_pair (900, 1000));

    for (const auto& [width, height] : sizes)
    {
        EXPECT_NEAR ((double) width / (double) height, 0.9, 0.001) << width << " x " << height;
        const auto faults = faultsOf (EditorLayout::forSize (width, height));
        EXPECT_TRUE (faults.isEmpty()) << width << " x " << height << ": " << faults.joinIntoString ("; ");
    }
}

// 539 x 599 is the constrainer's minimum, and the sizes below it show why the limit sits there.
TEST (EditorSize, everythingFitsAtTheMinimumAndNotAtTheOldLimits)
{
    // At the minimum everything fits. The envelope letters, which one pixel less would have put
    // below the window, sit above their knobs at the small sizes; a pixel less still and the
    // mode button covers the long sliders.
    EXPECT_TRUE (faultsOf (EditorLayout::forSize (539, 599)).isEmpty());
    // 537 x 597 is two pixels smaller in each direction; its faults are joined and searched as
    // text.
    EXPECT_TRUE (faultsOf (EditorLayout::forSize (537, 597)).joinIntoString ("; ").contains ("overlaps midiModeButton"));

    // What the old limits allowed: the mode section's labels below the window, the mode button
    // over both long sliders.
    const auto faults = faultsOf (EditorLayout::forSize (432, 480)).joinIntoString ("; ");
    // At 432 x 480 the latch label falls outside the window.
    EXPECT_TRUE (faults.contains ("latchLabel")) << faults;
    EXPECT_TRUE (faults.contains ("morphSlider overlaps midiModeButton")) << faults;
}

// resized() and EditorLayout::forSize must produce the same rectangles at the minimum, default and
// maximum sizes.
TEST (EditorSize, resizedAndTheLayoutAgreeOnEveryControl)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    for (auto [width, height] : { std::pair { 539, 599 }, std::pair { 540, 600 }, std::pair { 900, 1000 } })
    {
        editor.setSize (width, height);
        const auto layout = EditorLayout::forSize (width, height);

        for (const auto& [name, bounds] : layout.controls())
        {
            // Skipped because boundsOf has no entry for the resizer corner and would record a
            // failure.
            if (juce::String (name) != "resizerCorner")
            {
                EXPECT_EQ (boundsOf (editor, name), bounds) << name << " at " << width << " x " << height;
            }
        }

        EXPECT_EQ (editor.donorDisplayArea, layout.donorDisplay);
    }
}

// The smallest and largest sizes are read from the constrainer, so this test follows any change to
// the limits.
TEST (EditorSize, atTheSmallestDefaultAndLargestSizesEveryTextAndControlIsDrawnInsideTheWindow)
{
    std::vector<std::pair<int, int>> sizes;
    {
        // This harness only supplies the limits and is destroyed before the rendering loop starts.
        EditorHarness harness;
        const auto& constrainer = *harness.editor->getConstrainer();
        sizes = { { constrainer.getMinimumWidth(), constrainer.getMinimumHeight() }, { 540, 600 },
                  { constrainer.getMaximumWidth(), constrainer.getMaximumHeight() } };
    }

    for (auto [width, height] : sizes)
        for (const bool midiMode : { false, true })
        {
            // A fresh harness per size and mode, opened directly at that size.
            EditorHarness harness (width, height);
            auto& editor = *harness.editor;
            // Parameters and engine state are set so that every read-out has something to show,
            // then one tick lets the editor refresh before rendering.
            harness.setParameter ("midiMode", midiMode ? 1.0f : 0.0f);
            harness.setParameter ("effectAdsr", 1.0f);
            harness.setParameter ("rootNote", 61.0f);
            harness.setParameter ("engage", 1.0f);
            harness.processor.engine.storedDonorLength = 1000;
            harness.processor.lastNumInputChannels = 2;
            harness.processor.lastBlockSize = 4096;
            // Pitch 220 Hz, note 57, -12.3 cents, expected on screen as "A3 -12c"; root note 61 is
            // expected as "C#4".
            editor.detectedPitch = { 220.0f, 57, -12.3f, true };
            harness.tick();

            const auto where = testing::Message() << width << " x " << height << (midiMode ? ", MIDI mode" : "");
            const juce::Rectangle<float> window ((float) width, (float) height);
            const auto snapshot = EditorHarness::renderWindow (editor);

            // Every text the panel paints in either mode, and the envelope letters.
            const auto expected = midiMode ? std::vector<const char*> { "A", "D", "S", "R", "LATCH", "ROOT", "C#4", "A3 -12c", "INPUT" }
                                           : std::vector<const char*> { "A", "D", "S", "R", "ENV SHAPE" };
            for (const auto* text : expected)
                EXPECT_FALSE (snapshot.find (text).empty()) << where << ": " << text;

            // A lower bound on the number of painted texts, so that an empty or partial snapshot
            // cannot pass the checks below.
            EXPECT_GT (snapshot.texts.size(), 40u) << where;

            // Ink bounds are the painted glyph area, so a text whose box is wider than the window
            // still passes if its glyphs stay inside.
            for (const auto& text : snapshot.texts)
                EXPECT_TRUE (window.contains (text.inkBounds())) << where << ": \"" << text.text << "\" at "
                                                                 << text.inkBounds().toString();

            // Only visible children are checked, because a hidden child is not drawn.
            for (auto* child : editor.getChildren())
            {
                if (child->isVisible())
                {
                    EXPECT_TRUE (editor.getLocalBounds().contains (child->getBounds()))
                        << where << ": " << child->getName() << " at " << child->getBounds().toString();
                }
            }
        }
}

//==============================================================================
namespace
{
    /** What a screw centred at (cx, cy) paints, measured from its pixels. */
    juce::Rectangle<float> screwArea (float cx, float cy)
    {
        // The screw is drawn once into a 40 x 40 image centred at (20, 20). The bounding box of
        // every pixel with non-zero alpha is then moved so that (20, 20) lands on (cx, cy). The
        // image is rendered again on each call.
        const auto image = GlyphRecorder::render (40, 40, [] (juce::Graphics& g) { PluginEditor::drawScrew (g, 20.0f, 20.0f); }).image;
        juce::Rectangle<int> painted;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    painted = painted.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : painted.getUnion ({ x, y, 1, 1 });

        return painted.toFloat().translated (cx - 20.0f, cy - 20.0f);
    }
}

// Six sizes along the 0.9 proportions, from the minimum to the maximum, in each mode.
TEST (EditorTexts, acrossTheSizesNoTextIsCutOrMeetsAnotherTextAScrewOrTheResizerCorner)
{
    const std::pair<int, int> sizes[] = { { 539, 599 }, { 540, 600 }, { 630, 700 }, { 720, 800 }, { 810, 900 }, { 900, 1000 } };

    for (auto [width, height] : sizes)
        for (const bool midiMode : { false, true })
        {
            EditorHarness harness (width, height);
            auto& editor = *harness.editor;
            auto& engine = harness.processor.engine;
            harness.setParameter ("midiMode", midiMode ? 1.0f : 0.0f);
            harness.setParameter ("effectAdsr", 1.0f);
            harness.setParameter ("engage", 1.0f);
            // A full donor buffer gives the "100%" read-out; 443 Hz with note 69 and +3 cents is
            // expected as "A4 +3c" in MIDI mode.
            engine.donorLength = engine.storedDonorLength = maxDonorSamples;
            engine.detectedPitch = { 443.0f, 69, 3.0f, true };
            harness.processor.lastNumInputChannels = 2;
            harness.processor.lastBlockSize = 512;
            harness.tick();

            const auto where = testing::Message() << width << " x " << height << (midiMode ? ", MIDI mode" : "");
            const auto snapshot = EditorHarness::renderWindow (editor);
            const auto& texts = snapshot.texts;

            // The read-outs this is about are on show.
            for (const auto* shown : { "100%", "READY ENG", "CH:2 BS:512", "A", "R" })
                EXPECT_FALSE (snapshot.find (shown).empty()) << where << ": " << shown;
            // The pitch read-out is expected only in MIDI mode.
            if (midiMode)
            {
                EXPECT_FALSE (snapshot.find ("A4 +3c").empty()) << where;
            }

            // The screws are centred 11 pixels in from each bottom corner; the resizer corner is
            // added from the children.
            std::vector<std::pair<const char*, juce::Rectangle<float>>> marks {
                { "left screw", screwArea (11.0f, (float) height - 11.0f) },
                { "right screw", screwArea ((float) width - 11.0f, (float) height - 11.0f) },
            };
            for (auto* child : editor.getChildren())
                if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
                    marks.push_back ({ "resizer corner", child->getBounds().toFloat() });
            // Exactly one resizer corner must have been found, or the mark checks below would be
            // incomplete.
            ASSERT_EQ (marks.size(), 3u) << where;

            // Nor does a text of the panel lie under a control.
            for (const auto& text : EditorHarness::renderPanel (editor).texts)
            {
                // Texts from renderPanel are tested against every visible child.
                for (auto* child : editor.getChildren())
                {
                    if (child->isVisible())
                    {
                        EXPECT_FALSE (text.inkBounds().intersects (child->getBounds().toFloat()))
                            << where << ": \"" << text.text << "\" at " << text.inkBounds().toString() << " lies under "
                            << child->getName() << " at " << child->getBounds().toString();
                    }
                }
            }

            for (size_t i = 0; i < texts.size(); ++i)
            {
                const auto ink = texts[i].inkBounds();
                // A text containing "..." or the single ellipsis character U+2026 counts as cut.
                EXPECT_FALSE (texts[i].text.contains ("...") || texts[i].text.containsChar ((juce::juce_wchar) 0x2026))
                    << where << ": \"" << texts[i].text << "\" is cut";

                // A glyph's edge shades the pixel beyond it: a text keeps a pixel from these.
                for (const auto& [name, area] : marks)
                    EXPECT_FALSE (ink.expanded (1.0f).intersects (area)) << where << ": \"" << texts[i].text << "\" at " << ink.toString()
                                                         << " meets the " << name << " at " << area.toString();

                // Each pair of texts is compared once. Unlike the marks above, two texts need no
                // pixel of space between them, only no shared area.
                for (size_t j = i + 1; j < texts.size(); ++j)
                    EXPECT_FALSE (ink.intersects (texts[j].inkBounds()))
                        << where << ": \"" << texts[i].text << "\" at " << ink.toString() << " meets \"" << texts[j].text
                        << "\" at " << texts[j].inkBounds().toString();
            }
        }
}
