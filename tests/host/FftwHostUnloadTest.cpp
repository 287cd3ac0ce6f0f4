// A host that plans with FFTW itself, as many DAWs do: it loads a built plug-in binary with dlopen,
// goes through the plug-in's entry and exit, unloads it with dlclose, and then plans and runs an FFT
// of its own. Whatever the plug-in left in the process-wide FFTW must still work at that point.
//
// This program links FFTW the way a host does, and nothing of the plug-in: a test process that
// links the plug-in's code keeps every library it uses loaded, which hides what an unload leaves.
// VELTRAMOR_TEST_CLAP and VELTRAMOR_TEST_VST3 name other binaries to load (an installed copy, say).

#include "ClapAbi.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    constexpr int loadCycles = 3;

    std::string binaryPath (const char* variable, const char* built)
    {
        if (const char* path = std::getenv (variable))
            return path;

        return built;
    }

    /** Plans, runs and destroys a real transform through FFTW; true when a cosine on one bin comes
        out there and nowhere else. */
    bool hostPlansAnFft()
    {
        constexpr int size = 1024;
        constexpr int bin = 37;
        auto* samples = static_cast<float*> (fftwf_malloc (sizeof (float) * size));
        auto* bins = static_cast<fftwf_complex*> (fftwf_malloc (sizeof (fftwf_complex) * (size / 2 + 1)));
        auto plan = fftwf_plan_dft_r2c_1d (size, samples, bins, FFTW_ESTIMATE);
        auto correct = plan != nullptr;

        if (correct)
        {
            for (int n = 0; n < size; ++n)
                samples[n] = (float) std::cos (2.0 * M_PI * bin * n / size);

            fftwf_execute (plan);

            for (int k = 0; k <= size / 2; ++k)
            {
                const auto expected = k == bin ? 0.5 * size : 0.0;
                correct = correct && std::abs (std::hypot ((double) bins[k][0], (double) bins[k][1]) - expected) < 1.0e-2;
            }

            fftwf_destroy_plan (plan);
        }

        fftwf_free (bins);
        fftwf_free (samples);
        return correct;
    }

    /** What a CLAP host does with a library it scans: entry, factory, the plug-in's descriptor, exit. */
    bool visitClap (void* library, const std::string& path)
    {
        const auto* entry = static_cast<const clapabi::PluginEntry*> (dlsym (library, "clap_entry"));

        if (entry == nullptr || ! entry->init (path.c_str()))
            return false;

        const auto* factory = static_cast<const clapabi::PluginFactory*> (entry->getFactory ("clap.plugin-factory"));
        const auto described = factory != nullptr && factory->getPluginCount (factory) == 1
                               && factory->getPluginDescriptor (factory, 0) != nullptr;
        entry->deinit();
        return described;
    }

    /** Gives a VST3 interface back: release() is the third entry of every VST3 interface's
        virtual table (after queryInterface and addRef). Called through the table itself, as the
        compiler would otherwise see a class of ours with no implementation. */
    void releaseVst3Interface (void* object)
    {
        using Release = std::uint32_t (*) (void*);
        auto* const* table = *static_cast<void* const* const*> (object);
        reinterpret_cast<Release> (table[2]) (object);
    }

    /** What a VST3 host does on Linux: ModuleEntry, the factory taken and given back, ModuleExit. */
    bool visitVst3 (void* library, const std::string&)
    {
        using Entry = bool (*) (void*);
        using Exit = bool (*)();
        using Factory = void* (*)();
        auto moduleEntry = reinterpret_cast<Entry> (dlsym (library, "ModuleEntry"));
        auto moduleExit = reinterpret_cast<Exit> (dlsym (library, "ModuleExit"));
        auto getFactory = reinterpret_cast<Factory> (dlsym (library, "GetPluginFactory"));

        if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr || ! moduleEntry (library))
            return false;

        auto* factory = getFactory();

        if (factory != nullptr)
            releaseVst3Interface (factory);

        return moduleExit() && factory != nullptr;
    }

    /** Loads, visits and unloads the binary loadCycles times, planning an FFT after each unload.
        Exits 0 when all went well; a fault left behind crashes it. */
    [[noreturn]] void loadUnloadAndPlan (const std::string& path, bool (*visit) (void*, const std::string&))
    {
        if (! hostPlansAnFft())
            std::exit (2);

        for (int cycle = 0; cycle < loadCycles; ++cycle)
        {
            auto* library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

            if (library == nullptr)
            {
                std::fprintf (stderr, "dlopen: %s\n", dlerror());
                std::exit (3);
            }

            const auto visited = visit (library, path);

            if (dlclose (library) != 0 || ! visited)
                std::exit (4);

            if (! hostPlansAnFft())
                std::exit (5);
        }

        std::exit (0);
    }
}

TEST (FftwHostUnload, hostPlansAfterUnloadingTheClapPlugin)
{
    const auto path = binaryPath ("VELTRAMOR_TEST_CLAP", VELTRAMOR_CLAP_FILE);
    EXPECT_EXIT (loadUnloadAndPlan (path, visitClap), testing::ExitedWithCode (0), "");
}

TEST (FftwHostUnload, hostPlansAfterUnloadingTheVst3Plugin)
{
    const auto path = binaryPath ("VELTRAMOR_TEST_VST3", VELTRAMOR_VST3_BINARY);
    EXPECT_EXIT (loadUnloadAndPlan (path, visitVst3), testing::ExitedWithCode (0), "");
}

TEST (FftwHostUnload, theClapPluginReallyLeavesTheProcess)
{
    // Otherwise the tests above would never see what an unload leaves behind.
    const auto path = binaryPath ("VELTRAMOR_TEST_CLAP", VELTRAMOR_CLAP_FILE);
    auto* library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    ASSERT_EQ (dlclose (library), 0);
    EXPECT_EQ (dlopen (path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}
