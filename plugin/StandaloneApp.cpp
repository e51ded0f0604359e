// The standalone program: JUCE's standalone window with our preferred device set-up.
#include <memory>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "host/DevicePacer.h"
#include "ui/QuilloAudioProcessorEditor.h"
#include "ui/Theme.h"

#if JucePlugin_Build_Standalone

namespace
{
// Keeps the program's window on the display it is on: after a size change (the editor fitting
// itself to the display, or a new interface size) a window that reaches past the display's
// user area is moved back inside it.
struct KeepOnDisplay : public juce::ComponentListener
{
    void componentMovedOrResized (juce::Component& window, bool, bool wasResized) override
    {
        if (! wasResized)
            return;
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds());
        if (display == nullptr)
            return;
        const auto area = display->userArea;
        auto frame = juce::BorderSize<int>();
        if (auto* peer = window.getPeer())
            if (const auto border = peer->getFrameSizeIfPresent())
                frame = *border;
        const auto outer = frame.addedTo (window.getBounds());
        const auto x = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - outer.getWidth()), outer.getX());
        const auto y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - outer.getHeight()), outer.getY());
        if (x != outer.getX() || y != outer.getY())
            window.setTopLeftPosition (x + frame.getLeft(), y + frame.getTop());
    }
};

class TessivoStandaloneApp : public juce::JUCEApplication, private juce::ChangeListener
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
        mainWindow->addComponentListener (&keepOnDisplay);
        if (auto* editor = dynamic_cast<QuilloAudioProcessorEditor*> (mainWindow->getAudioProcessor()->getActiveEditor()))
            editor->fitToDisplay();
        keepOnDisplay.componentMovedOrResized (*mainWindow, false, true);
        // A device without a clock of its own (a null sink) is held to real time.
        mainWindow->getDeviceManager().addAudioCallback (&pacer);
        followAppearance();
        quillo::ui::theme::themeChangeBroadcaster().addChangeListener (this);
    }

    void shutdown() override
    {
        quillo::ui::theme::themeChangeBroadcaster().removeChangeListener (this);
        if (mainWindow != nullptr)
        {
            mainWindow->removeComponentListener (&keepOnDisplay);
            mainWindow->getDeviceManager().removeAudioCallback (&pacer);
        }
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
    // The window's own parts (title bar, its buttons, the border) take the appearance at once,
    // not at the next resize. The editor recolours its look first, so this runs after it.
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        juce::MessageManager::callAsync ([this] { followAppearance(); });
    }
    void followAppearance()
    {
        if (mainWindow == nullptr)
            return;
        mainWindow->setBackgroundColour (juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
        mainWindow->sendLookAndFeelChange(); // repaints the window too
    }

    juce::ApplicationProperties appProperties;
    quillo::host::DevicePacer pacer;
    KeepOnDisplay keepOnDisplay;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new TessivoStandaloneApp(); }

#endif
