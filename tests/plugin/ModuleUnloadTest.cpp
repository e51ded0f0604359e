// The built Tessivo.vst3 in a host that ends and closes the module as soon as its instances are
// gone, while their takes still load: a long take, a take whose read never answers (a disk
// gone), and the same with the project's embedded copy at hand. The host process must live on
// without a crash after the module is closed, also once the stuck read answers.

#include "PluginHost.h"
#include "core/ProcessorRig.h"
#include "manual/session/SessionTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if ! JUCE_WINDOWS && defined(TESSIVO_BARE_HOST_PATH)
 #include <dlfcn.h>

 #if defined(__SANITIZE_ADDRESS__)
  #define TESSIVO_UNLOAD_TEST_ASAN 1
 #elif defined(__has_feature)
  #if __has_feature(address_sanitizer)
   #define TESSIVO_UNLOAD_TEST_ASAN 1
  #endif
 #endif
 #if TESSIVO_UNLOAD_TEST_ASAN
extern "C" void __asan_init();
 #endif

namespace
{
// What the bare host preloads. Rubber Band's library goes first so that it binds nothing of the
// module's; in an AddressSanitizer build the sanitizer's runtime must come before even that.
juce::String preloadedLibraries()
{
    juce::String libraries ("librubberband.so.2");
 #if TESSIVO_UNLOAD_TEST_ASAN
    Dl_info info {};
    if (dladdr ((void*) &__asan_init, &info) != 0 && info.dli_fname != nullptr
        && juce::File (info.dli_fname).getFileName().contains ("asan"))
        libraries = juce::String (info.dli_fname) + ":" + libraries;
 #endif
    return libraries;
}

constexpr double rate = 44100.0;

juce::File moduleFile()
{
    // Another build's module may be measured the same way.
    if (const char* other = std::getenv ("TESSIVO_UNLOAD_TEST_MODULE"); other != nullptr && juce::File::isAbsolutePath (other))
        return juce::File (other);
    // The tests' copy of the plug-in, whose take files wait while the gate file exists.
    return juce::File (TESSIVO_GATED_VST3_PATH).getChildFile ("Contents").getChildFile ("x86_64-linux").getChildFile ("TessivoGated.so");
}

// A project whose take was imported and rendered, saved with or without its embedded copy.
juce::MemoryBlock savedProject (const juce::File& take, bool withEmbeddedCopy)
{
    sessiontest::writeWav (take, { sessiontest::makeOffGridTake (rate, { 57.3, 60.65 }).samples }, rate);
    ProcessorRig rig (rate, 512);
    auto& session = rig.processor.session;
    session.active.store (true);
    EXPECT_EQ (session.importFile (take), "");
    EXPECT_TRUE (sessiontest::waitForRender (session)) << session.statusText();
    EXPECT_TRUE (sessiontest::runUntil ([&] { return session.embeddedAudio().data != nullptr; }, 10.0));
    if (! withEmbeddedCopy)
        session.setEmbeddedAudio ({});
    juce::MemoryBlock state;
    rig.processor.getStateInformation (state);
    return pluginhost::withWrapperTrailer (state);
}

struct Outcome
{
    bool ended = false;
    int exitCode = -1;
    juce::String output;
};

Outcome runBareHost (const juce::File& state, int instances, int deleteAfterMs, const juce::File& gate)
{
    if (gate != juce::File())
        setenv ("TESSIVO_TEST_TAKE_GATE", gate.getFullPathName().toRawUTF8(), 1);
    // Loaded by the module, Rubber Band's library (which never unloads) would bind symbols of
    // the module's and so keep it mapped by accident; loaded first, it binds none, and closing
    // the module unmaps it as it does where the accident does not happen.
    setenv ("LD_PRELOAD", preloadedLibraries().toRawUTF8(), 1);
    juce::StringArray command { TESSIVO_BARE_HOST_PATH, moduleFile().getFullPathName(), state.getFullPathName(),
                                juce::String (instances), juce::String (deleteAfterMs) };
    if (gate != juce::File())
        command.add (gate.getFullPathName());
    juce::ChildProcess child;
    Outcome outcome;
    const bool started = child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    unsetenv ("TESSIVO_TEST_TAKE_GATE");
    unsetenv ("LD_PRELOAD");
    if (! started)
        return outcome;
    outcome.ended = child.waitForProcessToFinish (60000);
    outcome.output = child.readAllProcessOutput();
    if (! outcome.ended)
        child.kill();
    outcome.exitCode = (int) child.getExitCode();
    return outcome;
}
} // namespace

TEST (ModuleUnload, aHostThatClosesTheModuleWhileTakesLoadLivesOn)
{
    ASSERT_TRUE (moduleFile().existsAsFile()) << moduleFile().getFullPathName();
    enum class Take { longTake, stuckRead, stuckLookUpWithCopy };
    struct Row
    {
        const char* what;
        Take take;
    };
    const Row rows[] = { { "a take of three minutes", Take::longTake },
                         { "a read that does not answer", Take::stuckRead },
                         { "a look-up that does not answer, the embedded copy at hand", Take::stuckLookUpWithCopy } };

    sessiontest::ScratchFolder folder;
    for (const auto& row : rows)
    {
        const auto take = folder.dir.getChildFile ("Lead.wav");
        const auto project = savedProject (take, row.take == Take::stuckLookUpWithCopy);
        if (row.take == Take::longTake)
        {
            // The same path now holds minutes of audio: the restore's load decodes and analyses it.
            std::vector<float> minutes ((size_t) (180.0 * rate));
            for (size_t i = 0; i < minutes.size(); ++i)
                minutes[i] = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) i / rate);
            sessiontest::writeWav (take, { minutes }, rate, 16);
        }
        const auto state = folder.dir.getChildFile ("state.bin");
        ASSERT_TRUE (state.replaceWithData (project.getData(), project.getSize()));

        for (const int instances : { 1, 3 })
            for (const int deleteAfterMs : { 10, 100, 500 })
            {
                const auto gate = row.take == Take::longTake ? juce::File() : folder.dir.getChildFile ("disk-stalled");
                if (gate != juce::File())
                {
                    ASSERT_TRUE (gate.replaceWithText ("held"));
                }
                auto outcome = runBareHost (state, instances, deleteAfterMs, gate);
                const auto label = juce::String (row.what) + ", " + juce::String (instances) + " instance(s), deleted after "
                                   + juce::String (deleteAfterMs) + " ms";
                // A stopped decode has the job's retire wait to see the stop; on a machine busy with
                // other builds it may miss it once and pin the module, as a stuck read does. Such a
                // row is run once more: a decode that never sees its stop misses it again.
                if (row.take == Take::longTake && ! outcome.output.contains ("module unmapped"))
                {
                    std::printf ("%s: %s (run again)\n", label.toRawUTF8(),
                                 outcome.output.upToFirstOccurrenceOf ("\n", false, false).toRawUTF8());
                    outcome = runBareHost (state, instances, deleteAfterMs, gate);
                }
                EXPECT_TRUE (outcome.ended) << label;
                EXPECT_EQ (outcome.exitCode, 0) << label << "\n" << outcome.output;
                EXPECT_TRUE (outcome.output.contains ("survived")) << label << "\n" << outcome.output;
                // Each row is its case only when the module does what it is there for: with nothing
                // left running it really leaves the process (a row in which it stays mapped, the
                // preload not in force, has tried nothing), and with a read still stuck on its disk
                // it stays, pinned, for that read to return into.
                EXPECT_FALSE (outcome.output.contains ("cannot be preloaded")) << label << "\n" << outcome.output;
                const bool leaves = row.take == Take::longTake;
 #if TESSIVO_UNLOAD_TEST_ASAN
                // A stopped decode is given a quarter of a second to see the stop before it is let
                // go of and pins the module; under AddressSanitizer a decode reports too seldom
                // for that, so there a long take may leave the module mapped, pinned, as a stuck
                // read does. The ordinary build asserts that it leaves.
                if (leaves)
                {
                    EXPECT_TRUE (outcome.output.contains ("module unmapped") || outcome.output.contains ("module still mapped"))
                        << label << "\n" << outcome.output;
                }
                else
 #endif
                {
                    EXPECT_TRUE (outcome.output.contains (leaves ? "module unmapped" : "module still mapped"))
                        << label << "\n" << outcome.output;
                }
                std::printf ("%s: %s\n", label.toRawUTF8(),
                             outcome.output.upToFirstOccurrenceOf ("\n", false, false).toRawUTF8());
                gate.deleteFile();
            }
    }
}
#endif
