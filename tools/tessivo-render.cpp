// tessivo-render IN.wav OUT.wav [parameterId=value ...] [--block=N] [--realtime] [--raw] [--state=FILE]
//
// Runs a WAV file through the processor as a host does (bus layout, prepareToPlay, blocks,
// a rolling play head) and writes the result as a 32-bit float WAV at the input's rate.
// By default the host's latency compensation is applied (the output lines up with the
// input); --raw keeps the latency. --realtime renders as a real-time host would
// (otherwise the processor is told that it renders offline, and waits for a Manual take).
// --state restores a saved plug-in state first (a host project's, or tessivo-project's);
// parameters given as well are set after it.

#include "core/QuilloAudioProcessor.h"
#include "tools/OfflineRender.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
// The message goes to stderr and the result is 1, so main can report and leave in one return
// statement. A usage error gives 2 instead, which lets a script tell the two apart.
int fail (const juce::String& message)
{
    std::cerr << message << std::endl;
    return 1;
}

// Also serves --help, so asking for help ends with exit code 2 as well.
int usage()
{
    std::cerr << "Usage: tessivo-render IN.wav OUT.wav [parameterId=value ...] [--block=N] [--realtime] [--raw] [--state=FILE]\n"
                 "Values are in the parameter's own units (dB, %, ms, choice index, 0 or 1) or one of its value texts,\n"
                 "for example: tessivo-render in.wav out.wav key=4 scale=Major retuneSpeed=200\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    // Declared first so that it is destroyed last: the processor, reader and writer below all go
    // while JUCE's message manager still exists.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray settings;
    juce::String inPath, outPath, statePath;
    quillo::tools::RenderSettings render;
    // Options may stand anywhere, but the first two other arguments are taken as the input and
    // output paths whatever they look like. An assignment placed before OUT.wav would therefore
    // become the output path. Later ones are kept as text, because no processor exists yet to
    // check them.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::String::fromUTF8 (argv[i]);
        if (arg == "--help" || arg == "-h")
            return usage();
        if (arg.startsWith ("--block="))
        {
            // Text without a leading number reads as 0, so "--block=abc" is refused by the range
            // check too.
            const int block = arg.fromFirstOccurrenceOf ("=", false, false).getIntValue();
            if (block < 1 || block > 65536)
                return fail ("The block size must be from 1 to 65536 samples.");
            render.blockSize = block;
        }
        else if (arg == "--realtime")
            render.offline = false;
        else if (arg == "--raw")
            render.compensateLatency = false;
        else if (arg.startsWith ("--state="))
            statePath = arg.fromFirstOccurrenceOf ("=", false, false);
        else if (arg.startsWith ("--"))
            return fail ("Unknown option " + arg + ".");
        else if (inPath.isEmpty())
            inPath = arg;
        else if (outPath.isEmpty())
            outPath = arg;
        else
            settings.add (arg);
    }
    if (inPath.isEmpty() || outPath.isEmpty())
        return usage();

    // Relative paths are resolved against the working directory, while an absolute path is used as
    // it stands. The two are compared because the output file is deleted before it is written.
    const auto inFile = juce::File::getCurrentWorkingDirectory().getChildFile (inPath);
    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (outPath);
    if (inFile == outFile)
        return fail ("The output file must not be the input file.");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inFile));
    if (reader == nullptr)
        return fail ("Could not read " + inFile.getFullPathName() + " as audio.");
    if (reader->lengthInSamples <= 0 || reader->numChannels < 1)
        return fail ("The file " + inFile.getFileName() + " holds no audio.");
    // This must come before the length check, which divides by the rate.
    if (reader->sampleRate < 8000.0 || reader->sampleRate > 384000.0)
        return fail ("The file's sample rate is outside 8,000 to 384,000 Hz.");
    // The limit also keeps the sample count within an int: 30 minutes at 384,000 Hz is 691,200,000
    // samples, below the limit of 2,147,483,647, so the cast of the length below loses nothing.
    const double maxSeconds = 30.0 * 60.0;
    if ((double) reader->lengthInSamples / reader->sampleRate > maxSeconds)
        return fail ("The file is longer than 30 minutes.");

    // A file with more than two channels is rendered from its first two, and a mono file stays
    // mono.
    const int channels = reader->numChannels >= 2 ? 2 : 1;
    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> input (channels, length);
    if (! reader->read (&input, 0, length, 0, true, channels > 1))
        return fail ("Could not read the audio of " + inFile.getFileName() + ".");
    // Copied now because the reader, and with it the input file, is closed on the next line.
    render.sampleRate = reader->sampleRate;
    reader.reset();

    QuilloAudioProcessor processor;
    if (statePath.isNotEmpty())
    {
        juce::MemoryBlock state;
        const auto stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (statePath);
        if (! stateFile.loadFileAsData (state) || state.isEmpty())
            return fail ("Could not read the state " + stateFile.getFullPathName() + ".");
        // The call returns nothing, so the outcome is read from stateNotice afterwards; an empty
        // text means that the restore went through.
        processor.setStateInformation (state.getData(), (int) state.getSize());
        const auto problem = processor.stateNotice.lastRestoreProblem();
        if (problem.isNotEmpty())
            return fail ("The state " + stateFile.getFileName() + " could not be restored: " + problem);
    }
    // Assignments are applied in command-line order, and the first that fails ends the run before
    // the output file is touched.
    for (const auto& s : settings)
    {
        const auto result = quillo::tools::setParameterAssignment (processor, s);
        if (result.failed())
            return fail (result.getErrorMessage());
    }

    int latency = 0;
    // Only the render call is timed, so reading the input and writing the output do not affect the
    // real-time factor.
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    const auto output = quillo::tools::render (processor, input, render, &latency);
    const double elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) * 0.001;
    // An empty buffer is how a refused bus layout shows here, since the input is known to hold at
    // least one sample.
    if (output.getNumSamples() == 0)
        return fail ("The processor refused a layout of " + juce::String (channels) + " channels.");

    // A JUCE file output stream opens an existing file at its end, so without the delete the new
    // WAV would be appended to the old one. Doing it only after the render leaves an earlier
    // output intact when anything above fails.
    outFile.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream (outFile.createOutputStream());
    if (stream == nullptr || stream->failedToOpen())
        return fail ("Could not write " + outFile.getFullPathName() + ".");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), render.sampleRate, (unsigned int) channels, 32, {}, 0));
    // When no writer can be made, the stream still belongs to the unique_ptr, which closes it on
    // return. Ownership may be given up only after this check, or both objects would delete the
    // stream.
    if (writer == nullptr)
        return fail ("Could not write a WAV file at this rate.");
    stream.release(); // the writer owns the stream now
    if (! writer->writeFromAudioSampleBuffer (output, 0, output.getNumSamples()))
        return fail ("Writing " + outFile.getFileName() + " failed.");
    // Destroying the writer completes the WAV header with the final length and closes the file, so
    // this comes before success is reported.
    writer.reset();

    // Taken from the input's length. For example, 60 s of audio rendered in 1.5 s gives a
    // real-time factor of 40.0; an elapsed time of zero prints 0.0 instead of dividing.
    const double audioSeconds = length / render.sampleRate;
    std::cout << "Rendered " << juce::String (audioSeconds, 2) << " s of " << channels << "-channel audio at "
              << render.sampleRate << " Hz in blocks of " << render.blockSize << "; latency " << latency
              << " samples" << (render.compensateLatency ? " (compensated)" : "") << "; real-time factor "
              << juce::String (elapsedSeconds > 0.0 ? audioSeconds / elapsedSeconds : 0.0, 1) << "." << std::endl;
    return 0;
}
