#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace quillo::host
{
// The FL Studio playhead bridge, shared by every processor in the process.
// Placeholder: the two virtual ports come with the bridge itself.
class FLStudioBridge
{
public:
    explicit FLStudioBridge (const juce::String& nameSuffix = {}) : suffix (nameSuffix) {}

private:
    juce::String suffix;
};
} // namespace quillo::host
