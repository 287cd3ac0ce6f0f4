#include "processor/ParameterDocument.h"

#include <cmath>
#include <vector>

namespace
{
    const juce::Identifier paramType { "PARAM" };
    const juce::Identifier idProperty { "id" };
    const juce::Identifier valueProperty { "value" };
}

juce::MemoryBlock ParameterDocument::render (juce::AudioProcessorValueTreeState& apvts)
{
    juce::MemoryBlock bytes;

    if (auto xml = apvts.copyState().createXml())
    {
        juce::MemoryOutputStream stream (bytes, false);
        xml->writeTo (stream, juce::XmlElement::TextFormat().singleLine());
    }

    return bytes;
}

bool ParameterDocument::hasSafeStructure (const juce::String& text)
{
    // The framework's parser recurses per element, expands entities without limit and loops
    // for ever on a processing instruction followed by text inside an element, so a hostile
    // document can overflow the stack or hang. The real document is the XML declaration and two
    // levels of plain elements: anything with other declarations, processing instructions or
    // depth is refused before it is parsed.
    auto body = text.trimStart();

    if (body.startsWith ("<?xml"))
    {
        const auto endOfDeclaration = body.indexOf ("?>");

        if (endOfDeclaration < 0)
            return false;

        body = body.substring (endOfDeclaration + 2);
    }

    if (body.contains ("<!") || body.contains ("<?"))
        return false;

    auto p = body.getCharPointer();
    int depth = 0;

    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();

        if (c != '<')
            continue;

        if (*p == '/')
        {
            --depth;

            while (! p.isEmpty() && p.getAndAdvance() != '>') {}
            continue;
        }

        // An opening tag: find its end outside quoted attribute values.
        juce::juce_wchar quote = 0, previous = 0;
        bool closed = false;

        while (! p.isEmpty())
        {
            const auto t = p.getAndAdvance();

            if (quote != 0)
            {
                if (t == quote)
                    quote = 0;
            }
            else if (t == '"' || t == '\'')
            {
                quote = t;
            }
            else if (t == '>')
            {
                closed = true;
                break;
            }

            previous = t;
        }

        if (closed && previous == '/')
            continue;

        if (++depth > maxNestingDepth)
            return false;
    }

    return true;
}

std::unique_ptr<juce::XmlElement> ParameterDocument::parse (juce::AudioProcessorValueTreeState& apvts,
                                                            const void* bytes, size_t numBytes)
{
    if (bytes == nullptr || numBytes == 0)
        return {};

    const auto* source = static_cast<const unsigned char*> (bytes);
    size_t length = 0;

    while (length < numBytes && source[length] != 0)
        ++length;

    if (length == 0 || length > (size_t) maxDocumentBytes)
        return {};

    // One byte per character, as the bytes come; the real text is plain ASCII.
    std::vector<juce::juce_wchar> characters (length + 1, 0);

    for (size_t i = 0; i < length; ++i)
        characters[i] = (juce::juce_wchar) source[i];

    const juce::String text (juce::CharPointer_UTF32 (characters.data()));

    if (! hasSafeStructure (text))
        return {};

    auto xml = juce::parseXML (text);

    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType().toString()))
        return {};

    return xml;
}

float ParameterDocument::defaultValueOf (juce::AudioProcessorValueTreeState& apvts, const juce::String& parameterId)
{
    if (auto* parameter = apvts.getParameter (parameterId))
        return parameter->convertFrom0to1 (parameter->getDefaultValue());

    return 0.0f;
}

juce::ValueTree ParameterDocument::buildTree (juce::AudioProcessorValueTreeState& apvts,
                                              const juce::XmlElement& document, Unnamed unnamed)
{
    // Start from the live tree so the parameters keep their order and unnamed ones their values;
    // the document only supplies values. Its other content (root spelling, unknown children or
    // attributes) never reaches the tree.
    const auto current = apvts.copyState();
    juce::ValueTree tree (apvts.state.getType());

    for (const auto& child : current)
    {
        if (! child.hasType (paramType))
            continue;

        const auto parameterId = child.getProperty (idProperty).toString();

        if (apvts.getParameter (parameterId) == nullptr)
            continue;

        const auto defaultValue = (double) defaultValueOf (apvts, parameterId);
        auto value = unnamed == Unnamed::keepCurrent ? (double) child.getProperty (valueProperty, defaultValue)
                                                     : defaultValue;

        for (auto* element : document.getChildWithTagNameIterator (paramType.toString()))
        {
            if (element->getStringAttribute (idProperty) != parameterId)
                continue;

            value = element->hasAttribute (valueProperty) ? element->getDoubleAttribute (valueProperty)
                                                          : defaultValue;
            break;
        }

        if (! std::isfinite (value) || ! std::isfinite ((float) value))
            value = defaultValue;

        juce::ValueTree param (paramType);
        param.setProperty (idProperty, parameterId, nullptr);
        param.setProperty (valueProperty, value, nullptr);
        tree.appendChild (param, nullptr);
    }

    return tree;
}
