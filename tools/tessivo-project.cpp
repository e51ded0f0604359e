// tessivo-project TAKE.wav OUT.state [--semitones=N] [--auto] [parameterId=value ...]
//
// Makes the plug-in's state as a user makes a Manual-mode project: the take imported, every
// note moved by N semitones (0 by default), the render done and the take embedded in the state.
// The Manual tab is left on, with live refinement off so that what plays is the render itself;
// --auto leaves the tab off (Auto mode, the take kept). Parameters are set last, as
// tessivo-render takes them. The state is what the host saves in its project, so it can be put
// into a host's project or handed to tessivo-render --state.

#include "core/QuilloAudioProcessor.h"
#include "tools/OfflineRender.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <iostream>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << message << std::endl;
    return 1;
}

int usage()
{
    std::cerr << "Usage: tessivo-project TAKE.wav OUT.state [--semitones=N] [--auto] [parameterId=value ...]\n";
    return 2;
}

bool runUntil (const std::function<bool()>& done, double limitSeconds)
{
    for (int i = 0; i < (int) (limitSeconds * 100.0); ++i)
    {
        if (done())
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return done();
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray settings;
    juce::String takePath, outPath;
    double semitones = 0.0;
    bool autoMode = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::String::fromUTF8 (argv[i]);
        if (arg == "--help" || arg == "-h")
            return usage();
        if (arg.startsWith ("--semitones="))
        {
            const auto value = arg.fromFirstOccurrenceOf ("=", false, false).trim();
            semitones = value.getDoubleValue();
            if (! value.containsOnly ("0123456789+-.") || ! std::isfinite (semitones) || std::abs (semitones) > 48.0)
                return fail ("The move must be a number of semitones from -48 to 48.");
        }
        else if (arg == "--auto")
            autoMode = true;
        else if (arg.startsWith ("--"))
            return fail ("Unknown option " + arg + ".");
        else if (takePath.isEmpty())
            takePath = arg;
        else if (outPath.isEmpty())
            outPath = arg;
        else
            settings.add (arg);
    }
    if (takePath.isEmpty() || outPath.isEmpty())
        return usage();

    const auto takeFile = juce::File::getCurrentWorkingDirectory().getChildFile (takePath);
    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (outPath);
    if (takeFile == outFile)
        return fail ("The state file must not be the take.");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    double rate = 0.0;
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (takeFile));
        if (reader == nullptr)
            return fail ("Could not read " + takeFile.getFullPathName() + " as audio.");
        rate = reader->sampleRate;
    }

    QuilloAudioProcessor processor;
    quillo::tools::RollingPlayHead head;
    auto& session = processor.session;
    session.active.store (true);
    session.liveAutoCorrection = false;
    const bool prepared = quillo::tools::prepareProcessor (processor, head, 2, rate, 512, false);
    if (! prepared || rate < 8000.0 || rate > 384000.0)
        return fail ("The take's sample rate is outside 8,000 to 384,000 Hz.");

    session.importFile (takeFile);
    if (! runUntil ([&] { return session.readySnapshot() != nullptr; }, 120.0))
        return fail ("The take could not be prepared: " + session.statusText());

    std::vector<int64_t> ids;
    for (const auto& note : session.document.getNotes())
        ids.push_back (note.id);
    if (semitones != 0.0)
    {
        if (ids.empty() || ! session.document.movePitch (ids, semitones))
            return fail ("The take has no notes to move.");
        session.markEdited();
        if (! runUntil ([&] { return session.readySnapshot() != nullptr; }, 120.0))
            return fail ("The edited take could not be rendered: " + session.statusText());
    }
    if (! runUntil ([&] { return session.embeddedAudio().data != nullptr; }, 30.0))
        return fail ("The take could not be read into the project.");

    session.active.store (! autoMode);
    for (const auto& s : settings)
    {
        const auto result = quillo::tools::setParameterAssignment (processor, s);
        if (result.failed())
            return fail (result.getErrorMessage());
    }

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    processor.releaseResources();
    if (! outFile.replaceWithData (state.getData(), state.getSize()))
        return fail ("Could not write " + outFile.getFullPathName() + ".");
    std::cout << "Wrote the state of " << takeFile.getFileName() << " (" << ids.size() << " notes moved by "
              << semitones << " semitones, " << (autoMode ? "Auto" : "Manual") << " mode) to " << outFile.getFileName()
              << "." << std::endl;
    return 0;
}
