/*
 * Declares, in namespace clapabi, the plain C structs, function tables, ids and flag bits through
 * which a CLAP host and a plug-in call each other. Static assertions pin each size and offset to
 * x86-64. A host fetches the factory from PluginEntry::getFactory using pluginFactoryId, reads
 * descriptors from it and calls createPlugin, then drives the plug-in through the Plugin table.
 * Each extension is a further table, fetched by its id string through getExtension on either
 * Plugin or Host and cast to the matching struct. Events reach process through InputEvents' size
 * and get pair; each begins with an EventHeader whose type says which event struct follows.
 * Nothing here holds state: the file is layout only.
 */
#pragma once

// The part of the CLAP 1.2 C interface that our adapter and its host test use, declared from the
// published ABI: struct layouts, function-table orders, ids and constants are fixed by the CLAP
// documentation; the names here are ours. Plain C layout, no packing, default calling convention.

#include <cstddef>
#include <cstdint>

namespace clapabi
{
using Id = std::uint32_t;
// Every bit set (4294967295): the Id value that names nothing.
constexpr Id invalidId = 0xffffffffu;

// Names are fixed arrays stored inline. For example, AudioPortInfo::name spans bytes 4 to 259,
// which is why flags sits at 260.
constexpr std::uint32_t nameSize = 256;
// ParamInfo::module takes bytes 272 to 1295, so minValue lands at 1296.
constexpr std::uint32_t pathSize = 1024;

struct Version
{
    // Three 4-byte fields: 12 bytes with 4-byte alignment.
    std::uint32_t major, minor, revision;
};

// The version this declaration set follows, for the clapVersion fields of entry, descriptor and
// host.
constexpr Version version { 1, 2, 7 };

// Declared ahead because PluginFactory::createPlugin and other tables refer to Host and Plugin
// before their definitions.
struct Host;
struct Plugin;

//==============================================================================
// Entry and factory

struct PluginEntry
{
    // A 12-byte Version followed by 4 bytes of padding, so the first function pointer aligns at
    // 16.
    Version clapVersion;
    bool (*init) (const char* pluginPath);
    void (*deinit)();
    // Returns an untyped table. The caller casts it according to the id it asked for:
    // pluginFactoryId gives a PluginFactory.
    const void* (*getFactory) (const char* factoryId);
};

constexpr const char* pluginFactoryId = "clap.plugin-factory";

struct PluginDescriptor
{
    Version clapVersion;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    // An array of C strings; a null pointer marks its end.
    const char* const* features; // null-terminated
};

struct PluginFactory
{
    // Every factory function receives the factory itself, so one table can reach its own data.
    std::uint32_t (*getPluginCount) (const PluginFactory*);
    const PluginDescriptor* (*getPluginDescriptor) (const PluginFactory*, std::uint32_t index);
    const Plugin* (*createPlugin) (const PluginFactory*, const Host*, const char* pluginId);
};

//==============================================================================
// Host

struct Host
{
    Version clapVersion;
    // Opaque to the plug-in; it belongs to the host.
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Looks up a host extension table by id string, such as extParams for HostParams; the caller
    // casts the result.
    const void* (*getExtension) (const Host*, const char* extensionId);
    void (*requestRestart) (const Host*);
    void (*requestProcess) (const Host*);
    void (*requestCallback) (const Host*);
};

//==============================================================================
// Events

struct EventHeader
{
    // Covers the whole event, header included, so a reader can step over types it does not handle.
    std::uint32_t size; // of the whole event
    std::uint32_t time; // sample offset in the block
    // With coreEventSpace (0), type is one of the EventType values.
    std::uint16_t spaceId;
    std::uint16_t type;
    std::uint32_t flags;
};

constexpr std::uint16_t coreEventSpace = 0;

// Single bits, combined in EventHeader::flags.
enum EventFlags : std::uint32_t
{
    eventIsLive = 1u << 0,
    eventDontRecord = 1u << 1,
};

// These numbers travel in EventHeader::type, so each enumerator's value is fixed and must not
// change.
enum EventType : std::uint16_t
{
    eventNoteOn = 0,
    eventNoteOff = 1,
    eventNoteChoke = 2,
    eventNoteEnd = 3,
    eventNoteExpression = 4,
    eventParamValue = 5,
    eventParamMod = 6,
    eventParamGestureBegin = 7,
    eventParamGestureEnd = 8,
    eventTransport = 9,
    eventMidi = 10,
    eventMidiSysex = 11,
    eventMidi2 = 12,
};

// Header 16 bytes, noteId at 16, three 16-bit fields at 20, 22 and 24, then 6 padding bytes so the
// double aligns at 32: 40 bytes in all.
struct EventNote
{
    EventHeader header;
    std::int32_t noteId;    // -1: unspecified
    std::int16_t portIndex;
    std::int16_t channel;   // 0..15, -1: any
    std::int16_t key;       // 0..127, -1: any
    double velocity;        // 0..1
};

// paramId at 16 is followed by 4 padding bytes so cookie aligns at 24. key at 40 is followed by 6
// bytes so value aligns at 48.
struct EventParamValue
{
    EventHeader header;
    Id paramId;
    // The cookie the plug-in gave in ParamInfo::cookie, handed back with the value.
    void* cookie;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

// No member needs more than 4-byte alignment, so the size is 16 + 4 = 20 with no tail padding.
struct EventParamGesture
{
    EventHeader header;
    Id paramId;
};

// portIndex at 16 and the three MIDI bytes at 18 to 20 make 21 bytes, rounded up to 24 by the
// header's 4-byte alignment.
struct EventMidi
{
    EventHeader header;
    std::uint16_t portIndex;
    std::uint8_t data[3];
};

// ctx is the list's own state. size and get both receive the list pointer, and get takes indices 0
// to size − 1.
struct InputEvents
{
    void* ctx;
    std::uint32_t (*size) (const InputEvents*);
    const EventHeader* (*get) (const InputEvents*, std::uint32_t index);
};

struct OutputEvents
{
    void* ctx;
    // Returns whether the event was accepted.
    bool (*tryPush) (const OutputEvents*, const EventHeader*);
};

//==============================================================================
// Audio processing

struct AudioBuffer
{
    // Per-channel sample pointers at 32-bit or 64-bit width, with channelCount entries.
    float** data32;
    double** data64;
    std::uint32_t channelCount;
    std::uint32_t latency;
    // One bit per channel, 64 bits wide.
    std::uint64_t constantMask;
};

// Only ever used through a pointer here, so its layout needs no declaration.
struct EventTransport; // not read by the adapter

struct Process
{
    std::int64_t steadyTime;
    // Sample count of this call's block. EventHeader::time offsets fall within it.
    std::uint32_t framesCount;
    const EventTransport* transport;
    // Arrays of port buffers, with their lengths in audioInputsCount and audioOutputsCount.
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    std::uint32_t audioInputsCount;
    std::uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

// Plugin::process returns one of these as a plain int32.
enum ProcessStatus : std::int32_t
{
    processError = 0,
    processContinue = 1,
    processContinueIfNotQuiet = 2,
    processTail = 3,
    processSleep = 4,
};

//==============================================================================
// Plug-in

struct Plugin
{
    const PluginDescriptor* desc;
    // Opaque to the host; it belongs to the plug-in.
    void* pluginData;
    // Each entry takes the Plugin table itself as its first argument, which is how an
    // implementation reaches pluginData.
    bool (*init) (const Plugin*);
    void (*destroy) (const Plugin*);
    bool (*activate) (const Plugin*, double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void (*deactivate) (const Plugin*);
    bool (*startProcessing) (const Plugin*);
    void (*stopProcessing) (const Plugin*);
    void (*reset) (const Plugin*);
    std::int32_t (*process) (const Plugin*, const Process*);
    // The plug-in-side counterpart of Host::getExtension. It is matched against the ext… id
    // strings below.
    const void* (*getExtension) (const Plugin*, const char* id);
    // Runs on the main thread after the host has been asked through Host::requestCallback.
    void (*onMainThread) (const Plugin*);
};

//==============================================================================
// Extensions

constexpr const char* extAudioPorts = "clap.audio-ports";
// Extension ids are matched as strings in getExtension; the same string names the plug-in table
// and the host table where both exist.
constexpr const char* extAudioPortsConfig = "clap.audio-ports-config";
constexpr const char* extNotePorts = "clap.note-ports";
constexpr const char* extParams = "clap.params";
constexpr const char* extState = "clap.state";
constexpr const char* extLatency = "clap.latency";
constexpr const char* extTail = "clap.tail";
constexpr const char* extGui = "clap.gui";
constexpr const char* extTimerSupport = "clap.timer-support";
constexpr const char* extPosixFdSupport = "clap.posix-fd-support";

// Values for AudioPortInfo::portType and the port-type fields of AudioPortsConfig.
constexpr const char* portMono = "mono";
constexpr const char* portStereo = "stereo";

// Single bits, combined in AudioPortInfo::flags.
enum AudioPortFlags : std::uint32_t
{
    audioPortIsMain = 1u << 0,
    audioPortSupports64Bits = 1u << 1,
    audioPortPrefers64Bits = 1u << 2,
    audioPortRequiresCommonSampleSize = 1u << 3,
};

struct AudioPortInfo
{
    Id id;
    char name[nameSize];
    std::uint32_t flags;
    std::uint32_t channelCount;
    // channelCount ends at 268, so 4 padding bytes align this pointer at 272.
    const char* portType;
    // The Id of the opposite-direction port this one may share a buffer with; invalidId when none.
    Id inPlacePair;
};

struct PluginAudioPorts
{
    std::uint32_t (*count) (const Plugin*, bool isInput);
    bool (*get) (const Plugin*, std::uint32_t index, bool isInput, AudioPortInfo*);
};

struct AudioPortsConfig
{
    Id id;
    char name[nameSize];
    std::uint32_t inputPortCount;
    std::uint32_t outputPortCount;
    // A one-byte bool at 268 followed by 3 padding bytes, so mainInputChannelCount sits at 272.
    bool hasMainInput;
    std::uint32_t mainInputChannelCount;
    // mainInputChannelCount ends at 276, so 4 padding bytes put this pointer at 280.
    const char* mainInputPortType;
    bool hasMainOutput;
    std::uint32_t mainOutputChannelCount;
    const char* mainOutputPortType;
};

struct PluginAudioPortsConfig
{
    std::uint32_t (*count) (const Plugin*);
    bool (*get) (const Plugin*, std::uint32_t index, AudioPortsConfig*);
    bool (*select) (const Plugin*, Id configId);
};

// Bits combined in NotePortInfo::supportedDialects; preferredDialect holds one of them.
enum NoteDialect : std::uint32_t
{
    noteDialectClap = 1u << 0,
    noteDialectMidi = 1u << 1,
    noteDialectMidiMpe = 1u << 2,
    noteDialectMidi2 = 1u << 3,
};

// Only 4-byte fields and a char array, so there is no padding: 12 + 256 = 268 bytes.
struct NotePortInfo
{
    Id id;
    std::uint32_t supportedDialects;
    std::uint32_t preferredDialect;
    char name[nameSize];
};

struct PluginNotePorts
{
    std::uint32_t (*count) (const Plugin*, bool isInput);
    bool (*get) (const Plugin*, std::uint32_t index, bool isInput, NotePortInfo*);
};

// Single bits, combined in ParamInfo::flags.
enum ParamInfoFlags : std::uint32_t
{
    paramIsStepped = 1u << 0,
    paramIsPeriodic = 1u << 1,
    paramIsHidden = 1u << 2,
    paramIsReadonly = 1u << 3,
    paramIsBypass = 1u << 4,
    paramIsAutomatable = 1u << 5,
    paramIsModulatable = 1u << 10,
    paramRequiresProcess = 1u << 15,
    paramIsEnum = 1u << 16,
};

struct ParamInfo
{
    Id id;
    std::uint32_t flags;
    // Belongs to the plug-in and is returned unchanged in EventParamValue::cookie.
    void* cookie;
    char name[nameSize];
    char module[pathSize];
    double minValue;
    double maxValue;
    double defaultValue;
};

struct PluginParams
{
    std::uint32_t (*count) (const Plugin*);
    bool (*getInfo) (const Plugin*, std::uint32_t index, ParamInfo*);
    // Writes the current value through the pointer; the bool reports whether the id was known.
    bool (*getValue) (const Plugin*, Id, double* value);
    // Writes text into the caller's buffer of capacity bytes.
    bool (*valueToText) (const Plugin*, Id, double value, char* buffer, std::uint32_t capacity);
    bool (*textToValue) (const Plugin*, Id, const char* text, double* value);
    // Passes parameter events in and out outside process.
    void (*flush) (const Plugin*, const InputEvents*, const OutputEvents*);
};

// Bits combined in HostParams::rescan's flags argument.
enum ParamRescanFlags : std::uint32_t
{
    paramRescanValues = 1u << 0,
    paramRescanText = 1u << 1,
    paramRescanInfo = 1u << 2,
    paramRescanAll = 1u << 3,
};

struct HostParams
{
    void (*rescan) (const Host*, std::uint32_t flags);
    void (*clear) (const Host*, Id, std::uint32_t flags);
    void (*requestFlush) (const Host*);
};

struct InputStream
{
    // Owned by whoever provides the stream and passed back through the stream pointer on each
    // read.
    void* ctx;
    std::int64_t (*read) (const InputStream*, void* buffer, std::uint64_t size); // 0: end, <0: error
};

struct OutputStream
{
    void* ctx;
    std::int64_t (*write) (const OutputStream*, const void* buffer, std::uint64_t size); // <0: error
};

// Both functions return whether the whole transfer succeeded.
struct PluginState
{
    bool (*save) (const Plugin*, const OutputStream*);
    bool (*load) (const Plugin*, const InputStream*);
};

struct HostState
{
    void (*markDirty) (const Host*);
};

struct PluginLatency
{
    std::uint32_t (*get) (const Plugin*);
};

struct HostLatency
{
    void (*changed) (const Host*);
};

struct PluginTail
{
    std::uint32_t (*get) (const Plugin*); // 0xffffffff: infinite
};

struct HostTail
{
    void (*changed) (const Host*);
};

// The only window API string declared here; Window::api is compared against it.
constexpr const char* windowApiX11 = "x11";

// api is at 0 and the union at 8. On x86-64 Linux, unsigned long is 8 bytes like the pointers, so
// each union member sits at 8 and the struct is 16 bytes.
struct Window
{
    const char* api;
    union
    {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

// Three one-byte bools at 0 to 2 and a padding byte, then two uint32 values at 4 and 8: 12 bytes.
struct GuiResizeHints
{
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    std::uint32_t aspectRatioWidth;
    std::uint32_t aspectRatioHeight;
};

struct PluginGui
{
    bool (*isApiSupported) (const Plugin*, const char* api, bool isFloating);
    bool (*getPreferredApi) (const Plugin*, const char** api, bool* isFloating);
    bool (*create) (const Plugin*, const char* api, bool isFloating);
    void (*destroy) (const Plugin*);
    bool (*setScale) (const Plugin*, double scale);
    // Results are returned through the two pointers.
    bool (*getSize) (const Plugin*, std::uint32_t* width, std::uint32_t* height);
    bool (*canResize) (const Plugin*);
    bool (*getResizeHints) (const Plugin*, GuiResizeHints*);
    // Rewrites the proposed size in place to one the plug-in accepts.
    bool (*adjustSize) (const Plugin*, std::uint32_t* width, std::uint32_t* height);
    bool (*setSize) (const Plugin*, std::uint32_t width, std::uint32_t height);
    bool (*setParent) (const Plugin*, const Window*);
    bool (*setTransient) (const Plugin*, const Window*);
    void (*suggestTitle) (const Plugin*, const char* title);
    bool (*show) (const Plugin*);
    bool (*hide) (const Plugin*);
};

struct HostGui
{
    void (*resizeHintsChanged) (const Host*);
    bool (*requestResize) (const Host*, std::uint32_t width, std::uint32_t height);
    bool (*requestShow) (const Host*);
    bool (*requestHide) (const Host*);
    void (*closed) (const Host*, bool wasDestroyed);
};

struct PluginTimerSupport
{
    void (*onTimer) (const Plugin*, Id timerId);
};

struct HostTimerSupport
{
    // On success, writes the new timer's id through timerId. That id comes back in
    // PluginTimerSupport::onTimer.
    bool (*registerTimer) (const Host*, std::uint32_t periodMs, Id* timerId);
    bool (*unregisterTimer) (const Host*, Id timerId);
};

// Bits combined in the flags of registerFd, modifyFd and PluginPosixFdSupport::onFd.
enum PosixFdFlags : std::uint32_t
{
    posixFdRead = 1u << 0,
    posixFdWrite = 1u << 1,
    posixFdError = 1u << 2,
};

struct PluginPosixFdSupport
{
    void (*onFd) (const Plugin*, int fd, std::uint32_t flags);
};

struct HostPosixFdSupport
{
    bool (*registerFd) (const Host*, int fd, std::uint32_t flags);
    bool (*modifyFd) (const Host*, int fd, std::uint32_t flags);
    bool (*unregisterFd) (const Host*, int fd);
};

//==============================================================================
// The published x86-64 layout, field by field: a size or an offset that differs means a field was
// added, dropped, retyped or moved, and host and plug-in would read each other's memory wrongly.
// The test host compiles these too, so neither side can drift with the other unseen.
#define CLAPABI_LAYOUT(Type, bytes) static_assert (sizeof (Type) == (bytes), #Type " size")
// offsetof applies because every struct here is standard-layout plain C.
#define CLAPABI_AT(Type, field, at) static_assert (offsetof (Type, field) == (at), #Type "::" #field)

CLAPABI_LAYOUT (Version, 12);
CLAPABI_AT (Version, major, 0);  CLAPABI_AT (Version, minor, 4);  CLAPABI_AT (Version, revision, 8);

// A 12-byte Version plus 4 padding bytes, then three 8-byte function pointers: 16 + 24 = 40.
CLAPABI_LAYOUT (PluginEntry, 40);
CLAPABI_AT (PluginEntry, clapVersion, 0);  CLAPABI_AT (PluginEntry, init, 16);
CLAPABI_AT (PluginEntry, deinit, 24);      CLAPABI_AT (PluginEntry, getFactory, 32);

// 16 bytes for the padded Version plus nine 8-byte pointers: 88.
CLAPABI_LAYOUT (PluginDescriptor, 88);
CLAPABI_AT (PluginDescriptor, clapVersion, 0);  CLAPABI_AT (PluginDescriptor, id, 16);
CLAPABI_AT (PluginDescriptor, name, 24);        CLAPABI_AT (PluginDescriptor, vendor, 32);
CLAPABI_AT (PluginDescriptor, url, 40);         CLAPABI_AT (PluginDescriptor, manualUrl, 48);
CLAPABI_AT (PluginDescriptor, supportUrl, 56);  CLAPABI_AT (PluginDescriptor, version, 64);
CLAPABI_AT (PluginDescriptor, description, 72); CLAPABI_AT (PluginDescriptor, features, 80);

CLAPABI_LAYOUT (PluginFactory, 24);
CLAPABI_AT (PluginFactory, getPluginCount, 0);  CLAPABI_AT (PluginFactory, getPluginDescriptor, 8);
CLAPABI_AT (PluginFactory, createPlugin, 16);

// 16 bytes for the padded Version plus nine pointers, hostData through requestCallback: 88.
CLAPABI_LAYOUT (Host, 88);
CLAPABI_AT (Host, clapVersion, 0);     CLAPABI_AT (Host, hostData, 16);     CLAPABI_AT (Host, name, 24);
CLAPABI_AT (Host, vendor, 32);         CLAPABI_AT (Host, url, 40);          CLAPABI_AT (Host, version, 48);
CLAPABI_AT (Host, getExtension, 56);   CLAPABI_AT (Host, requestRestart, 64);
CLAPABI_AT (Host, requestProcess, 72); CLAPABI_AT (Host, requestCallback, 80);

CLAPABI_LAYOUT (EventHeader, 16);
CLAPABI_AT (EventHeader, size, 0);  CLAPABI_AT (EventHeader, time, 4);  CLAPABI_AT (EventHeader, spaceId, 8);
CLAPABI_AT (EventHeader, type, 10); CLAPABI_AT (EventHeader, flags, 12);

CLAPABI_LAYOUT (EventNote, 40);
CLAPABI_AT (EventNote, header, 0);   CLAPABI_AT (EventNote, noteId, 16);  CLAPABI_AT (EventNote, portIndex, 20);
CLAPABI_AT (EventNote, channel, 22); CLAPABI_AT (EventNote, key, 24);     CLAPABI_AT (EventNote, velocity, 32);

CLAPABI_LAYOUT (EventParamValue, 56);
CLAPABI_AT (EventParamValue, header, 0);     CLAPABI_AT (EventParamValue, paramId, 16);
CLAPABI_AT (EventParamValue, cookie, 24);    CLAPABI_AT (EventParamValue, noteId, 32);
CLAPABI_AT (EventParamValue, portIndex, 36); CLAPABI_AT (EventParamValue, channel, 38);
CLAPABI_AT (EventParamValue, key, 40);       CLAPABI_AT (EventParamValue, value, 48);

CLAPABI_LAYOUT (EventParamGesture, 20);
CLAPABI_AT (EventParamGesture, header, 0);  CLAPABI_AT (EventParamGesture, paramId, 16);

CLAPABI_LAYOUT (EventMidi, 24);
CLAPABI_AT (EventMidi, header, 0);  CLAPABI_AT (EventMidi, portIndex, 16);  CLAPABI_AT (EventMidi, data, 18);

CLAPABI_LAYOUT (InputEvents, 24);
CLAPABI_AT (InputEvents, ctx, 0);  CLAPABI_AT (InputEvents, size, 8);  CLAPABI_AT (InputEvents, get, 16);
CLAPABI_LAYOUT (OutputEvents, 16);
CLAPABI_AT (OutputEvents, ctx, 0);  CLAPABI_AT (OutputEvents, tryPush, 8);

CLAPABI_LAYOUT (AudioBuffer, 32);
CLAPABI_AT (AudioBuffer, data32, 0);        CLAPABI_AT (AudioBuffer, data64, 8);
CLAPABI_AT (AudioBuffer, channelCount, 16); CLAPABI_AT (AudioBuffer, latency, 20);
CLAPABI_AT (AudioBuffer, constantMask, 24);

// framesCount is followed by 4 padding bytes. The two 32-bit counts share the 8-byte slot at 40
// and 44, so the struct has no tail padding: 64.
CLAPABI_LAYOUT (Process, 64);
CLAPABI_AT (Process, steadyTime, 0);         CLAPABI_AT (Process, framesCount, 8);
CLAPABI_AT (Process, transport, 16);         CLAPABI_AT (Process, audioInputs, 24);
CLAPABI_AT (Process, audioOutputs, 32);      CLAPABI_AT (Process, audioInputsCount, 40);
CLAPABI_AT (Process, audioOutputsCount, 44); CLAPABI_AT (Process, inEvents, 48);
CLAPABI_AT (Process, outEvents, 56);

// Two data pointers plus ten function pointers: 12 × 8 = 96.
CLAPABI_LAYOUT (Plugin, 96);
CLAPABI_AT (Plugin, desc, 0);             CLAPABI_AT (Plugin, pluginData, 8);      CLAPABI_AT (Plugin, init, 16);
CLAPABI_AT (Plugin, destroy, 24);         CLAPABI_AT (Plugin, activate, 32);       CLAPABI_AT (Plugin, deactivate, 40);
CLAPABI_AT (Plugin, startProcessing, 48); CLAPABI_AT (Plugin, stopProcessing, 56); CLAPABI_AT (Plugin, reset, 64);
CLAPABI_AT (Plugin, process, 72);         CLAPABI_AT (Plugin, getExtension, 80);   CLAPABI_AT (Plugin, onMainThread, 88);

// inPlacePair ends at 284 and is padded to 288, a multiple of the pointer alignment.
CLAPABI_LAYOUT (AudioPortInfo, 288);
CLAPABI_AT (AudioPortInfo, id, 0);             CLAPABI_AT (AudioPortInfo, name, 4);
CLAPABI_AT (AudioPortInfo, flags, 260);        CLAPABI_AT (AudioPortInfo, channelCount, 264);
CLAPABI_AT (AudioPortInfo, portType, 272);     CLAPABI_AT (AudioPortInfo, inPlacePair, 280);
CLAPABI_LAYOUT (PluginAudioPorts, 16);
CLAPABI_AT (PluginAudioPorts, count, 0);  CLAPABI_AT (PluginAudioPorts, get, 8);

// The last pointer ends at 304, so no tail padding is added.
CLAPABI_LAYOUT (AudioPortsConfig, 304);
CLAPABI_AT (AudioPortsConfig, id, 0);                       CLAPABI_AT (AudioPortsConfig, name, 4);
CLAPABI_AT (AudioPortsConfig, inputPortCount, 260);         CLAPABI_AT (AudioPortsConfig, outputPortCount, 264);
CLAPABI_AT (AudioPortsConfig, hasMainInput, 268);           CLAPABI_AT (AudioPortsConfig, mainInputChannelCount, 272);
CLAPABI_AT (AudioPortsConfig, mainInputPortType, 280);      CLAPABI_AT (AudioPortsConfig, hasMainOutput, 288);
CLAPABI_AT (AudioPortsConfig, mainOutputChannelCount, 292); CLAPABI_AT (AudioPortsConfig, mainOutputPortType, 296);
CLAPABI_LAYOUT (PluginAudioPortsConfig, 24);
CLAPABI_AT (PluginAudioPortsConfig, count, 0);  CLAPABI_AT (PluginAudioPortsConfig, get, 8);
CLAPABI_AT (PluginAudioPortsConfig, select, 16);

CLAPABI_LAYOUT (NotePortInfo, 268);
CLAPABI_AT (NotePortInfo, id, 0);                CLAPABI_AT (NotePortInfo, supportedDialects, 4);
CLAPABI_AT (NotePortInfo, preferredDialect, 8);  CLAPABI_AT (NotePortInfo, name, 12);
CLAPABI_LAYOUT (PluginNotePorts, 16);
CLAPABI_AT (PluginNotePorts, count, 0);  CLAPABI_AT (PluginNotePorts, get, 8);

// Three doubles follow module's end at 1296, giving 1296 + 24 = 1320.
CLAPABI_LAYOUT (ParamInfo, 1320);
CLAPABI_AT (ParamInfo, id, 0);           CLAPABI_AT (ParamInfo, flags, 4);        CLAPABI_AT (ParamInfo, cookie, 8);
CLAPABI_AT (ParamInfo, name, 16);        CLAPABI_AT (ParamInfo, module, 272);     CLAPABI_AT (ParamInfo, minValue, 1296);
CLAPABI_AT (ParamInfo, maxValue, 1304);  CLAPABI_AT (ParamInfo, defaultValue, 1312);
CLAPABI_LAYOUT (PluginParams, 48);
CLAPABI_AT (PluginParams, count, 0);        CLAPABI_AT (PluginParams, getInfo, 8);
CLAPABI_AT (PluginParams, getValue, 16);    CLAPABI_AT (PluginParams, valueToText, 24);
CLAPABI_AT (PluginParams, textToValue, 32); CLAPABI_AT (PluginParams, flush, 40);
CLAPABI_LAYOUT (HostParams, 24);
CLAPABI_AT (HostParams, rescan, 0);  CLAPABI_AT (HostParams, clear, 8);  CLAPABI_AT (HostParams, requestFlush, 16);

CLAPABI_LAYOUT (InputStream, 16);
CLAPABI_AT (InputStream, ctx, 0);  CLAPABI_AT (InputStream, read, 8);
CLAPABI_LAYOUT (OutputStream, 16);
CLAPABI_AT (OutputStream, ctx, 0);  CLAPABI_AT (OutputStream, write, 8);
CLAPABI_LAYOUT (PluginState, 16);
CLAPABI_AT (PluginState, save, 0);  CLAPABI_AT (PluginState, load, 8);
CLAPABI_LAYOUT (HostState, 8);
CLAPABI_AT (HostState, markDirty, 0);

CLAPABI_LAYOUT (PluginLatency, 8);  CLAPABI_AT (PluginLatency, get, 0);
CLAPABI_LAYOUT (HostLatency, 8);    CLAPABI_AT (HostLatency, changed, 0);
CLAPABI_LAYOUT (PluginTail, 8);     CLAPABI_AT (PluginTail, get, 0);
CLAPABI_LAYOUT (HostTail, 8);       CLAPABI_AT (HostTail, changed, 0);

CLAPABI_LAYOUT (Window, 16);
CLAPABI_AT (Window, api, 0);    CLAPABI_AT (Window, cocoa, 8);  CLAPABI_AT (Window, x11, 8);
CLAPABI_AT (Window, win32, 8);  CLAPABI_AT (Window, ptr, 8);

CLAPABI_LAYOUT (GuiResizeHints, 12);
CLAPABI_AT (GuiResizeHints, canResizeHorizontally, 0);  CLAPABI_AT (GuiResizeHints, canResizeVertically, 1);
CLAPABI_AT (GuiResizeHints, preserveAspectRatio, 2);    CLAPABI_AT (GuiResizeHints, aspectRatioWidth, 4);
CLAPABI_AT (GuiResizeHints, aspectRatioHeight, 8);

// Fifteen function pointers: 15 × 8 = 120.
CLAPABI_LAYOUT (PluginGui, 120);
CLAPABI_AT (PluginGui, isApiSupported, 0);  CLAPABI_AT (PluginGui, getPreferredApi, 8);
CLAPABI_AT (PluginGui, create, 16);         CLAPABI_AT (PluginGui, destroy, 24);
CLAPABI_AT (PluginGui, setScale, 32);       CLAPABI_AT (PluginGui, getSize, 40);
CLAPABI_AT (PluginGui, canResize, 48);      CLAPABI_AT (PluginGui, getResizeHints, 56);
CLAPABI_AT (PluginGui, adjustSize, 64);     CLAPABI_AT (PluginGui, setSize, 72);
CLAPABI_AT (PluginGui, setParent, 80);      CLAPABI_AT (PluginGui, setTransient, 88);
CLAPABI_AT (PluginGui, suggestTitle, 96);   CLAPABI_AT (PluginGui, show, 104);
CLAPABI_AT (PluginGui, hide, 112);
CLAPABI_LAYOUT (HostGui, 40);
CLAPABI_AT (HostGui, resizeHintsChanged, 0);  CLAPABI_AT (HostGui, requestResize, 8);
CLAPABI_AT (HostGui, requestShow, 16);        CLAPABI_AT (HostGui, requestHide, 24);
CLAPABI_AT (HostGui, closed, 32);

CLAPABI_LAYOUT (PluginTimerSupport, 8);   CLAPABI_AT (PluginTimerSupport, onTimer, 0);
CLAPABI_LAYOUT (HostTimerSupport, 16);
CLAPABI_AT (HostTimerSupport, registerTimer, 0);  CLAPABI_AT (HostTimerSupport, unregisterTimer, 8);
CLAPABI_LAYOUT (PluginPosixFdSupport, 8); CLAPABI_AT (PluginPosixFdSupport, onFd, 0);
CLAPABI_LAYOUT (HostPosixFdSupport, 24);
CLAPABI_AT (HostPosixFdSupport, registerFd, 0);  CLAPABI_AT (HostPosixFdSupport, modifyFd, 8);
CLAPABI_AT (HostPosixFdSupport, unregisterFd, 16);

#undef CLAPABI_LAYOUT
#undef CLAPABI_AT

} // namespace clapabi
