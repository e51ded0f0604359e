// The plug-in as the module tests load it: the shipped processor, with a gate on its take files
// that the environment can close. While the file named by TESSIVO_TEST_TAKE_GATE exists, every
// look-up, open and read of a take file waits, as on a disk that stopped answering; a host test
// cannot reach the module's own copy of the system otherwise. The shipped plug-in and the
// standalone program carry none of this.
#include "core/QuilloAudioProcessor.h"
#include "manual/analysis/TakeFile.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
juce::File& gateFile()
{
    static juce::File gate;
    return gate;
}

void waitWhileTheGateExists (const juce::File&)
{
    while (gateFile().exists())
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
}

void installTheGate()
{
    const char* path = std::getenv ("TESSIVO_TEST_TAKE_GATE");
    if (path == nullptr || ! juce::File::isAbsolutePath (path))
        return;
    gateFile() = juce::File (path);
    quillo::manual::setTakeFileAccessHookForTesting (&waitWhileTheGateExists);
}
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    static std::once_flag once;
    std::call_once (once, installTheGate);
    return new QuilloAudioProcessor();
}
