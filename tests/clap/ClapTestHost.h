#pragma once

// A small CLAP host for the tests: loads the built library with dlopen and drives plug-in
// instances the way a host's main and audio threads would (here both on the test's thread).

#include "ClapAbi.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace claphost
{
/** Events as the host hands them over or receives them: each copied whole, header first. */
class EventList
{
public:
    EventList();

    void addParamValue (clapabi::Id, double value, std::uint32_t time = 0);
    void addNote (bool isNoteOn, int key, int channel, double velocity, std::uint32_t time = 0);
    void addMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t time = 0);
    void add (const clapabi::EventHeader&);
    void clear() { events.clear(); }

    std::size_t size() const { return events.size(); }
    const clapabi::EventHeader& operator[] (std::size_t index) const;

    const clapabi::InputEvents* input() const { return &inputEvents; }
    const clapabi::OutputEvents* output() const { return &outputEvents; }

private:
    std::vector<std::vector<std::uint64_t>> events; // 8-byte aligned copies
    clapabi::InputEvents inputEvents {};
    clapabi::OutputEvents outputEvents {};
};

/** Host side of a byte stream; takes or gives at most chunkBytes per call, or fails. */
struct ByteStream
{
    explicit ByteStream (std::size_t chunkBytes = 1u << 20, std::vector<char> contents = {});

    std::vector<char> bytes;
    std::size_t position = 0;
    std::size_t chunkBytes;
    bool failAlways = false;

    clapabi::InputStream input {};
    clapabi::OutputStream output {};
};

/** What the plug-in asked of its host. The audio thread may ask for callbacks and tell of tail changes. */
struct HostRecord
{
    int flushRequests = 0;
    std::vector<std::uint32_t> rescans;   // the flags of every params rescan
    int markDirty = 0;
    std::atomic<int> callbackRequests { 0 };
    int restartRequests = 0;
    int latencyChanges = 0;
    std::atomic<int> tailChanges { 0 };
    std::map<clapabi::Id, std::uint32_t> timers;
    std::map<int, std::uint32_t> fds;
    bool offerLoopSupport = true;
};

/** One plug-in instance with its own host object. */
class Instance
{
public:
    Instance (const clapabi::PluginFactory&, const char* pluginId, bool offerLoopSupport = true);
    ~Instance();

    const clapabi::Plugin* plugin = nullptr;
    HostRecord record;

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->getExtension (plugin, id));
    }

    /** Runs the host's main-thread duties: ready file descriptors, timers, requested callbacks. */
    void idle();

    /** One block of stereo (or mono) audio in place of the host's buffers. */
    std::int32_t process (std::vector<std::vector<float>>& inputs,
                          std::vector<std::vector<float>>& outputs,
                          const EventList& in, EventList& out);

    double getParam (clapabi::Id) const;

private:
    clapabi::Host host {};
    std::int64_t steadyTime = 0;
};

/** The loaded library: dlopen, clap_entry and its factory. */
class Library
{
public:
    explicit Library (const std::string& path);
    ~Library();

    void* handle = nullptr;
    const clapabi::PluginEntry* entry = nullptr;
    bool initialised = false;
    const clapabi::PluginFactory* factory = nullptr;
};

} // namespace claphost
