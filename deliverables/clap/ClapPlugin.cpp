/*
 * Adapts a JUCE AudioProcessor to the CLAP plug-in ABI. The constructor fills the C function table
 * with captureless lambdas that recover the instance from pluginData and forward to member
 * functions, and getExtension hands out static tables built the same way. init must run before
 * activate. activate prepares the processor and the preallocated buffers. process then turns each
 * host block's events into parameter changes and MIDI, runs the processor in chunks and hands the
 * plug-in's own parameter changes back through ClapParameters. Main-thread callbacks
 * (onMainThread, the event loop's idle, and flush while deactivated) sync the parameter listeners
 * and tell the host when the saved state has changed.
 */
#include "ClapPlugin.h"

#include "processor/PluginProcessor.h"
#include "processor/PluginStateBlock.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
    // Event capacity reserved in activate for each MIDI buffer; addMidiBytes drops events past
    // this count, so the audio thread never grows a buffer.
    constexpr int midiEventsPerBlock = 2048;
    // 2048 events × 9 bytes gives 18432 bytes reserved per buffer.
    constexpr int bytesPerMidiEvent = 3 + 4 + 2; // message, sample position, size

    //==============================================================================
    // JUCE's message manager lives while any instance does; created and deleted on the host's main thread.
    int juceUsers = 0;

    // Only the step from zero users to one initialises JUCE. The counter is a plain int, so it
    // relies on init and the destructor both running on the host's main thread.
    void acquireJuce()
    {
        // Post-increment: the comparison sees the count from before this instance joined.
        if (juceUsers++ == 0)
            juce::initialiseJuce_GUI();
    }

    // Shuts JUCE down only when the last user leaves; the destructor calls this once per instance,
    // and only if init had acquired JUCE.
    void releaseJuce()
    {
        if (--juceUsers == 0)
            juce::shutdownJuce_GUI();
    }

    // Returns null when the host has no getExtension callback or does not offer the id; callers
    // still check each function pointer in the table before calling it.
    template <typename Extension>
    const Extension* hostExtension (const clapabi::Host& host, const char* id)
    {
        return host.getExtension != nullptr ? static_cast<const Extension*> (host.getExtension (&host, id)) : nullptr;
    }

    // One layout per port configuration: a single input bus with the given set and always a stereo
    // output. The same layout is used to test a configuration and to select it.
    juce::AudioProcessor::BusesLayout layoutWithInput (const juce::AudioChannelSet& input)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        return layout;
    }

    // Pairs the id the host selects by with the name it shows and the input channel set.
    struct PortConfig
    {
        clapabi::Id id;
        const char* name;
        juce::AudioChannelSet input;
    };

    // The only input variants offered; the port-config functions list just those the processor
    // accepts, so the indexes the host sees skip refused ones.
    const PortConfig portConfigs[] {
        { 0, "Stereo", juce::AudioChannelSet::stereo() },
        { 1, "Mono to stereo", juce::AudioChannelSet::mono() },
    };
}

//==============================================================================
ClapPlugin& ClapPlugin::from (const clapabi::Plugin* plugin) noexcept
{
    // pluginData is set to this in the constructor, so every callback finds its own instance; the
    // plugin pointer must not be null.
    return *static_cast<ClapPlugin*> (plugin->pluginData);
}

// Only fills the ABI table; JUCE, the processor and the host extensions are set up later in init.
ClapPlugin::ClapPlugin (const clapabi::Host& hostIn, const clapabi::PluginDescriptor& descriptor)
    : host (hostIn)
{
    clapPlugin.desc = &descriptor;
    clapPlugin.pluginData = this;
    // The lambdas capture nothing, so they convert to the plain function pointers the table holds.
    clapPlugin.init = [] (const clapabi::Plugin* p) { return from (p).init(); };
    // destroy deletes the wrapper, and its destructor deactivates and releases JUCE.
    clapPlugin.destroy = [] (const clapabi::Plugin* p) { delete &from (p); };
    clapPlugin.activate = [] (const clapabi::Plugin* p, double rate, std::uint32_t minFrames, std::uint32_t maxFrames)
    {
        return from (p).activate (rate, minFrames, maxFrames);
    };
    clapPlugin.deactivate = [] (const clapabi::Plugin* p) { from (p).deactivate(); };
    clapPlugin.startProcessing = [] (const clapabi::Plugin* p) { return from (p).startProcessing(); };
    clapPlugin.stopProcessing = [] (const clapabi::Plugin* p) { from (p).stopProcessing(); };
    clapPlugin.reset = [] (const clapabi::Plugin* p) { from (p).reset(); };
    clapPlugin.process = [] (const clapabi::Plugin* p, const clapabi::Process* block) -> std::int32_t
    {
        // A null block fails without touching the instance.
        return block != nullptr ? from (p).process (*block) : clapabi::processError;
    };
    clapPlugin.getExtension = [] (const clapabi::Plugin* p, const char* id) { return from (p).getExtension (id); };
    clapPlugin.onMainThread = [] (const clapabi::Plugin* p) { from (p).onMainThread(); };
}

// Deactivates first so the processor releases its resources before it is destroyed. The editor
// goes before the processor it was built on, and the parameters, which listen to the processor, go
// before it too.
ClapPlugin::~ClapPlugin()
{
    if (isActive)
        deactivate();

    editor.reset();
    eventLoop.reset();
    parameters.reset();
    processor.reset();

    // juceAcquired stays false if init never ran, so a plug-in destroyed before init leaves the
    // user count alone.
    if (juceAcquired)
        releaseJuce();
}

//==============================================================================
bool ClapPlugin::init()
{
    // A second init is a no-op that succeeds.
    if (processor != nullptr)
        return true;

    acquireJuce();
    // Set right after acquiring, so the destructor balances the count even if init fails further
    // down.
    juceAcquired = true;

    // Looked up once. Any of these may be null, and each later use checks both the table and the
    // function it calls.
    hostParams = hostExtension<clapabi::HostParams> (host, clapabi::extParams);
    hostLatency = hostExtension<clapabi::HostLatency> (host, clapabi::extLatency);
    hostTail = hostExtension<clapabi::HostTail> (host, clapabi::extTail);
    hostState = hostExtension<clapabi::HostState> (host, clapabi::extState);

    processor.reset (createPluginFilter());
    // The wrapper needs the project's own processor for apvts, the state counters, the editor size
    // and the choke flag; any other processor makes init fail.
    ours = dynamic_cast<PluginProcessor*> (processor.get());

    if (ours == nullptr)
        return false;

    // Buses are enabled before the host can ask about ports or configurations.
    processor->enableAllBuses();
    // Gives the processor a rate and a 512-frame block size before activate supplies the host's
    // own.
    processor->setRateAndBufferSizeDetails (currentSampleRate, 512);

    parameters = std::make_unique<ClapParameters> (*processor, ours->apvts);
    // A change the plug-in queues on the main thread goes out only in process or flush, so the
    // host is asked to flush.
    parameters->onOutputQueued = [this]
    {
        if (hostParams != nullptr && hostParams->requestFlush != nullptr)
            hostParams->requestFlush (&host);
    };
    // While activate runs, the host may be told of a new latency directly. Once active, a change
    // needs a restart, meaning the host deactivates and activates again. While inactive, nothing
    // is sent.
    parameters->onLatencyChanged = [this]
    {
        if (isActivating)
        {
            if (hostLatency != nullptr && hostLatency->changed != nullptr)
                hostLatency->changed (&host);
        }
        else if (isActive && host.requestRestart != nullptr)
        {
            host.requestRestart (&host);
        }
    };

    editor = std::make_unique<ClapEditor> (*processor, host);
    eventLoop = std::make_unique<HostEventLoop> (host);
    // The event loop's idle does the same main-thread work as onMainThread.
    eventLoop->onIdle = [this] { idle(); };
    // Takes the state just after construction as the baseline, so it is never reported to the host
    // as an unsaved change.
    forgetStateChanges();
    return true;
}

// Fails when init has not succeeded, when already active, when the rate lies outside (0,
// maxSampleRate], or when maxFrames is zero or too large for the int casts used later.
bool ClapPlugin::activate (double sampleRate, std::uint32_t, std::uint32_t maxFrames)
{
    // Written so that NaN fails too.
    if (processor == nullptr || isActive || ! (sampleRate > 0.0 && sampleRate <= maxSampleRate)
        || maxFrames == 0 || maxFrames > (std::uint32_t) std::numeric_limits<std::int32_t>::max())
        return false;

    // Kept for the tail length in samples and for the pump interval in afterBlock.
    currentSampleRate = sampleRate;
    maxBlockFrames = maxFrames;

    // Sized for one piece of a block, not for the largest block the host may send.
    const auto chunkFrames = (int) juce::jmin (maxFrames, maxChunkFrames);
    // Both MIDI buffers are reserved here so that adding events in process does not allocate.
    // chunkMidi receives a subset of midi, so it needs the same room.
    midi.ensureSize ((size_t) (midiEventsPerBlock * bytesPerMidiEvent));
    chunkMidi.ensureSize ((size_t) (midiEventsPerBlock * bytesPerMidiEvent));
    // The event cap is set here together with the reservation.
    midiCapacityEvents = midiEventsPerBlock;
    // Spare channels stand in for host channels the processor lacks. They need only chunk length,
    // because processChunk writes at most maxChunkFrames frames at a time.
    spareChannels.setSize (maxChannels, chunkFrames, false, true, false);
    // Notes held before a deactivation must not be matched by wildcard note-offs in the new
    // session.
    heldNotes = {};

    // True only through prepareToPlay, so a latency change reported there takes the direct
    // notification path and not a restart.
    const juce::ScopedValueSetter<bool> activating (isActivating, true);
    processor->setRateAndBufferSizeDetails (sampleRate, chunkFrames);
    processor->prepareToPlay (sampleRate, chunkFrames);
    // Baseline for the tail-change check after each block.
    lastTailSeconds = processor->getTailLengthSeconds();
    framesSinceCallbackRequest = 0;
    isActive = true;
    return true;
}

// Does nothing if not active.
void ClapPlugin::deactivate()
{
    if (! isActive)
        return;

    // Cleared before releasing, so a later flush runs as the deactivated main-thread path and
    // syncs listeners itself.
    isActive = false;
    processor->releaseResources();
    // No further process call will request a callback, so values applied in the last blocks are
    // handed to the tree and listeners here.
    parameters->syncListeners();
}

// Nothing to start: processing is allowed exactly while activated.
bool ClapPlugin::startProcessing()
{
    return isActive;
}

void ClapPlugin::stopProcessing()
{
}

void ClapPlugin::reset()
{
    // The processor's own reset, as every wrapper calls it: buffers and voices go, the
    // parameters, the donor and the switches stay.
    if (processor != nullptr)
        processor->reset();

    // The voices are gone, so no note counts as held for wildcard note-offs.
    heldNotes = {};
}

//==============================================================================
clapabi::ProcessStatus ClapPlugin::process (const clapabi::Process& block) noexcept
{
    // A block arriving before activate or after deactivate fails without touching the processor.
    if (! isActive)
        return clapabi::processError;

    const auto numFrames = block.framesCount;

    // Blocks longer than the maxFrames promised in activate are refused, since the buffers were
    // sized from it.
    if (numFrames > maxBlockFrames)
        return clapabi::processError;

    // An output with channels but no 32-bit pointers cannot be written in place, so the whole
    // block fails before any event is applied.
    if (block.audioOutputsCount > 0 && block.audioOutputs != nullptr
        && block.audioOutputs[0].channelCount > 0 && block.audioOutputs[0].data32 == nullptr)
        return clapabi::processError;

    // Settings are taken at the block start: every parameter event applies before the audio.
    midi.clear();
    // The event count restarts with the buffer, so the capacity applies per block.
    midiEventsInBlock = 0;
    // Parameter events are applied here and never enter midi; only note and MIDI events are
    // time-stamped into the buffer.
    collectInputEvents (block.inEvents, numFrames);

    // Only the first input and the first output port are used; further ports are ignored.
    const auto* input = block.audioInputsCount > 0 ? block.audioInputs : nullptr;
    auto* output = block.audioOutputsCount > 0 ? block.audioOutputs : nullptr;

    // A block that fits in one chunk uses midi directly and skips the copy into chunkMidi.
    if (numFrames <= maxChunkFrames)
    {
        processChunk (input, output, 0, numFrames, midi);
    }
    else
    {
        // With a chunk limit of N, a block of 2.5N frames runs as chunks starting at 0, N and 2N,
        // with lengths N, N and 0.5N.
        for (std::uint32_t start = 0; start < numFrames; start += maxChunkFrames)
        {
            const auto length = juce::jmin (maxChunkFrames, numFrames - start);
            chunkMidi.clear();
            // Copies the events that fall inside this chunk and shifts them to chunk-relative
            // times: an event at start + 10 lands at 10.
            chunkMidi.addEvents (midi, (int) start, (int) length, -(int) start);
            processChunk (input, output, start, length, chunkMidi);
        }
    }

    // Tells the host that no output channel holds a constant value.
    if (output != nullptr)
        output->constantMask = 0;

    // Runs after the audio, so changes the processor made during this block go out with it.
    parameters->writeOutputEvents (block.outEvents);
    // Counts the frames since the last callback request; afterBlock compares it with the pump
    // interval.
    framesSinceCallbackRequest += numFrames;
    afterBlock();
    return clapabi::processContinue;
}

// Runs the processor over one piece of the host block at frame offset start, in place on the
// host's output memory wherever it can.
void ClapPlugin::processChunk (const clapabi::AudioBuffer* input, clapabi::AudioBuffer* output,
                               std::uint32_t start, std::uint32_t numFrames, juce::MidiBuffer& chunkEvents) noexcept
{
    // A missing buffer or missing 32-bit pointers counts as zero host channels, so every channel
    // falls back to spare memory.
    const auto hostInputs = input != nullptr && input->data32 != nullptr ? (int) input->channelCount : 0;
    const auto hostOutputs = output != nullptr && output->data32 != nullptr ? (int) output->channelCount : 0;

    // The processor works in place on as many channels as its layout has; host channels it does
    // not have come from or go to spare buffers.
    const auto processorInputs = processor->getTotalNumInputChannels();
    // The larger of the processor's input and output counts, capped at maxChannels, which sizes
    // both the pointer array and the spare buffer.
    const auto numChannels = juce::jlimit (0, maxChannels, juce::jmax (processorInputs, processor->getTotalNumOutputChannels()));
    std::array<float*, maxChannels> channels {};

    // Each processor channel writes straight into the host output at this chunk's offset when that
    // channel exists; otherwise it uses a spare channel.
    for (int channel = 0; channel < numChannels; ++channel)
        channels[(size_t) channel] = channel < hostOutputs && output->data32[channel] != nullptr
                                         ? output->data32[channel] + start
                                         : spareChannels.getWritePointer (channel);

    // Processing is in place, so the inputs are first copied into the output memory. memmove
    // tolerates overlap, and the copy is skipped when the host already gave the same memory for
    // input and output.
    for (int channel = 0; channel < numChannels && channel < processorInputs; ++channel)
    {
        auto* destination = channels[(size_t) channel];

        if (channel < hostInputs && input->data32[channel] != nullptr)
        {
            const auto* source = input->data32[channel] + start;

            if (source != destination)
                std::memmove (destination, source, sizeof (float) * numFrames);
        }
        else
        {
            // A processor input with no host input (for example, no input buffer at all) is fed
            // silence instead of stale memory.
            std::fill (destination, destination + numFrames, 0.0f);
        }
    }

    if (numChannels > 0 && numFrames > 0)
    {
        // The buffer only wraps the pointers, so the processor's output lands directly in the host
        // or spare memory.
        juce::AudioBuffer<float> buffer (channels.data(), numChannels, (int) numFrames);
        processor->processBlock (buffer, chunkEvents);
    }

    // Host outputs beyond the processor's channel count get silence for this chunk's frames.
    for (int channel = numChannels; channel < hostOutputs; ++channel)
        if (auto* destination = output->data32[channel])
            std::fill (destination + start, destination + start + numFrames, 0.0f);
}

void ClapPlugin::afterBlock() noexcept
{
    // The processor may change its tail while running; the host is told once per change, not once
    // per block.
    const auto tailSeconds = processor->getTailLengthSeconds();

    if (tailSeconds != lastTailSeconds)
    {
        lastTailSeconds = tailSeconds;

        if (hostTail != nullptr && hostTail->changed != nullptr)
            hostTail->changed (&host);
    }

    // The main thread tells the parameter tree and the editor about values the host set; without
    // a host timer it also needs these callbacks to run JUCE's messages now and then.
    const auto wantsPump = ! eventLoop->isHostDriven() && framesSinceCallbackRequest > (std::uint32_t) (currentSampleRate / 20.0);

    // The counter is reset only when a callback is requested. At 48000 Hz the pump threshold is
    // 2400 frames, so without a host timer the callback comes about every 50 ms.
    if ((parameters->needsListenerSync() || wantsPump) && host.requestCallback != nullptr)
    {
        framesSinceCallbackRequest = 0;
        host.requestCallback (&host);
    }
}

void ClapPlugin::collectInputEvents (const clapabi::InputEvents* events, std::uint32_t numFrames) noexcept
{
    // A host event list without its functions is treated as empty.
    if (events == nullptr || events->size == nullptr || events->get == nullptr)
        return;

    const auto count = events->size (events);
    // The last valid frame: 255 for a 256-frame block. For an empty block it is 0, so events still
    // get offset 0.
    const auto lastFrame = (int) juce::jmax (1u, numFrames) - 1;

    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto* header = events->get (events, i);

        // Events from other event spaces are skipped unread.
        if (header == nullptr || header->spaceId != clapabi::coreEventSpace)
            continue;

        // A parameter event is consumed here and never reaches the note switch.
        if (parameters->applyHostEvent (*header))
            continue;

        // Event times past the block clamp to the last frame: time 300 in a 256-frame block lands
        // at 255.
        const auto offset = juce::jlimit (0, lastFrame, (int) header->time);

        switch (header->type)
        {
            case clapabi::eventNoteOn:
            case clapabi::eventNoteOff:
            case clapabi::eventNoteChoke:
                // The size check comes before the cast, so a shorter event is never read past its
                // end.
                if (header->size >= sizeof (clapabi::EventNote))
                    addNoteEvent (reinterpret_cast<const clapabi::EventNote&> (*header), header->type, offset);
                break;

            case clapabi::eventMidi:
                if (header->size >= sizeof (clapabi::EventMidi))
                    addMidiEvent (reinterpret_cast<const clapabi::EventMidi&> (*header), offset);
                break;

            default:
                break;
        }
    }
}

// Every MIDI byte the wrapper builds passes through here, so the per-block cap covers notes,
// chokes and raw MIDI alike.
void ClapPlugin::addMidiBytes (const std::uint8_t* bytes, int numBytes, int sampleOffset) noexcept
{
    // The buffer was sized in activate; beyond that, events are dropped rather than allocated.
    if (midiEventsInBlock >= midiCapacityEvents)
        return;

    ++midiEventsInBlock;
    midi.addEvent (bytes, numBytes, sampleOffset);
}

// Turns CLAP note events into MIDI 1.0 bytes, and keeps heldNotes up to date so that wildcard
// note-offs only stop notes that are sounding.
void ClapPlugin::addNoteEvent (const clapabi::EventNote& note, std::uint16_t type, int sampleOffset) noexcept
{
    // Only the single note input port, index 0, is handled.
    if (note.portIndex > 0)
        return;

    if (type == clapabi::eventNoteOn)
    {
        // A note-on needs a real key from 0 to 127; a wildcard key of -1 is dropped.
        if (! juce::isPositiveAndBelow ((int) note.key, 128))
            return;

        // A channel outside 0–15, including the wildcard -1, plays on channel 0.
        const auto channel = juce::isPositiveAndBelow ((int) note.channel, 16) ? (int) note.channel : 0;
        // Velocity 0.5 gives lround(63.5) = 64. Velocity 0.0 gives 0, raised to 1, because a
        // note-on with velocity 0 would mean note-off in MIDI.
        const auto velocity = (std::uint8_t) juce::jlimit (1, 127, (int) std::lround (juce::jlimit (0.0, 1.0, note.velocity) * 127.0));
        const std::uint8_t bytes[] { (std::uint8_t) (0x90 | channel), (std::uint8_t) note.key, velocity };
        heldNotes[(size_t) channel][(size_t) note.key] = true;
        addMidiBytes (bytes, 3, sampleOffset);
        return;
    }

    const auto isChoke = type == clapabi::eventNoteChoke;

    // A choke of every key (a host's panic) stops every voice, whatever note it was started by.
    if (isChoke && note.key < 0)
    {
        // Sent as All Sound Off (controller 120) with status 0xb0, that is, on the first MIDI
        // channel. The held flags are cleared on the event's channel, or on all 16 when the
        // channel is -1.
        const std::uint8_t bytes[] { 0xb0, 120, 0 };
        addMidiBytes (bytes, 3, sampleOffset);

        for (int channel = 0; channel < 16; ++channel)
            if (note.channel < 0 || note.channel == channel)
                heldNotes[(size_t) channel] = {};

        return;
    }

    // A choke of one key reaches its voices whether or not the key is still down (a latch holds
    // voices past their note-off); it carries the processor's choke bit.
    if (isChoke)
    {
        // A negative key was handled above, so the key here is 0–127 once this check passes.
        if (note.key > 127)
            return;

        const auto channel = juce::isPositiveAndBelow ((int) note.channel, 16) ? (int) note.channel : 0;
        // The note-off's velocity byte carries the choke flag, which a real velocity cannot do
        // because addMidiEvent masks data bytes to seven bits.
        const std::uint8_t bytes[] { (std::uint8_t) (0x80 | channel), (std::uint8_t) note.key, PluginProcessor::chokeFlag };
        addMidiBytes (bytes, 3, sampleOffset);

        // The flag is cleared on every matched channel, while the message itself goes to one
        // channel.
        for (int c = 0; c < 16; ++c)
            if (note.channel < 0 || note.channel == c)
                heldNotes[(size_t) c][(size_t) note.key] = false;

        return;
    }

    // Note-off: key or channel -1 matches every sounding note.
    const auto velocity = (std::uint8_t) juce::jlimit (0, 127, (int) std::lround (juce::jlimit (0.0, 1.0, note.velocity) * 127.0));

    // Key 60 on channel 2 sends one note-off even if that note was never seen. Key -1 on channel 2
    // sends note-offs only for the keys marked held on channel 2.
    for (int channel = 0; channel < 16; ++channel)
    {
        if (note.channel >= 0 && note.channel != channel)
            continue;

        for (int key = 0; key < 128; ++key)
        {
            if (note.key >= 0 && note.key != key)
                continue;

            auto& held = heldNotes[(size_t) channel][(size_t) key];

            // An exact note-off passes even for a note we did not see start.
            if (! held && (note.key < 0 || note.channel < 0))
                continue;

            // Cleared before sending, so a wildcard repeated in the same block does not send the
            // note-off twice.
            held = false;
            const std::uint8_t bytes[] { (std::uint8_t) (0x80 | channel), (std::uint8_t) key, velocity };
            addMidiBytes (bytes, 3, sampleOffset);
        }
    }
}

// Forwards raw MIDI from the host on port 0, reduced to channel messages with seven-bit data
// bytes.
void ClapPlugin::addMidiEvent (const clapabi::EventMidi& event, int sampleOffset) noexcept
{
    if (event.portIndex != 0)
        return;

    const auto status = event.data[0];

    // Channel messages only; system messages mean nothing to an effect.
    if (status < 0x80 || status >= 0xf0)
        return;

    // The length comes from the status byte. A program change (0xC0) gives 2, so the third masked
    // byte is built but not sent.
    const auto numBytes = juce::MidiMessage::getMessageLengthFromFirstByte (status);
    const auto type = status & 0xf0;
    const auto channel = status & 0x0f;

    // Data bytes are seven bits; the eighth is the processor's choke mark and is ours to set.
    const std::uint8_t bytes[] { status, (std::uint8_t) (event.data[1] & 0x7f), (std::uint8_t) (event.data[2] & 0x7f) };

    // A note-on with velocity 0 counts as a release, as in MIDI.
    if (type == 0x90 && bytes[2] > 0)
        heldNotes[(size_t) channel][bytes[1]] = true;
    else if (type == 0x80 || type == 0x90)
        heldNotes[(size_t) channel][bytes[1]] = false;

    addMidiBytes (bytes, numBytes, sampleOffset);
}

// Applies parameter events outside process and sends the plug-in's own queued changes. Note and
// MIDI events passed here are ignored.
void ClapPlugin::flush (const clapabi::InputEvents* in, const clapabi::OutputEvents* out) noexcept
{
    if (parameters == nullptr)
        return;

    if (in != nullptr && in->size != nullptr && in->get != nullptr)
    {
        const auto count = in->size (in);

        for (std::uint32_t i = 0; i < count; ++i)
            if (const auto* header = in->get (in, i))
                parameters->applyHostEvent (*header);
    }

    // While active, this runs on the audio thread in place of process, as the header describes.
    parameters->writeOutputEvents (out);

    // Deactivated, flush runs on the main thread: the listeners can hear of it at once.
    if (! isActive)
        parameters->syncListeners();
    else if (parameters->needsListenerSync() && host.requestCallback != nullptr)
        host.requestCallback (&host);
}

//==============================================================================
void ClapPlugin::onMainThread()
{
    // Runs queued JUCE messages first, so anything they change is seen by the sync and the state
    // check that follow.
    HostEventLoop::dispatchPending();
    idle();
}

void ClapPlugin::idle()
{
    // The parameters can still be null here if init has not succeeded.
    if (parameters != nullptr)
        parameters->syncListeners();

    reportStateChanges();
}

// Takes the current change count and editor size as the baseline that later comparisons start
// from.
void ClapPlugin::forgetStateChanges()
{
    if (ours == nullptr)
        return;

    reportedStateChanges = ours->getStateChangeCount();
    reportedEditorWidth = ours->editorWidth.load();
    reportedEditorHeight = ours->editorHeight.load();
}

void ClapPlugin::reportStateChanges()
{
    if (ours == nullptr)
        return;

    // The editor size is saved too, so a resize makes the project worth saving.
    const auto changed = ours->getStateChangeCount() != reportedStateChanges
                      || ours->editorWidth.load() != reportedEditorWidth
                      || ours->editorHeight.load() != reportedEditorHeight;

    // The baseline moves before the host is told, so each change is reported to the host once.
    forgetStateChanges();

    if (changed && hostState != nullptr && hostState->markDirty != nullptr)
        hostState->markDirty (&host);
}

//==============================================================================
std::uint32_t ClapPlugin::countAudioPorts (bool isInput) const
{
    // One port per direction, present only when the processor's main bus has channels in that
    // direction.
    if (processor == nullptr)
        return 0;

    return (isInput ? processor->getMainBusNumInputChannels() : processor->getMainBusNumOutputChannels()) > 0 ? 1u : 0u;
}

bool ClapPlugin::getAudioPort (std::uint32_t index, bool isInput, clapabi::AudioPortInfo& info) const
{
    if (index != 0 || countAudioPorts (isInput) == 0)
        return false;

    // Bus 0 exists here, because the count above was nonzero.
    auto* bus = processor->getBus (isInput, 0);
    const auto channels = bus->getNumberOfChannels();
    const auto otherChannels = isInput ? processor->getMainBusNumOutputChannels() : processor->getMainBusNumInputChannels();

    std::memset (&info, 0, sizeof (info));
    info.id = 0;
    const auto name = bus->getName().toRawUTF8();
    // After the memset, copying at most size − 1 bytes keeps the name terminated; longer names are
    // cut.
    std::strncpy (info.name, name, sizeof (info.name) - 1);
    info.flags = clapabi::audioPortIsMain;
    info.channelCount = (std::uint32_t) channels;
    // Only mono and stereo have a port type; any other count leaves it null.
    info.portType = channels == 1 ? clapabi::portMono : (channels == 2 ? clapabi::portStereo : nullptr);
    // Pairs with port 0 of the other direction when the channel counts match, since processChunk
    // works in place on the outputs.
    info.inPlacePair = channels == otherChannels ? 0 : clapabi::invalidId;
    return true;
}

std::uint32_t ClapPlugin::countPortConfigs() const
{
    std::uint32_t count = 0;

    // Counts only the configurations the processor accepts, so this matches the indexes that
    // getPortConfig walks.
    for (auto& config : portConfigs)
        if (processor != nullptr && processor->checkBusesLayoutSupported (layoutWithInput (config.input)))
            ++count;

    return count;
}

bool ClapPlugin::getPortConfig (std::uint32_t index, clapabi::AudioPortsConfig& info) const
{
    for (auto& config : portConfigs)
    {
        if (processor == nullptr || ! processor->checkBusesLayoutSupported (layoutWithInput (config.input)))
            continue;

        // The index counts down only over accepted configurations. If Stereo were refused, index 0
        // would give "Mono to stereo".
        if (index-- != 0)
            continue;

        std::memset (&info, 0, sizeof (info));
        info.id = config.id;
        std::strncpy (info.name, config.name, sizeof (info.name) - 1);
        info.inputPortCount = 1;
        info.outputPortCount = 1;
        info.hasMainInput = true;
        // The input side follows the configuration: 1 channel is mono, otherwise stereo. The
        // output is always stereo.
        info.mainInputChannelCount = (std::uint32_t) config.input.size();
        info.mainInputPortType = config.input.size() == 1 ? clapabi::portMono : clapabi::portStereo;
        info.hasMainOutput = true;
        info.mainOutputChannelCount = 2;
        info.mainOutputPortType = clapabi::portStereo;
        return true;
    }

    return false;
}

bool ClapPlugin::selectPortConfig (clapabi::Id id)
{
    // The layout can change only while inactive; the result is whatever setBusesLayout returns.
    if (processor == nullptr || isActive)
        return false;

    for (auto& config : portConfigs)
        if (config.id == id)
            return processor->setBusesLayout (layoutWithInput (config.input));

    return false;
}

//==============================================================================
bool ClapPlugin::saveState (const clapabi::OutputStream& stream)
{
    // Fails without writing when there is no processor or the stream cannot write.
    if (processor == nullptr || stream.write == nullptr)
        return false;

    // Values the host set during the last blocks reach the tree before it is written.
    parameters->syncListeners();

    juce::MemoryBlock block;
    processor->getStateInformation (block);

    const auto* bytes = static_cast<const char*> (block.getData());
    std::uint64_t written = 0;

    // The stream may take less than offered; keep writing until it took all or failed.
    while (written < block.getSize())
    {
        // A write returning zero or a negative count fails the save, so a stalled stream cannot
        // loop forever.
        const auto result = stream.write (&stream, bytes + written, block.getSize() - written);

        if (result <= 0)
            return false;

        written += (std::uint64_t) result;
    }

    return true;
}

bool ClapPlugin::loadState (const clapabi::InputStream& stream)
{
    // Fails before reading when there is no processor or the stream cannot read.
    if (processor == nullptr || stream.read == nullptr)
        return false;

    // Far beyond any real state block; a stream that never ends is refused rather than read forever.
    constexpr std::uint64_t maxStateBytes = 1ull << 30;
    juce::MemoryBlock block;
    std::uint64_t size = 0;

    for (;;)
    {
        // Reads 64 KiB at a time into a growing block: a 150,000-byte state takes reads of 65536,
        // 65536 and 18928 bytes, then a read of 0.
        constexpr std::uint64_t chunk = 1 << 16;

        // Checked before growing, so the block never reaches the 1 GiB cap of 2^30 bytes.
        if (size + chunk > maxStateBytes)
            return false;

        block.ensureSize ((size_t) (size + chunk));
        const auto result = stream.read (&stream, static_cast<char*> (block.getData()) + size, chunk);

        if (result < 0)
            return false; // nothing applied: the current state stays

        if (result == 0)
            break;

        // A stream reporting more than it was asked for counts as one chunk, never as bytes past
        // the buffer.
        size += (std::uint64_t) juce::jmin ((std::uint64_t) result, chunk);
    }

    // readWhole takes an int size, so a larger state is refused.
    if (ours == nullptr || size > (std::uint64_t) std::numeric_limits<int>::max())
        return false;

    // Changes the plug-in made before the load are the host's to hear of first.
    reportStateChanges();

    // Values before the load, used to decide whether the host must rescan.
    std::vector<double> valuesBefore;
    valuesBefore.reserve (parameters->count());

    for (std::uint32_t i = 0; i < parameters->count(); ++i)
        valuesBefore.push_back (parameters->getValueAt (i));

    // A block is applied whole or not at all, so a refused one leaves the plug-in as it was.
    auto result = PluginStateBlock::ReadResult::refused;

    {
        // Inside this scope the load's parameter changes are not queued to the host as the
        // plug-in's own changes; a rescan covers them afterwards.
        const ClapParameters::ScopedHostChange hostChange;
        result = PluginStateBlock::readWhole (*ours, block.getData(), (int) size);
    }

    // What the load itself changed (editor size, slots) is the host's own doing.
    forgetStateChanges();

    if (result != PluginStateBlock::ReadResult::accepted)
        return false;

    for (std::uint32_t i = 0; i < parameters->count(); ++i)
    {
        // Any one changed value is enough: the host gets a single rescan of values, and the loop
        // stops there.
        if (parameters->getValueAt (i) != valuesBefore[i])
        {
            if (hostParams != nullptr && hostParams->rescan != nullptr)
                hostParams->rescan (&host, clapabi::paramRescanValues);

            break;
        }
    }

    return true;
}

std::uint32_t ClapPlugin::getTailSamples() const noexcept
{
    if (processor == nullptr)
        return 0;

    // An infinite tail maps to the largest 32-bit value, and a negative one to 0. Otherwise it is
    // rounded up: 1.5 s at 48000 Hz gives 72000 samples, capped at the int32 maximum.
    const auto seconds = processor->getTailLengthSeconds();

    if (std::isinf (seconds))
        return std::numeric_limits<std::uint32_t>::max();

    const auto samples = std::ceil (juce::jmax (0.0, seconds) * currentSampleRate);
    return (std::uint32_t) juce::jmin (samples, (double) std::numeric_limits<std::int32_t>::max());
}

//==============================================================================
const void* ClapPlugin::getExtension (const char* id) const
{
    // A null id is answered with null.
    if (id == nullptr)
        return nullptr;

    // These tables are function-local statics shared by every instance; each callback finds its
    // instance through from(p).
    static const clapabi::PluginAudioPorts audioPorts {
        [] (const clapabi::Plugin* p, bool isInput) { return from (p).countAudioPorts (isInput); },
        [] (const clapabi::Plugin* p, std::uint32_t index, bool isInput, clapabi::AudioPortInfo* info)
        {
            return info != nullptr && from (p).getAudioPort (index, isInput, *info);
        },
    };

    static const clapabi::PluginAudioPortsConfig portsConfig {
        [] (const clapabi::Plugin* p) { return from (p).countPortConfigs(); },
        [] (const clapabi::Plugin* p, std::uint32_t index, clapabi::AudioPortsConfig* config)
        {
            return config != nullptr && from (p).getPortConfig (index, *config);
        },
        [] (const clapabi::Plugin* p, clapabi::Id configId) { return from (p).selectPortConfig (configId); },
    };

    // One note input port, speaking CLAP notes and MIDI with MIDI preferred, and no note output.
    static const clapabi::PluginNotePorts notePorts {
        [] (const clapabi::Plugin*, bool isInput) { return isInput ? 1u : 0u; },
        [] (const clapabi::Plugin*, std::uint32_t index, bool isInput, clapabi::NotePortInfo* info)
        {
            if (! isInput || index != 0 || info == nullptr)
                return false;

            std::memset (info, 0, sizeof (*info));
            info->id = 0;
            info->supportedDialects = clapabi::noteDialectClap | clapabi::noteDialectMidi;
            info->preferredDialect = clapabi::noteDialectMidi;
            std::strncpy (info->name, "MIDI Input", sizeof (info->name) - 1);
            return true;
        },
    };

    // Each entry answers false or zero while init has not created the parameters, and checks the
    // host's out pointers first.
    static const clapabi::PluginParams params {
        [] (const clapabi::Plugin* p) { return from (p).parameters != nullptr ? from (p).parameters->count() : 0u; },
        [] (const clapabi::Plugin* p, std::uint32_t index, clapabi::ParamInfo* info)
        {
            return info != nullptr && from (p).parameters != nullptr && from (p).parameters->getInfo (index, *info);
        },
        [] (const clapabi::Plugin* p, clapabi::Id paramId, double* value)
        {
            return value != nullptr && from (p).parameters != nullptr && from (p).parameters->getValue (paramId, *value);
        },
        [] (const clapabi::Plugin* p, clapabi::Id paramId, double value, char* buffer, std::uint32_t capacity)
        {
            return from (p).parameters != nullptr && from (p).parameters->valueToText (paramId, value, buffer, capacity);
        },
        [] (const clapabi::Plugin* p, clapabi::Id paramId, const char* text, double* value)
        {
            return value != nullptr && from (p).parameters != nullptr && from (p).parameters->textToValue (paramId, text, *value);
        },
        [] (const clapabi::Plugin* p, const clapabi::InputEvents* in, const clapabi::OutputEvents* out)
        {
            from (p).flush (in, out);
        },
    };

    // A null stream fails without touching the plug-in.
    static const clapabi::PluginState state {
        [] (const clapabi::Plugin* p, const clapabi::OutputStream* stream) { return stream != nullptr && from (p).saveState (*stream); },
        [] (const clapabi::Plugin* p, const clapabi::InputStream* stream) { return stream != nullptr && from (p).loadState (*stream); },
    };

    // A negative latency is reported as 0.
    static const clapabi::PluginLatency latency {
        [] (const clapabi::Plugin* p)
        {
            auto& self = from (p);
            return self.processor != nullptr ? (std::uint32_t) juce::jmax (0, self.processor->getLatencySamples()) : 0u;
        },
    };

    static const clapabi::PluginTail tail {
        [] (const clapabi::Plugin* p) { return from (p).getTailSamples(); },
    };

    // The preferred API is an embedded X11 window. Setting a scale is refused, and the
    // transient-window and title calls are accepted as no-ops.
    static const clapabi::PluginGui gui {
        [] (const clapabi::Plugin*, const char* api, bool isFloating) { return ClapEditor::isApiSupported (api, isFloating); },
        [] (const clapabi::Plugin*, const char** api, bool* isFloating)
        {
            if (api == nullptr || isFloating == nullptr)
                return false;

            *api = clapabi::windowApiX11;
            *isFloating = false;
            return true;
        },
        [] (const clapabi::Plugin* p, const char* api, bool isFloating) { return from (p).editor != nullptr && from (p).editor->create (api, isFloating); },
        [] (const clapabi::Plugin* p) { if (from (p).editor != nullptr) from (p).editor->destroy(); },
        [] (const clapabi::Plugin*, double) { return false; }, // JUCE takes the scale from the desktop
        [] (const clapabi::Plugin* p, std::uint32_t* width, std::uint32_t* height)
        {
            return width != nullptr && height != nullptr && from (p).editor != nullptr && from (p).editor->getSize (*width, *height);
        },
        [] (const clapabi::Plugin* p) { return from (p).editor != nullptr && from (p).editor->canResize(); },
        [] (const clapabi::Plugin* p, clapabi::GuiResizeHints* hints)
        {
            return hints != nullptr && from (p).editor != nullptr && from (p).editor->getResizeHints (*hints);
        },
        [] (const clapabi::Plugin* p, std::uint32_t* width, std::uint32_t* height)
        {
            return width != nullptr && height != nullptr && from (p).editor != nullptr && from (p).editor->adjustSize (*width, *height);
        },
        [] (const clapabi::Plugin* p, std::uint32_t width, std::uint32_t height)
        {
            return from (p).editor != nullptr && from (p).editor->setSize (width, height);
        },
        [] (const clapabi::Plugin* p, const clapabi::Window* window)
        {
            return window != nullptr && from (p).editor != nullptr && from (p).editor->setParent (*window);
        },
        [] (const clapabi::Plugin*, const clapabi::Window*) { return false; },
        [] (const clapabi::Plugin*, const char*) {},
        [] (const clapabi::Plugin* p) { return from (p).editor != nullptr && from (p).editor->show(); },
        [] (const clapabi::Plugin* p) { return from (p).editor != nullptr && from (p).editor->hide(); },
    };

    // Timer and file-descriptor callbacks from the host drive the event loop that runs JUCE's
    // messages.
    static const clapabi::PluginTimerSupport timerSupport {
        [] (const clapabi::Plugin* p, clapabi::Id timerId)
        {
            if (from (p).eventLoop != nullptr)
                from (p).eventLoop->onTimer (timerId);
        },
    };

    static const clapabi::PluginPosixFdSupport fdSupport {
        [] (const clapabi::Plugin* p, int fd, std::uint32_t)
        {
            if (from (p).eventLoop != nullptr)
                from (p).eventLoop->onFd (fd);
        },
    };

    // Extension ids are compared as whole strings.
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (clapabi::extAudioPorts))        return &audioPorts;
    if (is (clapabi::extAudioPortsConfig))  return &portsConfig;
    if (is (clapabi::extNotePorts))         return &notePorts;
    if (is (clapabi::extParams))            return &params;
    if (is (clapabi::extState))             return &state;
    if (is (clapabi::extLatency))           return &latency;
    if (is (clapabi::extTail))              return &tail;
    if (is (clapabi::extGui))               return &gui;
    if (is (clapabi::extTimerSupport))      return &timerSupport;
    if (is (clapabi::extPosixFdSupport))    return &fdSupport;

    // Any extension not listed here is unsupported.
    return nullptr;
}
