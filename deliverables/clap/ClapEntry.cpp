// The library's one exported symbol, clap_entry, and the factory that makes VELTRAMOR instances.

#include "ClapAbi.h"
#include "ClapPlugin.h"

#include <cstring>
#include <new>

namespace
{
    // Hosts store this id in their projects: it never changes.
    constexpr const char* pluginId = "com.tamskaudio.veltramor";

    const char* const features[] { "audio-effect", nullptr };

    const clapabi::PluginDescriptor descriptor {
        clapabi::version,
        pluginId,
        JucePlugin_Name,
        JucePlugin_Manufacturer,
        "", // url
        "", // manual url
        "", // support url
        JucePlugin_VersionString,
        "",
        features,
    };

    const clapabi::PluginFactory factory {
        [] (const clapabi::PluginFactory*) -> std::uint32_t { return 1; },
        [] (const clapabi::PluginFactory*, std::uint32_t index) -> const clapabi::PluginDescriptor*
        {
            return index == 0 ? &descriptor : nullptr;
        },
        [] (const clapabi::PluginFactory*, const clapabi::Host* host, const char* id) -> const clapabi::Plugin*
        {
            if (host == nullptr || id == nullptr || std::strcmp (id, pluginId) != 0 || host->clapVersion.major < 1)
                return nullptr;

            // The processor itself is made in init, on the host's main thread.
            auto* plugin = new (std::nothrow) ClapPlugin (*host, descriptor);
            return plugin != nullptr ? plugin->getClapPlugin() : nullptr;
        },
    };
}

extern "C" __attribute__ ((visibility ("default"))) const clapabi::PluginEntry clap_entry {
    clapabi::version,
    [] (const char*) { return true; },
    [] {},
    [] (const char* factoryId) -> const void*
    {
        return factoryId != nullptr && std::strcmp (factoryId, clapabi::pluginFactoryId) == 0 ? &factory : nullptr;
    },
};
