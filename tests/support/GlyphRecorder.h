#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <vector>

/** A software renderer that also records the text it draws: every glyph with its fill colour and
    font, grouped into texts, so that tests can check what was written, where and in which colour
    without comparing glyph pixels. It also records the bounds and colour of every filled path
    (ellipses, rounded rectangles and strokes all arrive as paths).

    A text is the run of glyphs of one drawText or drawFittedText call (those first ask whether
    their rectangle meets the clip, which starts a new run) that share font and colour. Spaces are
    not drawn; they are put back from the gaps between glyphs.
*/
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    struct Glyph
    {
        juce::juce_wchar character = 0;   // 0 when the glyph maps to no known character
        int glyphNumber = 0;
        juce::Point<float> origin;        // baseline origin, image coordinates
        juce::Rectangle<float> bounds;    // the glyph's outline, image coordinates
    };

    struct Text
    {
        juce::String text;
        juce::Colour colour;              // fill colour, opacity included
        float fontHeight = 0.0f;
        bool bold = false;
        juce::String typefaceName;
        juce::Rectangle<int> area;        // rectangle given to drawText, image coordinates
        std::vector<Glyph> glyphs;

        /** What the glyphs cover, image coordinates; empty when nothing was drawn. */
        juce::Rectangle<float> inkBounds() const;
    };

    /** One filled shape: a path, or the stroke of one, as fillPath receives it. */
    struct Fill
    {
        juce::Rectangle<float> bounds;    // the shape's outline, image coordinates
        juce::Colour colour;              // fill colour, opacity included; transparent for gradients and images
    };

    explicit GlyphRecorder (const juce::Image& target);

    /** Every text drawn so far, in drawing order. */
    const std::vector<Text>& getTexts() const noexcept { return texts; }
    /** Every filled shape so far, in drawing order. */
    const std::vector<Fill>& getFills() const noexcept { return fills; }

    /** The texts whose content equals the given string. */
    std::vector<Text> find (const juce::String& content) const;

    /** Renders a component (and its children) into a new image and records its texts. */
    struct Snapshot
    {
        juce::Image image;
        std::vector<Text> texts;
        std::vector<Fill> fills;

        std::vector<Text> find (const juce::String& content) const;
        /** The one text with that content; fails the calling test when there is not exactly one. */
        const Text* findOne (const juce::String& content) const;
    };

    static Snapshot render (juce::Component&, bool includeChildren = true);
    /** Renders through a paint function instead of a component. */
    static Snapshot render (int width, int height, const std::function<void (juce::Graphics&)>& paint);

    //==============================================================================
    bool clipRegionIntersects (const juce::Rectangle<int>&) override;
    void drawGlyph (int glyphNumber, const juce::AffineTransform&) override;
    void fillPath (const juce::Path&, const juce::AffineTransform&) override;

private:
    juce::juce_wchar characterFor (const juce::Font&, int glyphNumber);
    bool continuesCurrentText (const juce::Font&, juce::Colour) const;

    std::vector<Text> texts;
    std::vector<Fill> fills;
    juce::Rectangle<int> pendingArea;
    bool newTextPending = true;
};
