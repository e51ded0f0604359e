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

// The shipped plug-in's module.
juce::File shippedPlugIn()
{
   #if JUCE_WINDOWS
    return juce::File (pluginhost::loadablePath (pluginhost::bundle()));
   #else
    return pluginhost::bundle().getChildFile ("Contents/x86_64-linux/Tessivo.so");
   #endif
}
} // namespace

TEST (Deliverables, neitherThePlugInNorTheStandaloneProgramHoldsVst3Hosting)
{
    const auto plugin = shippedPlugIn();
    const juce::File standalone (TESSIVO_STANDALONE_PATH);
    ASSERT_TRUE (plugin.existsAsFile());
    ASSERT_TRUE (standalone.existsAsFile());
    EXPECT_TRUE (holdsText (juce::File::getSpecialLocation (juce::File::currentExecutableFile), "VST3PluginFormat"))
        << "the check itself: this test binary hosts";
    EXPECT_FALSE (holdsText (plugin, "VST3PluginFormat"));
    EXPECT_FALSE (holdsText (standalone, "VST3PluginFormat"));
}

// The gate the module tests close on a copy of the plug-in's take files is built into that copy
// alone: what ships reads no test's environment.
TEST (Deliverables, neitherThePlugInNorTheStandaloneProgramReadsTheTestsTakeGate)
{
    const auto plugin = shippedPlugIn();
    const juce::File standalone (TESSIVO_STANDALONE_PATH);
    ASSERT_TRUE (plugin.existsAsFile());
   #if defined(TESSIVO_GATED_VST3_PATH)
    EXPECT_TRUE (holdsText (juce::File (TESSIVO_GATED_VST3_PATH).getChildFile ("Contents/x86_64-linux/TessivoGated.so"),
                            "TESSIVO_TEST_TAKE_GATE"))
        << "the check itself: the tests' copy reads it";
   #endif
    EXPECT_FALSE (holdsText (plugin, "TESSIVO_TEST_TAKE_GATE"));
    EXPECT_FALSE (holdsText (standalone, "TESSIVO_TEST_TAKE_GATE"));
}
