/*
 * Implements a test host that loads a CLAP plugin library and drives one plugin instance from the
 * calling thread. Library opens the binary, resolves its entry and fetches the plugin factory.
 * Instance fills the host callback table and creates the plugin; most callbacks only count or
 * store the request in a HostRecord reached through hostData. EventList keeps owned copies of
 * events behind input and output list tables, and ByteStream serves stream reads and writes from a
 * vector in fixed-size chunks. idle acts as the host's event loop: it polls registered fds, fires
 * every timer and runs a pending main-thread callback.
 */
#include "ClapTestHost.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <stdexcept>

namespace claphost
{
namespace
{
    // Every host callback finds its HostRecord this way, so hostData must point at the Instance's
    // record, as the Instance constructor sets it.
    HostRecord& recordOf (const clapabi::Host* host) { return *static_cast<HostRecord*> (host->hostData); }

    // Rescan flags are kept in call order; the clear request is accepted and ignored.
    const clapabi::HostParams hostParams {
        [] (const clapabi::Host* host, std::uint32_t flags) { recordOf (host).rescans.push_back (flags); },
        [] (const clapabi::Host*, clapabi::Id, std::uint32_t) {},
        [] (const clapabi::Host* host) { ++recordOf (host).flushRequests; },
    };

    const clapabi::HostLatency hostLatency { [] (const clapabi::Host* host) { ++recordOf (host).latencyChanges; } };
    const clapabi::HostTail hostTail { [] (const clapabi::Host* host) { ++recordOf (host).tailChanges; } };
    const clapabi::HostState hostState { [] (const clapabi::Host* host) { ++recordOf (host).markDirty; } };

    const clapabi::HostTimerSupport hostTimers {
        [] (const clapabi::Host* host, std::uint32_t periodMs, clapabi::Id* id)
        {
            // Ids are the map size plus one, so with timers 1 and 2 registered and 1 removed, the
            // next registration gets id 2 again and overwrites that entry's period.
            auto& timers = recordOf (host).timers;
            *id = (clapabi::Id) timers.size() + 1;
            timers[*id] = periodMs;
            return true;
        },
        [] (const clapabi::Host* host, clapabi::Id id) { return recordOf (host).timers.erase (id) == 1; },
    };

    // Registering an fd that is already present fails and keeps its old flags; modify succeeds
    // only for a registered fd.
    const clapabi::HostPosixFdSupport hostFds {
        [] (const clapabi::Host* host, int fd, std::uint32_t flags) { return recordOf (host).fds.emplace (fd, flags).second; },
        [] (const clapabi::Host* host, int fd, std::uint32_t flags)
        {
            auto& fds = recordOf (host).fds;
            const auto found = fds.find (fd);
            // The comma expression stores the new flags and then yields true.
            return found != fds.end() && (found->second = flags, true);
        },
        [] (const clapabi::Host* host, int fd) { return recordOf (host).fds.erase (fd) == 1; },
    };

    template <typename Event>
    Event makeEvent (std::uint16_t type, std::uint32_t time)
    {
        // Value-initialising the whole event leaves every field the caller doesn't set at zero,
        // and the header size covers the full event struct so add copies all of it.
        Event event {};
        event.header = { sizeof (Event), time, clapabi::coreEventSpace, type, 0 };
        return event;
    }
}

//==============================================================================
EventList::EventList()
{
    // The callbacks reach this object only through ctx, so they act on whichever EventList ctx
    // points at.
    inputEvents.ctx = this;
    inputEvents.size = [] (const clapabi::InputEvents* list)
    {
        return (std::uint32_t) static_cast<const EventList*> (list->ctx)->size();
    };
    inputEvents.get = [] (const clapabi::InputEvents* list, std::uint32_t index) -> const clapabi::EventHeader*
    {
        auto& self = *static_cast<const EventList*> (list->ctx);
        // An out-of-range index yields null rather than throwing.
        return index < self.size() ? &self[index] : nullptr;
    };

    outputEvents.ctx = this;
    outputEvents.tryPush = [] (const clapabi::OutputEvents* list, const clapabi::EventHeader* event)
    {
        // Pushes always succeed, and the event is copied, so the plugin's event need not outlive
        // the call.
        static_cast<EventList*> (list->ctx)->add (*event);
        return true;
    };
}

void EventList::add (const clapabi::EventHeader& header)
{
    // Rounds up to whole 8-byte words so the copy is aligned for events holding doubles or 64-bit
    // fields; a 20-byte event takes three words, 24 bytes.
    std::vector<std::uint64_t> copy ((header.size + 7) / 8);
    std::memcpy (copy.data(), &header, header.size);
    events.push_back (std::move (copy));
}

const clapabi::EventHeader& EventList::operator[] (std::size_t index) const
{
    return *reinterpret_cast<const clapabi::EventHeader*> (events[index].data());
}

void EventList::addParamValue (clapabi::Id id, double value, std::uint32_t time)
{
    auto event = makeEvent<clapabi::EventParamValue> (clapabi::eventParamValue, time);
    event.paramId = id;
    event.noteId = -1;
    event.portIndex = event.channel = event.key = -1;
    event.value = value;
    add (event.header);
}

void EventList::addNote (bool isNoteOn, int key, int channel, double velocity, std::uint32_t time)
{
    auto event = makeEvent<clapabi::EventNote> (isNoteOn ? clapabi::eventNoteOn : clapabi::eventNoteOff, time);
    event.noteId = -1;
    event.portIndex = 0;
    // Channel and key are narrowed to 16 bits with no range check.
    event.channel = (std::int16_t) channel;
    event.key = (std::int16_t) key;
    event.velocity = velocity;
    add (event.header);
}

void EventList::addMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t time)
{
    auto event = makeEvent<clapabi::EventMidi> (clapabi::eventMidi, time);
    event.portIndex = 0;
    event.data[0] = status;
    event.data[1] = data1;
    event.data[2] = data2;
    add (event.header);
}

//==============================================================================
ByteStream::ByteStream (std::size_t chunk, std::vector<char> contents)
    : bytes (std::move (contents)), chunkBytes (chunk)
{
    input.ctx = this;
    input.read = [] (const clapabi::InputStream* stream, void* buffer, std::uint64_t size) -> std::int64_t
    {
        auto& self = *static_cast<ByteStream*> (stream->ctx);

        // failAlways turns every read into an error return of -1.
        if (self.failAlways)
            return -1;

        // Each read returns at most chunkBytes, so readers must loop: 10 bytes with a chunk of 4
        // give reads of 4, 4, 2 and then 0 at the end.
        const auto count = std::min<std::uint64_t> ({ size, self.chunkBytes, self.bytes.size() - self.position });
        if (count > 0)   // an empty stream's vector may have no storage at all
            std::memcpy (buffer, self.bytes.data() + self.position, count);

        self.position += count;
        return (std::int64_t) count;
    };

    output.ctx = this;
    output.write = [] (const clapabi::OutputStream* stream, const void* buffer, std::uint64_t size) -> std::int64_t
    {
        auto& self = *static_cast<ByteStream*> (stream->ctx);

        if (self.failAlways)
            return -1;

        // Writes accept at most chunkBytes per call and append to the end of bytes.
        const auto count = std::min<std::uint64_t> (size, self.chunkBytes);
        const auto* begin = static_cast<const char*> (buffer);
        self.bytes.insert (self.bytes.end(), begin, begin + count);
        return (std::int64_t) count;
    };
}

//==============================================================================
Instance::Instance (const clapabi::PluginFactory& factory, const char* pluginId, bool offerLoopSupport)
{
    record.offerLoopSupport = offerLoopSupport;
    host.clapVersion = clapabi::version;
    host.hostData = &record;
    host.name = "VELTRAMOR test host";
    host.vendor = "Tamsk Audio";
    host.url = "";
    host.version = "1.0";
    // Timer and fd support are offered only when the instance was built with offerLoopSupport; any
    // other id gets null.
    host.getExtension = [] (const clapabi::Host* h, const char* id) -> const void*
    {
        const auto loopSupport = recordOf (h).offerLoopSupport;
        const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

        if (is (clapabi::extParams))   return &hostParams;
        if (is (clapabi::extLatency))  return &hostLatency;
        if (is (clapabi::extTail))     return &hostTail;
        if (is (clapabi::extState))    return &hostState;
        if (loopSupport && is (clapabi::extTimerSupport))   return &hostTimers;
        if (loopSupport && is (clapabi::extPosixFdSupport)) return &hostFds;
        return nullptr;
    };
    host.requestRestart = [] (const clapabi::Host* h) { ++recordOf (h).restartRequests; };
    host.requestProcess = [] (const clapabi::Host*) {};
    host.requestCallback = [] (const clapabi::Host* h) { ++recordOf (h).callbackRequests; };

    // plugin is null if the factory refuses the id, which is why the destructor checks it.
    plugin = factory.createPlugin (&factory, &host, pluginId);
}

Instance::~Instance()
{
    if (plugin != nullptr)
        plugin->destroy (plugin);
}

void Instance::idle()
{
    // A zero timeout means idle never blocks; only read readiness is requested whatever flags were
    // registered, and any nonzero revents, errors included, is reported as a read.
    if (! record.fds.empty())
    {
        std::vector<pollfd> descriptors;

        for (auto& [fd, flags] : record.fds)
            descriptors.push_back ({ fd, POLLIN, 0 });

        if (poll (descriptors.data(), descriptors.size(), 0) > 0)
            for (auto& descriptor : descriptors)
                if (descriptor.revents != 0)
                    extension<clapabi::PluginPosixFdSupport> (clapabi::extPosixFdSupport)
                        ->onFd (plugin, descriptor.fd, clapabi::posixFdRead);
    }

    // Iterates a copy because onTimer may register or unregister timers, which would invalidate
    // iterators into the live map; each timer fires on every idle call whatever its period.
    for (auto& [id, period] : std::map<clapabi::Id, std::uint32_t> (record.timers))
        extension<clapabi::PluginTimerSupport> (clapabi::extTimerSupport)->onTimer (plugin, id);

    // exchange clears the count in one step, so several requests collapse into one onMainThread
    // call.
    if (record.callbackRequests.exchange (0) > 0)
        plugin->onMainThread (plugin);
}

std::int32_t Instance::process (std::vector<std::vector<float>>& inputs,
                                std::vector<std::vector<float>>& outputs,
                                const EventList& in, EventList& out)
{
    // The frame count comes from the first output channel, so every channel is taken to have that
    // length, and at throws when outputs is empty.
    const auto frames = (std::uint32_t) outputs.at (0).size();
    std::vector<float*> inputPointers, outputPointers;

    for (auto& channel : inputs)
        inputPointers.push_back (channel.data());

    for (auto& channel : outputs)
        outputPointers.push_back (channel.data());

    clapabi::AudioBuffer inputBuffer { inputPointers.data(), nullptr, (std::uint32_t) inputs.size(), 0, 0 };
    clapabi::AudioBuffer outputBuffer { outputPointers.data(), nullptr, (std::uint32_t) outputs.size(), 0, 0 };

    clapabi::Process block {};
    block.steadyTime = steadyTime;
    block.framesCount = frames;
    block.transport = nullptr;
    // All input channels form a single port; with no inputs there is no input port at all.
    block.audioInputs = inputs.empty() ? nullptr : &inputBuffer;
    block.audioOutputs = &outputBuffer;
    block.audioInputsCount = inputs.empty() ? 0 : 1;
    block.audioOutputsCount = 1;
    block.inEvents = in.input();
    block.outEvents = out.output();

    // The block is stamped before steadyTime advances, so the first block gets the starting value
    // and each later one the running frame total.
    steadyTime += frames;
    return plugin->process (plugin, &block);
}

double Instance::getParam (clapabi::Id id) const
{
    // This sentinel is returned unchanged if getValue doesn't write, since its result is ignored.
    double value = -1.0e9;
    extension<clapabi::PluginParams> (clapabi::extParams)->getValue (plugin, id, &value);
    return value;
}

//==============================================================================
Library::Library (const std::string& path)
{
    // RTLD_NOW resolves every symbol at load, so unresolved ones fail here; on failure handle
    // stays null and the rest keep their defaults.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
        return;

    entry = static_cast<const clapabi::PluginEntry*> (dlsym (handle, "clap_entry"));

    if (entry == nullptr)
        return;

    // The factory is fetched only after init succeeds, and deinit is later called only in that
    // case.
    initialised = entry->init (path.c_str());

    if (initialised)
        factory = static_cast<const clapabi::PluginFactory*> (entry->getFactory (clapabi::pluginFactoryId));
}

Library::~Library()
{
    if (initialised)
        entry->deinit();

    // dlclose comes after deinit because deinit runs code inside the library.
    if (handle != nullptr)
        dlclose (handle);
}

} // namespace claphost
