// The test suite's gesture sequences, played many at a time: seeded sequences of gestures at
// random moments on live input, each judged for steps, non-finite samples and where it comes to
// rest (tests/support/GestureSequence.h). Prints every failure with what it takes to play it
// again, and a summary by gesture kind.
//
//     GestureSoak --sequences 10000 --seed 7321 --jobs 3
//     GestureSoak --seed 7321 --first 1234 --sequences 1      (plays one sequence again)
//     GestureSoak --seed 7321 --first 1234 --sequences 1 --dump /tmp/out
//         (also writes each failing sequence's output, two channels of 32-bit floats interleaved,
//          to /tmp/out/sequence-1234.f32)
//
// The jobs are processes of their own, each with its share of the sequences. Exits with 1 when
// any sequence failed.

#include "support/GestureSequence.h"

#include <juce_events/juce_events.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    using gesturesequence::Kind;

    struct Options
    {
        int sequences = 1000;
        int first = 0;
        std::uint64_t seed = 7321;
        int jobs = 1;
        std::string dumpFolder;   // empty = no output files
    };

    Options parse (int argc, char** argv)
    {
        Options options;

        for (int i = 1; i < argc; ++i)
        {
            const std::string argument = argv[i];
            const auto value = [&] { return i + 1 < argc ? std::string (argv[++i]) : std::string(); };

            if (argument == "--sequences")   options.sequences = std::stoi (value());
            else if (argument == "--first")  options.first = std::stoi (value());
            else if (argument == "--seed")   options.seed = std::stoull (value());
            else if (argument == "--jobs")   options.jobs = std::max (1, std::stoi (value()));
            else if (argument == "--dump")   options.dumpFolder = value();
            else
            {
                std::cerr << "usage: GestureSoak [--sequences N] [--seed S] [--first I] [--jobs J] [--dump FOLDER]\n";
                std::exit (2);
            }
        }

        return options;
    }

    // Two channels of 32-bit floats, interleaved, for a look at a failure with other tools.
    void dump (const juce::AudioBuffer<float>& output, const std::string& path)
    {
        std::ofstream file (path, std::ios::binary);

        for (int i = 0; i < output.getNumSamples(); ++i)
            for (int channel = 0; channel < output.getNumChannels(); ++channel)
            {
                const auto sample = output.getSample (channel, i);
                file.write (reinterpret_cast<const char*> (&sample), sizeof (sample));
            }
    }

    // What one job found, written line by line into its file: per judged burst its kinds and
    // whether it stepped, per sequence whether it failed, and the failures' reports.
    //   B <failed 0/1> <kind> <kind> ...
    //   S <index> <passed 0/1> <non-finite 0/1> <settled 0/1>
    //   R <report line>
    void runJob (const Options& options, int job, const std::string& path)
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        std::ofstream out (path);

        for (int index = options.first + job; index < options.first + options.sequences; index += options.jobs)
        {
            const auto sequence = gesturesequence::generate (options.seed, index);
            juce::AudioBuffer<float> output;
            const auto result = gesturesequence::play (sequence, options.dumpFolder.empty() ? nullptr : &output);

            if (! result.passed() && ! options.dumpFolder.empty())
                dump (output, options.dumpFolder + "/sequence-" + std::to_string (index) + ".f32");

            for (int b = 0; b < (int) sequence.bursts.size(); ++b)
            {
                if (! result.judged[(size_t) b])
                    continue;

                const auto stepped = std::any_of (result.steps.begin(), result.steps.end(),
                                                  [b] (const auto& step) { return step.burst == b; });
                out << "B " << (stepped ? 1 : 0);

                for (auto kind : gesturesequence::kindsOf (sequence.bursts[(size_t) b]))
                    out << " " << (int) kind;

                out << "\n";
            }

            out << "S " << index << " " << result.passed() << " " << result.nonFinite << " " << result.settled << "\n";

            if (! result.passed())
            {
                std::istringstream lines (gesturesequence::report (sequence, result));

                for (std::string line; std::getline (lines, line);)
                    out << "R " << line << "\n";
            }

            if (job == 0 && (index - options.first) % (100 * options.jobs) == 0 && index > options.first)
                std::cerr << "  ... " << index - options.first << " of " << options.sequences << "\n";
        }
    }

    struct Tally { int judged = 0, stepped = 0; };
}

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    const auto folder = juce::File::createTempFile ("gesture-soak");
    folder.createDirectory();

    // Presets and other user files of the processors land in a scratch home.
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DOCUMENTS_DIR");

    std::vector<pid_t> children;

    for (int job = 0; job < options.jobs; ++job)
    {
        const auto path = folder.getChildFile ("job" + juce::String (job)).getFullPathName().toStdString();
        const auto child = fork();

        if (child == 0)
        {
            runJob (options, job, path);
            std::_Exit (0);
        }

        children.push_back (child);
    }

    auto crashed = false;

    for (auto child : children)
    {
        int status = 0;
        waitpid (child, &status, 0);
        crashed = crashed || ! WIFEXITED (status) || WEXITSTATUS (status) != 0;
    }

    int sequences = 0, failed = 0, nonFinite = 0, unsettled = 0;
    std::map<Kind, Tally> byKind;
    std::map<std::vector<int>, Tally> byBurst;
    std::vector<std::string> reports;

    for (int job = 0; job < options.jobs; ++job)
    {
        std::ifstream in (folder.getChildFile ("job" + juce::String (job)).getFullPathName().toStdString());

        for (std::string line; std::getline (in, line);)
        {
            std::istringstream fields (line.substr (std::min<size_t> (2, line.size())));

            if (line.rfind ("B ", 0) == 0)
            {
                int stepped = 0, kind = 0;
                std::vector<int> kinds;
                fields >> stepped;

                while (fields >> kind)
                    kinds.push_back (kind);

                for (auto k : kinds)
                {
                    ++byKind[(Kind) k].judged;
                    byKind[(Kind) k].stepped += stepped;
                }

                ++byBurst[kinds].judged;
                byBurst[kinds].stepped += stepped;
            }
            else if (line.rfind ("S ", 0) == 0)
            {
                int index = 0, passed = 0, bad = 0, settled = 0;
                fields >> index >> passed >> bad >> settled;
                ++sequences;
                failed += passed ? 0 : 1;
                nonFinite += bad;
                unsettled += settled ? 0 : 1;
            }
            else if (line.rfind ("R ", 0) == 0)
            {
                reports.push_back (line.substr (2));
            }
        }
    }

    folder.deleteRecursively();

    for (const auto& report : reports)
        std::cout << report << "\n";

    std::cout << "\nseed " << options.seed << ", sequences " << options.first << " to "
              << options.first + options.sequences - 1 << ": " << sequences << " played, " << failed << " failed ("
              << nonFinite << " with non-finite output, " << unsettled << " not at rest where they would have been)"
              << (crashed ? "; a job did not finish" : "") << "\n\n";

    std::cout << "bursts that stepped, by the gesture kinds they hold (bursts with a mode switch or a capture's\n"
                 "start are not judged):\n";

    for (const auto& [kind, tally] : byKind)
        std::printf ("  %-30s %6d of %6d\n", gesturesequence::name (kind), tally.stepped, tally.judged);

    std::vector<std::pair<std::vector<int>, Tally>> burstsThatStepped;

    for (const auto& entry : byBurst)
        if (entry.second.stepped > 0)
            burstsThatStepped.push_back (entry);

    std::sort (burstsThatStepped.begin(), burstsThatStepped.end(),
               [] (const auto& a, const auto& b) { return a.second.stepped > b.second.stepped; });

    std::cout << "\nbursts that stepped, by the set of kinds they hold:\n";

    for (const auto& [kinds, tally] : burstsThatStepped)
    {
        std::string names;

        for (auto k : kinds)
            names += (names.empty() ? "" : ", ") + std::string (gesturesequence::name ((Kind) k));

        std::printf ("  %6d of %6d  %s\n", tally.stepped, tally.judged, names.c_str());
    }

    return failed > 0 || crashed || sequences < options.sequences ? 1 : 0;
}
