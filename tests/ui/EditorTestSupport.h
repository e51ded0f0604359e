#pragma once

#include "UiTestSupport.h"

#include "core/Parameters.h"
#include "core/QuilloAudioProcessor.h"
#include "ui/QuilloAudioProcessorEditor.h"

#include <cstdlib>
#include <memory>

namespace uitest
{
// Points the per-user files of this process (settings, presets) at a fresh scratch home
// folder, so that a test starts from a fresh profile and never touches the user's own.
struct ScratchHome
{
    ScratchHome()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("tessivo-ui-home-" + juce::String::toHexString (juce::Random().nextInt64())))
    {
        const char* old = std::getenv ("HOME");
        previous = old != nullptr ? old : "";
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ScratchHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    // The settings file as the editor opens it, for writing keys before it opens.
    std::unique_ptr<juce::PropertiesFile> settings() const
    {
        return std::make_unique<juce::PropertiesFile> (makeSettingsOptions());
    }
    void write(const juce::String& key, const juce::var& value) const
    {
        auto file = settings();
        file->setValue (key, value);
        file->saveIfNeeded();
    }

    juce::File folder;
    juce::String previous;
};

// A processor and its editor on a fresh profile; keys written before `open` are read by it.
struct EditorRig
{
    ScratchHome home;
    DarkAppearance dark;
    std::unique_ptr<QuilloAudioProcessor> processor = std::make_unique<QuilloAudioProcessor>();
    std::unique_ptr<QuilloAudioProcessorEditor> editor;

    QuilloAudioProcessorEditor& open()
    {
        editor = std::make_unique<QuilloAudioProcessorEditor> (*processor);
        return *editor;
    }
    ~EditorRig()
    {
        editor = nullptr;
        processor = nullptr;
    }
    MainView& view() { return *editor->mainView; }

    // Runs main frames with reduce motion, so that the intro and every smoothing settle.
    void frames(int count = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            editor->motion.now += 1.0 / 60.0;
            editor->motion.frameDelta = 1.0 / 60.0;
            view().frameTick();
            view().updateMeters();
        }
    }
    float value(const char* id) const
    {
        auto* p = processor->parameters.getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }
    void set(const char* id, float plain) const
    {
        auto* p = processor->parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }
};
} // namespace uitest
