#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** The parameter tree as the one-line XML text that state blocks and preset files carry.

    Documents read back come from outside (hosts' projects, users' files), so they are checked
    before the XML parser sees them and their values are checked before the tree takes them.
    Message thread or the host's state thread; never the audio thread.
*/
class ParameterDocument
{
public:
    /** Largest document accepted; the real one is about 1.2 KB. */
    static constexpr int maxDocumentBytes = 64 * 1024;
    /** Deepest element nesting accepted; the real document nests two deep. */
    static constexpr int maxNestingDepth = 8;

    /** The tree's current values as XML: declaration, one space, the root element, no line breaks. */
    static juce::MemoryBlock render (juce::AudioProcessorValueTreeState& apvts);

    /** Parses bytes read from outside. The bytes are taken one per character up to the first zero.
        Returns nullptr when the text is refused (too large, too deep, declarations or entities),
        does not parse, or its root is not the tree's type (letter case aside).
    */
    static std::unique_ptr<juce::XmlElement> parse (juce::AudioProcessorValueTreeState& apvts,
                                                    const void* bytes, size_t numBytes);

    /** What a parameter that the document does not name takes. */
    enum class Unnamed { takeDefault, keepCurrent };

    /** A tree of the parameter tree's own type holding exactly its parameters, valued from the
        document. A named value that is not a finite number gives the parameter's default.
    */
    static juce::ValueTree buildTree (juce::AudioProcessorValueTreeState& apvts,
                                      const juce::XmlElement& document, Unnamed unnamed);

    /** The parameter's default in its own units. */
    static float defaultValueOf (juce::AudioProcessorValueTreeState& apvts, const juce::String& parameterId);

    /** True when the text has nothing beyond a leading XML declaration and plain elements nested
        no deeper than maxNestingDepth. */
    static bool hasSafeStructure (const juce::String& text);
};
