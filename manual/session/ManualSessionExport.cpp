// The exports of the edited take as a WAV file and of its notes as a MIDI file.
#include "manual/session/ManualSession.h"

#include "manual/render/RenderedWavWriter.h"
#include "manual/session/MidiExport.h"

namespace quillo::manual
{
juce::String ManualSession::renderForExport (std::shared_ptr<const RenderSnapshot> snapshot, const juce::File& target,
                                             const quillo::dsp::CorrectionParams* liveParams)
{
    if (snapshot == nullptr)
        return "Wait for the latest edits to finish rendering before exporting";
    if (liveParams == nullptr || liveParams->amount <= 0.001f || snapshot->baseAudio == nullptr)
        return exportRenderedWav (*snapshot, target);

    // The whole take through a player of its own, so that the file sounds as the playback
    // with its live correction does.
    ManualPlayback player;
    player.prepare (snapshot->sampleRate);
    player.setSnapshot (snapshot);

    const auto& base = *snapshot->baseAudio;
    const int channels = std::min (2, base.getNumChannels());
    const int frames = base.getNumSamples();
    auto tile = std::make_shared<RenderTile>();
    tile->audio.setSize (base.getNumChannels(), frames);
    tile->audio.clear();

    PlaybackPlacement placement;
    placement.duration = frames / snapshot->sampleRate;
    for (int offset = 0; offset < frames; offset += 512)
    {
        float* out[2] = { tile->audio.getWritePointer (0, offset),
                          channels > 1 ? tile->audio.getWritePointer (1, offset) : nullptr };
        player.renderBlock (out, channels, std::min (512, frames - offset), offset, snapshot->sampleRate, placement,
                            true, liveParams, nullptr);
    }
    player.setSnapshot ({});
    player.releaseRetired();

    RenderSnapshot copy (*snapshot);
    copy.tiles = { std::move (tile) };
    return exportRenderedWav (copy, target);
}

juce::String ManualSession::exportMidi (const juce::File& target)
{
    if (document.notes.getNumChildren() == 0)
        return "There are no notes to export";

    return writeMidiFile (notesAsMidiFile (document.getNotes(), document.source.name), target);
}

juce::String ManualSession::writeMidiFile (const std::vector<uint8_t>& bytes, const juce::File& target)
{
    const juce::String cannotWrite = "Cannot write " + target.getFullPathName();

    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream out (temporary.getFile(), 16384);
        if (! out.openedOk() || ! out.write (bytes.data(), bytes.size()))
            return cannotWrite;
        // A flush that fails (a full disk) must never reach the target.
        out.flush();
        if (out.getStatus().failed())
            return cannotWrite;
    }
    if (temporary.getFile().getSize() != (juce::int64) bytes.size())
        return cannotWrite;
    if (! temporary.overwriteTargetFileWithTemporary())
        return "Cannot replace MIDI file";
    return {};
}
} // namespace quillo::manual
