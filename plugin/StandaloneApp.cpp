// The standalone program: JUCE's standalone window with our preferred device set-up.
#include <memory>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "host/DevicePacer.h"

#if JucePlugin_Build_Standalone

namespace
{
class TessivoStandaloneApp : public juce::JUCEApplication
{
public:
    TessivoStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Tessivo";
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return "Tessivo"; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // A fresh installation opens the devices at 44,100 Hz with 512-sample blocks;
        // what the user chose later is kept in "Tessivo.settings".
        juce::AudioDeviceManager::AudioDeviceSetup preferred;
        preferred.sampleRate = 44100.0;
        preferred.bufferSize = 512;

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false, juce::String(), &preferred);
        mainWindow->setVisible (true);
        // A device without a clock of its own (a null sink) is held to real time.
        mainWindow->getDeviceManager().addAudioCallback (&pacer);
    }

    void shutdown() override
    {
        if (mainWindow != nullptr)
            mainWindow->getDeviceManager().removeAudioCallback (&pacer);
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        quit();
    }

private:
    juce::ApplicationProperties appProperties;
    quillo::host::DevicePacer pacer;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new TessivoStandaloneApp(); }

#endif
