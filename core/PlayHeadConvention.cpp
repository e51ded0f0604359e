#include "core/PlayHeadConvention.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillo
{
PlayHeadConvention playHeadConventionOf (const juce::String& hostPath, bool recognisedAsArdour)
{
    if (recognisedAsArdour)
        return PlayHeadConvention::outputPlace;
    // The program's own name, from a path of either kind of separator: JUCE recognises Ardour
    // only on Linux, and Ardour runs on Windows too.
    const auto name = hostPath.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    const bool ardour = name.containsIgnoreCase ("ardour") || name.startsWithIgnoreCase ("luasession");
    return ardour ? PlayHeadConvention::outputPlace : PlayHeadConvention::inputPlace;
}

PlayHeadConvention hostPlayHeadConvention()
{
    // The host does not change while the process lives; finding it reads the file system.
    static const PlayHeadConvention convention =
        playHeadConventionOf (juce::PluginHostType::getHostPath(), juce::PluginHostType().isArdour());
    return convention;
}
} // namespace quillo
