// What ships holds no plug-in hosting: only the tests that load the plug-in link JUCE's VST3
// host. The hosting classes leave their names in any binary they are linked into.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
bool holdsText (const juce::File& binary, const char* text)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (binary.loadFileAsData (bytes)) << binary.getFullPathName();
    const auto* data = static_cast<const char*> (bytes.getData());
    return std::search (data, data + bytes.getSize(), text, text + std::strlen (text)) != data + bytes.getSize();
}
} // namespace

TEST (Deliverables, neitherThePlugInNorTheStandaloneProgramHoldsVst3Hosting)
{
   #if JUCE_WINDOWS
    const juce::File plugin (pluginhost::loadablePath (pluginhost::bundle()));
   #else
    const auto plugin = pluginhost::bundle().getChildFile ("Contents/x86_64-linux/Tessivo.so");
   #endif
    const juce::File standalone (TESSIVO_STANDALONE_PATH);
    ASSERT_TRUE (plugin.existsAsFile());
    ASSERT_TRUE (standalone.existsAsFile());
    EXPECT_TRUE (holdsText (juce::File::getSpecialLocation (juce::File::currentExecutableFile), "VST3PluginFormat"))
        << "the check itself: this test binary hosts";
    EXPECT_FALSE (holdsText (plugin, "VST3PluginFormat"));
    EXPECT_FALSE (holdsText (standalone, "VST3PluginFormat"));
}
