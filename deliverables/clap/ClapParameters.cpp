#include "ClapParameters.h"

#include <cmath>
#include <cstring>

namespace
{
    // Set on a thread while it carries out a change the host asked for (or a state restore), so
    // the parameter listeners do not echo it back as the plug-in's own change. In the initial-exec
    // model the flag lives in the thread's static block: the default model for a loaded library
    // would allocate it at a thread's first use, which can be the host's audio thread.
    [[gnu::tls_model ("initial-exec")]] thread_local bool applyingHostChange = false;

    void copyString (char* destination, std::size_t capacity, const juce::String& text)
    {
        if (capacity == 0)
            return;

        const auto utf8 = text.toRawUTF8();
        const auto length = juce::jmin (std::strlen (utf8), capacity - 1);
        std::memcpy (destination, utf8, length);
        destination[length] = '\0';
    }

    /** A plain decimal number and nothing else: sign, digits with an optional point, exponent. */
    bool isPlainNumber (const juce::String& text)
    {
        auto p = text.getCharPointer();
        const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };

        if (*p == '+' || *p == '-')
            ++p;

        auto digits = 0;

        for (; isDigit (*p); ++p)
            ++digits;

        if (*p == '.')
            for (++p; isDigit (*p); ++p)
                ++digits;

        if (digits == 0)
            return false;

        if (*p == 'e' || *p == 'E')
        {
            ++p;

            if (*p == '+' || *p == '-')
                ++p;

            if (! isDigit (*p))
                return false;

            while (isDigit (*p))
                ++p;
        }

        return p.isEmpty();
    }

    bool isStepped (juce::RangedAudioParameter& parameter)
    {
        return parameter.isBoolean() || parameter.isDiscrete()
            || dynamic_cast<juce::AudioParameterInt*> (&parameter) != nullptr
            || dynamic_cast<juce::AudioParameterChoice*> (&parameter) != nullptr;
    }
}

ClapParameters::ScopedHostChange::ScopedHostChange() : previous (std::exchange (applyingHostChange, true)) {}
ClapParameters::ScopedHostChange::~ScopedHostChange() { applyingHostChange = previous; }

//==============================================================================
ClapParameters::ClapParameters (juce::AudioProcessor& processorIn, juce::AudioProcessorValueTreeState& apvtsIn)
    : processor (processorIn),
      apvts (apvtsIn),
      // The parameter tree listens to its own state through a private base; a C-style cast is the
      // one way to name that base from outside.
      treeListener ((juce::ValueTree::Listener*) &apvtsIn)
{
    const auto& parameters = processor.getParameters();
    entryByParameterIndex.assign ((size_t) parameters.size(), -1);

    for (auto* base : parameters)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (base);

        if (parameter == nullptr)
            continue;

        Entry entry;
        entry.parameter = parameter;
        entry.parameterId = parameter->getParameterID();
        entry.id = idFor (entry.parameterId);
        entry.rawValue = apvts.getRawParameterValue (entry.parameterId);
        entry.stepped = isStepped (*parameter);

        // Two identifiers with the same hash would make one of them unreachable for the host.
        jassert (find (entry.id) == nullptr);

        if (base->getParameterIndex() >= 0 && base->getParameterIndex() < parameters.size())
            entryByParameterIndex[(size_t) base->getParameterIndex()] = (int) entries.size();

        entries.push_back (entry);
    }

    dirty = std::make_unique<std::atomic<bool>[]> (entries.size());
    gestureOpen.assign (entries.size(), 0);

    processor.addListener (this);
}

ClapParameters::~ClapParameters()
{
    processor.removeListener (this);
}

clapabi::Id ClapParameters::idFor (const juce::String& parameterId) noexcept
{
    return (clapabi::Id) parameterId.hashCode();
}

const ClapParameters::Entry* ClapParameters::find (clapabi::Id id) const noexcept
{
    for (auto& entry : entries)
        if (entry.id == id)
            return &entry;

    return nullptr;
}

//==============================================================================
bool ClapParameters::getInfo (std::uint32_t index, clapabi::ParamInfo& info) const
{
    if (index >= entries.size())
        return false;

    const auto& entry = entries[index];
    const auto& range = entry.parameter->getNormalisableRange();

    std::memset (&info, 0, sizeof (info));
    info.id = entry.id;
    info.flags = clapabi::paramIsAutomatable | (entry.stepped ? clapabi::paramIsStepped : 0u);
    info.cookie = nullptr;
    copyString (info.name, sizeof (info.name), entry.parameter->getName (clapabi::nameSize - 1));
    info.module[0] = '\0';
    info.minValue = range.start;
    info.maxValue = range.end;
    info.defaultValue = range.convertFrom0to1 (entry.parameter->getDefaultValue());
    return true;
}

bool ClapParameters::getValue (clapabi::Id id, double& value) const
{
    if (auto* entry = find (id))
    {
        value = entry->parameter->convertFrom0to1 (entry->parameter->getValue());
        return true;
    }

    return false;
}

double ClapParameters::getValueAt (std::uint32_t index) const
{
    const auto& parameter = *entries[index].parameter;
    return parameter.convertFrom0to1 (parameter.getValue());
}

double ClapParameters::hostValueFor (const Entry& entry, double value) noexcept
{
    const auto& range = entry.parameter->getNormalisableRange();

    if (entry.stepped)
        value = std::trunc (value);

    return juce::jlimit ((double) range.start, (double) range.end, value);
}

bool ClapParameters::valueToText (clapabi::Id id, double value, char* buffer, std::uint32_t capacity) const
{
    auto* entry = find (id);

    if (entry == nullptr || buffer == nullptr || capacity == 0 || ! std::isfinite (value))
        return false;

    // No parameter text comes near a kilobyte; the host's capacity may be far larger than an int.
    const auto maximumLength = (int) juce::jmin (capacity - 1, (std::uint32_t) 1024);
    const auto normalised = entry->parameter->convertTo0to1 ((float) hostValueFor (*entry, value));
    auto text = entry->parameter->getText (normalised, maximumLength);
    const auto label = entry->parameter->getLabel();

    if (label.isNotEmpty())
        text << " " << label;

    copyString (buffer, capacity, text);
    return true;
}

bool ClapParameters::textToValue (clapabi::Id id, const char* text, double& value) const
{
    auto* entry = find (id);

    if (entry == nullptr || text == nullptr)
        return false;

    auto input = juce::String::fromUTF8 (text).trim();
    const auto& range = entry->parameter->getNormalisableRange();

    // Switches also take the words they are shown with.
    if (entry->parameter->isBoolean())
    {
        for (auto [word, plain] : { std::pair { "on", range.end }, std::pair { "off", range.start } })
        {
            if (input.equalsIgnoreCase (entry->parameter->getText (entry->parameter->convertTo0to1 (plain), 64))
                || input.equalsIgnoreCase (word))
            {
                value = plain;
                return true;
            }
        }
    }

    // A number, perhaps followed by the unit that valueToText writes after it.
    const auto label = entry->parameter->getLabel();

    if (label.isNotEmpty() && input.endsWithIgnoreCase (label))
        input = input.dropLastCharacters (label.length()).trimEnd();

    if (! isPlainNumber (input))
        return false;

    const auto parsed = input.getDoubleValue();

    if (! std::isfinite (parsed))
        return false;

    // The value the parameter holds once the host sends it: on its grid, within its range.
    auto& parameter = *entry->parameter;
    value = parameter.convertFrom0to1 (parameter.convertTo0to1 ((float) hostValueFor (*entry, parsed)));
    return true;
}

//==============================================================================
bool ClapParameters::applyHostEvent (const clapabi::EventHeader& header) noexcept
{
    if (header.spaceId != clapabi::coreEventSpace || header.type != clapabi::eventParamValue
        || header.size < sizeof (clapabi::EventParamValue))
        return false;

    const auto& event = reinterpret_cast<const clapabi::EventParamValue&> (header);
    applyHostValue (event.paramId, event.value);
    return true;
}

void ClapParameters::applyHostValue (clapabi::Id id, double value) noexcept
{
    auto* entry = find (id);

    if (entry == nullptr || ! std::isfinite (value))
        return;

    // The parameter's own atomic value and the raw value the processor reads are both plain
    // stores; the listeners (parameter tree, editor) hear of it later on the main thread.
    auto& parameter = *entry->parameter;
    parameter.setValue (parameter.convertTo0to1 ((float) hostValueFor (*entry, value)));

    if (entry->rawValue != nullptr)
        entry->rawValue->store (parameter.convertFrom0to1 (parameter.getValue()));

    dirty[(size_t) (entry - entries.data())].store (true, std::memory_order_release);
    anyDirty.store (true, std::memory_order_release);
}

void ClapParameters::syncListeners()
{
    if (! anyDirty.exchange (false, std::memory_order_acq_rel))
        return;

    const ScopedHostChange hostChange;

    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (! dirty[i].exchange (false, std::memory_order_acq_rel))
            continue;

        auto& entry = entries[i];
        const auto normalised = entry.parameter->getValue();

        // The tree holds what the state block saves; writing it here keeps a later save exact.
        // The parameter tree's own listener is left out: it would set the parameter back to
        // this value, and the audio thread may already have applied a newer one.
        auto child = apvts.state.getChildWithProperty ("id", entry.parameterId);

        if (child.isValid())
            child.setPropertyExcludingListener (treeListener, "value", entry.parameter->convertFrom0to1 (normalised), nullptr);

        entry.parameter->sendValueChangedMessageToListeners (normalised);
    }
}

//==============================================================================
bool ClapParameters::ChangeQueue::push (const Change& change) noexcept
{
    const auto scope = fifo.write (1);

    if (scope.blockSize1 > 0)
        changes[(size_t) scope.startIndex1] = change;
    else if (scope.blockSize2 > 0)
        changes[(size_t) scope.startIndex2] = change;
    else
        return false;

    return true;
}

bool ClapParameters::ChangeQueue::pop (Change& change) noexcept
{
    const auto scope = fifo.read (1);

    if (scope.blockSize1 > 0)
        change = changes[(size_t) scope.startIndex1];
    else if (scope.blockSize2 > 0)
        change = changes[(size_t) scope.startIndex2];
    else
        return false;

    return true;
}

void ClapParameters::queueChange (int parameterIndex, ChangeKind kind, float normalisedValue)
{
    if (applyingHostChange || ! juce::isPositiveAndBelow (parameterIndex, (int) entryByParameterIndex.size()))
        return;

    const auto entryIndex = entryByParameterIndex[(size_t) parameterIndex];

    if (entryIndex < 0)
        return;

    const Change change { (std::uint32_t) entryIndex, kind, normalisedValue };

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (fromMainThread.push (change) && onOutputQueued != nullptr)
            onOutputQueued();
    }
    else
    {
        // Only the audio thread changes parameters off the main thread (inside process), so the
        // change is handed on before process returns.
        fromAudioThread.push (change);
    }
}

void ClapParameters::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    queueChange (parameterIndex, ChangeKind::value, newValue);
}

void ClapParameters::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    queueChange (parameterIndex, ChangeKind::gestureBegin, 0.0f);
}

void ClapParameters::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    queueChange (parameterIndex, ChangeKind::gestureEnd, 0.0f);
}

void ClapParameters::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (details.latencyChanged && onLatencyChanged != nullptr)
        onLatencyChanged();
}

//==============================================================================
bool ClapParameters::pushEvent (const clapabi::OutputEvents* out, const Entry& entry, ChangeKind kind, float normalisedValue) noexcept
{
    if (kind == ChangeKind::value)
    {
        clapabi::EventParamValue event {};
        event.header = { sizeof (event), 0, clapabi::coreEventSpace, clapabi::eventParamValue, 0 };
        event.paramId = entry.id;
        event.cookie = nullptr;
        event.noteId = -1;
        event.portIndex = -1;
        event.channel = -1;
        event.key = -1;
        event.value = entry.parameter->convertFrom0to1 (normalisedValue);
        return out->tryPush (out, &event.header);
    }

    clapabi::EventParamGesture event {};
    const auto type = kind == ChangeKind::gestureBegin ? clapabi::eventParamGestureBegin : clapabi::eventParamGestureEnd;
    event.header = { sizeof (event), 0, clapabi::coreEventSpace, (std::uint16_t) type, 0 };
    event.paramId = entry.id;
    return out->tryPush (out, &event.header);
}

void ClapParameters::writeOutputEvents (const clapabi::OutputEvents* out) noexcept
{
    const auto canPush = out != nullptr && out->tryPush != nullptr;

    for (auto* queue : { &fromMainThread, &fromAudioThread })
    {
        Change change;

        while (queue->pop (change))
        {
            if (! canPush)
                continue;

            const auto& entry = entries[change.index];
            auto& open = gestureOpen[change.index];

            switch (change.kind)
            {
                case ChangeKind::gestureBegin:
                    if (! open)
                        open = pushEvent (out, entry, ChangeKind::gestureBegin, 0.0f) ? 1 : 0;
                    break;

                case ChangeKind::gestureEnd:
                    if (open)
                        pushEvent (out, entry, ChangeKind::gestureEnd, 0.0f);
                    open = 0;
                    break;

                case ChangeKind::value:
                    // A change outside any gesture (such as the automatic engage) still reaches
                    // the host as one complete gesture.
                    if (open)
                    {
                        pushEvent (out, entry, ChangeKind::value, change.normalisedValue);
                    }
                    else
                    {
                        pushEvent (out, entry, ChangeKind::gestureBegin, 0.0f);
                        pushEvent (out, entry, ChangeKind::value, change.normalisedValue);
                        pushEvent (out, entry, ChangeKind::gestureEnd, 0.0f);
                    }
                    break;
            }
        }
    }
}
