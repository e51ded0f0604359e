#include "manual/render/RenderedWavWriter.h"

#include "manual/render/RenderSnapshot.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace quillo::manual
{
namespace
{
constexpr int bitsPerSample = 24;
constexpr int streamBufferBytes = 16384;

juce::String cannotWrite (const juce::File& target) { return "Cannot write " + target.getFullPathName(); }
juce::String cannotReplace (const juce::File& target) { return "Cannot replace " + target.getFullPathName(); }

// A NaN or infinity would turn into an arbitrary integer sample in the file; silence is the
// only safe stand-in. Everything else is clipped to full scale by the writer.
bool hasNonFiniteSamples (const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const float* x = audio.getReadPointer (c);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (x[i]))
                return true;
    }
    return false;
}

void silenceNonFiniteSamples (juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        float* x = audio.getWritePointer (c);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
    }
}

juce::String writeFlattened (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target)
{
    if (audio.getNumChannels() <= 0 || audio.getNumSamples() <= 0)
        return "Nothing to export";
    // A file without a rate is no take at all: refuse it rather than write a header players reject.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return cannotWrite (target);

    // The temporary file is deleted when this goes out of scope, unless it was moved over the target.
    juce::TemporaryFile temporary (target);

    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile(), streamBufferBytes);
    if (! stream->openedOk())
        return cannotWrite (target);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) audio.getNumChannels(),
                                                                          bitsPerSample, {}, 0));
    if (writer == nullptr)
        return cannotWrite (target); // the stream is still ours and closes with `stream`
    stream.release();                // the writer owns it now

    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        return cannotWrite (target);

    writer.reset(); // writes the header, flushes and closes the temporary file

    // The writer cannot report a flush that failed on close (a full disk): a file shorter than
    // its samples is such a failure, and must not replace the target.
    const auto sampleBytes = (juce::int64) audio.getNumSamples() * audio.getNumChannels() * (bitsPerSample / 8);
    if (temporary.getFile().getSize() < sampleBytes)
        return cannotWrite (target);

    // A folder of the target's name is not ours to replace by a file.
    if (target.isDirectory() || ! temporary.overwriteTargetFileWithTemporary())
        return cannotReplace (target);
    return {};
}
} // namespace

juce::String writeRenderedWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target)
{
    if (! hasNonFiniteSamples (audio))
        return writeFlattened (audio, sampleRate, target);
    juce::AudioBuffer<float> clean (audio);
    silenceNonFiniteSamples (clean);
    return writeFlattened (clean, sampleRate, target);
}

juce::String exportRenderedWav (const RenderSnapshot& snapshot, const juce::File& target)
{
    if (snapshot.baseAudio == nullptr || snapshot.baseAudio->getNumSamples() <= 0
        || snapshot.baseAudio->getNumChannels() <= 0)
        return "Nothing to export";

    const auto& base = *snapshot.baseAudio;
    juce::AudioBuffer<float> flat (base.getNumChannels(), base.getNumSamples());
    snapshot.render (flat.getArrayOfWritePointers(), flat.getNumChannels(), 0, 0, flat.getNumSamples(), true);
    silenceNonFiniteSamples (flat);
    return writeFlattened (flat, snapshot.sampleRate, target);
}
} // namespace quillo::manual
