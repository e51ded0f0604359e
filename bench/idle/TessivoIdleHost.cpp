// A host that does nothing but show the built plug-in's editor, as a DAW does while the user
// looks at it with the transport stopped: no audio device and no processing. Run by
// scripts/idle-cpu.sh to measure what an open, idle editor costs.
//
//   tessivo_idle_host [PATH_TO_VST3]
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class IdleHostApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Tessivo idle host"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        const auto path = commandLine.unquoted().isNotEmpty() ? commandLine.unquoted() : juce::String (TESSIVO_VST3_PATH);
        formats.addDefaultFormats();
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat vst3;
        vst3.findAllTypesForFile (found, path);
        juce::String error;
        if (! found.isEmpty())
            plugin = formats.createPluginInstance (*found[0], 44100.0, 512, error);
        if (plugin == nullptr)
        {
            std::fprintf (stderr, "cannot load %s: %s\n", path.toRawUTF8(), error.toRawUTF8());
            setApplicationReturnValue (1);
            quit();
            return;
        }
        plugin->prepareToPlay (44100.0, 512);
        window = std::make_unique<juce::DocumentWindow> ("Tessivo idle host", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (plugin->createEditorIfNeeded(), true);
        window->setVisible (true);
    }

    void shutdown() override
    {
        if (window != nullptr)
            window->clearContentComponent();
        window = nullptr;
        if (plugin != nullptr)
            if (auto* editor = plugin->getActiveEditor())
                delete editor;
        plugin = nullptr;
    }

    void systemRequestedQuit() override { quit(); }

private:
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION (IdleHostApp)
