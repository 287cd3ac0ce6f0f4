/*
 * Records the text and filled shapes a software renderer draws, so tests can ask what was drawn
 * and where. A clip test marks that the next glyph starts a new text and notes its area; each
 * drawn glyph then opens a new Text or, when font and colour match and no clip test came between,
 * joins the current one, with spaces inferred from the gaps between glyphs. Glyph numbers are
 * turned back into characters through a per-font map built once and shared by all recorders. The
 * render helpers paint into a fresh cleared image and return it with the recorded texts and fills.
 */
#include "support/GlyphRecorder.h"

#include <gtest/gtest.h>

namespace
{
    // Height is not part of the key, so one map serves every size of a typeface and style.
    juce::String fontKey (const juce::Font& font)
    {
        return font.getTypefaceName() + "/" + font.getTypefaceStyle();
    }

    float advanceOf (const juce::Font& font, juce::juce_wchar character)
    {
        return font.getStringWidthFloat (juce::String::charToString (character));
    }
}

GlyphRecorder::GlyphRecorder (const juce::Image& target)
    : juce::LowLevelGraphicsSoftwareRenderer (target)
{
}

bool GlyphRecorder::clipRegionIntersects (const juce::Rectangle<int>& area)
{
    newTextPending = true;
    // The clip's area in image pixels: through the current transform, then rounded outward to
    // whole pixels.
    pendingArea = area.toFloat().transformedBy (stack->transform.getTransform()).getSmallestIntegerContainer();
    return juce::LowLevelGraphicsSoftwareRenderer::clipRegionIntersects (area);
}

bool GlyphRecorder::continuesCurrentText (const juce::Font& font, juce::Colour colour) const
{
    // A clip test since the last glyph always starts a new text, which keeps separately drawn
    // labels in one style apart.
    if (newTextPending || texts.empty())
        return false;

    const auto& current = texts.back();
    // Italic and typeface style are not compared, only height, boldness and typeface name.
    return current.colour == colour && current.fontHeight == font.getHeight()
        && current.bold == font.isBold() && current.typefaceName == font.getTypefaceName();
}

void GlyphRecorder::drawGlyph (int glyphNumber, const juce::AffineTransform& transform)
{
    const auto& font = stack->font;
    const auto& fill = stack->fillType;
    // A colour fill already carries the context's opacity in its alpha.
    const auto colour = fill.colour;

    float x = 0.0f, y = 0.0f;
    // Transforming the point (0, 0) gives the glyph's origin in image pixels.
    stack->transform.getTransformWith (transform).transformPoint (x, y);

    Glyph glyph { characterFor (font, glyphNumber), glyphNumber, { x, y }, {} };

    if (auto typeface = font.getTypefacePtr())
    {
        // Outlines come at a font height of 1.
        juce::Path outline;
        typeface->getOutlineForGlyph (glyphNumber, outline);
        // The unit outline is scaled to the font's size, widened by its horizontal scale, then
        // placed as the glyph is drawn.
        const auto toImage = juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight())
                                 .followedBy (stack->transform.getTransformWith (transform));
        glyph.bounds = outline.getBoundsTransformed (toImage);
    }

    if (! continuesCurrentText (font, colour))
    {
        Text text;
        text.colour = colour;
        text.fontHeight = font.getHeight();
        text.bold = font.isBold();
        text.typefaceName = font.getTypefaceName();
        text.area = pendingArea;
        texts.push_back (std::move (text));
        newTextPending = false;
    }
    else
    {
        // Whitespace is never drawn: a gap of about a space's width or more was one.
        const auto& previous = texts.back().glyphs.back();
        // How far this glyph starts past where the previous one ends: a previous glyph at x = 10
        // with advance 6 ends at 16; one at 24 with a space width of 4 leaves a gap of 8, above 2,
        // so roundToInt (8 / 4) = 2 spaces are added.
        const auto gap = x - (previous.origin.x + advanceOf (font, previous.character));
        const auto spaceWidth = advanceOf (font, ' ');

        if (spaceWidth > 0.0f && gap > 0.5f * spaceWidth)
            texts.back().text << juce::String::repeatedString (" ", juce::jmax (1, juce::roundToInt (gap / spaceWidth)));
    }

    auto& text = texts.back();
    // A glyph with no known character adds a replacement character, so the text still has one
    // character per glyph.
    text.text << juce::String::charToString (glyph.character != 0 ? glyph.character : (juce::juce_wchar) 0xfffd);
    text.glyphs.push_back (glyph);

    juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
}

void GlyphRecorder::fillPath (const juce::Path& path, const juce::AffineTransform& transform)
{
    const auto& fill = stack->fillType;
    // Only a colour fill keeps its colour; any other fill is recorded as transparent black.
    fills.push_back ({ path.getBoundsTransformed (stack->transform.getTransformWith (transform)),
                       fill.isColour() ? fill.colour : juce::Colours::transparentBlack });

    juce::LowLevelGraphicsSoftwareRenderer::fillPath (path, transform);
}

juce::juce_wchar GlyphRecorder::characterFor (const juce::Font& font, int glyphNumber)
{
    // Shared by every recorder: building a map asks the typeface about each character, which
    // costs more than a small drawing.
    static std::map<juce::String, std::map<int, juce::juce_wchar>> characterMaps;
    // A font seen for the first time gets an empty map here, which the block below fills; without
    // a typeface it stays empty and is tried again next time.
    auto& map = characterMaps[fontKey (font)];

    if (map.empty())
    {
        // Printable ASCII and the few other characters the panel uses.
        juce::String candidates;
        // Starts at 33, past the space, since whitespace is never drawn.
        for (juce::juce_wchar c = 33; c < 127; ++c)
            candidates << juce::String::charToString (c);
        candidates << juce::String::charToString ((juce::juce_wchar) 0x2026);

        if (auto typeface = font.getTypefacePtr())
        {
            for (auto p = candidates.getCharPointer(); ! p.isEmpty();)
            {
                const auto c = p.getAndAdvance();
                juce::Array<int> glyphs;
                juce::Array<float> offsets;
                typeface->getGlyphPositions (juce::String::charToString (c), glyphs, offsets);

                // Only characters drawn as one glyph are kept, and the first character to claim a
                // glyph keeps it.
                if (glyphs.size() == 1 && map.find (glyphs[0]) == map.end())
                    map[glyphs[0]] = c;
            }
        }
    }

    const auto found = map.find (glyphNumber);
    // 0 marks a glyph that no candidate character produced.
    return found != map.end() ? found->second : 0;
}

// Union of the glyphs' outline bounds, skipping glyphs without one; empty when none has an
// outline.
juce::Rectangle<float> GlyphRecorder::Text::inkBounds() const
{
    juce::Rectangle<float> ink;

    for (const auto& glyph : glyphs)
        if (! glyph.bounds.isEmpty())
            ink = ink.isEmpty() ? glyph.bounds : ink.getUnion (glyph.bounds);

    return ink;
}

std::vector<GlyphRecorder::Text> GlyphRecorder::find (const juce::String& content) const
{
    std::vector<Text> result;
    for (const auto& text : texts)
        if (text.text == content)
            result.push_back (text);
    return result;
}

//==============================================================================
std::vector<GlyphRecorder::Text> GlyphRecorder::Snapshot::find (const juce::String& content) const
{
    std::vector<Text> result;
    for (const auto& text : texts)
        if (text.text == content)
            result.push_back (text);
    return result;
}

// When the count is not exactly one, a non-fatal test failure lists every drawn text and nullptr
// is returned; the pointer lives as long as this snapshot.
const GlyphRecorder::Text* GlyphRecorder::Snapshot::findOne (const juce::String& content) const
{
    const Text* found = nullptr;
    int count = 0;

    for (const auto& text : texts)
        if (text.text == content)
        {
            found = &text;
            ++count;
        }

    if (count != 1)
    {
        juce::StringArray drawn;
        for (const auto& text : texts)
            drawn.add ("\"" + text.text + "\"");

        ADD_FAILURE() << "expected one text \"" << content << "\", found " << count
                      << "; drawn: " << drawn.joinIntoString (", ");
        return nullptr;
    }

    return found;
}

GlyphRecorder::Snapshot GlyphRecorder::render (juce::Component& component, bool includeChildren)
{
    // At least 1 by 1, so a component with no size still gets an image to draw into.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    GlyphRecorder recorder (image);

    {
        juce::Graphics g (recorder);
        // paintEntireComponent also draws the children; paint draws only the component's own
        // content.
        if (includeChildren)
            component.paintEntireComponent (g, false);
        else
            component.paint (g);
    }

    // The Graphics is gone by here, so all drawing has reached the recorder.
    return { image, recorder.getTexts(), recorder.getFills() };
}

GlyphRecorder::Snapshot GlyphRecorder::render (int width, int height, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
    GlyphRecorder recorder (image);

    {
        juce::Graphics g (recorder);
        paint (g);
    }

    return { image, recorder.getTexts(), recorder.getFills() };
}
