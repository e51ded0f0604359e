// Menus, alerts and dialogs open as windows of their own; they must look like the product.
#include "EditorTestSupport.h"

#include "ui/SkinPainter.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quillo::ui;

namespace
{
// JUCE's alert window measures the display it opens on; without an X server there is none,
// so these cases stand a 1920 x 1200 display in for the duration (a real one is used as it is).
struct StandInDisplay
{
    StandInDisplay()
    {
        auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        if (displays.getPrimaryDisplay() != nullptr)
            return;
        juce::Displays::Display display;
        display.isMain = true;
        display.totalArea = display.userArea = { 0, 0, 1920, 1200 };
        display.scale = 1.0;
        display.dpi = 96.0;
        displays.displays.add (display);
        added = true;
    }
    ~StandInDisplay()
    {
        if (added)
            const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays.clear();
    }
    bool added = false;
};

bool isProductLook (juce::LookAndFeel& lnf) { return dynamic_cast<QuilloLookAndFeel*> (&lnf) != nullptr; }

// An alert as the product asks its questions, built by the look-and-feel JUCE uses for a
// window without a parent.
std::unique_ptr<juce::AlertWindow> question()
{
    std::unique_ptr<juce::AlertWindow> alert (juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow (
        "Import a different recording?", "If it is the same performance, your edits move onto it.", "Import", "Cancel", {},
        juce::MessageBoxIconType::QuestionIcon, 2, nullptr));
    return alert;
}

// A failure as the product reports one.
std::unique_ptr<juce::AlertWindow> failure()
{
    std::unique_ptr<juce::AlertWindow> alert (juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow (
        "Scan unavailable", "Choose a new WAV file; transfer requires a prepared, non-ARA instance", "OK", {}, {},
        juce::MessageBoxIconType::WarningIcon, 1, nullptr));
    return alert;
}

void saveForLooking (const juce::Image& image, const juce::String& name)
{
    if (const auto* folder = std::getenv ("TESSIVO_SNAPSHOT_DIR"))
    {
        juce::FileOutputStream out (juce::File (folder).getChildFile (name));
        if (out.openedOk())
        {
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
    }
}
} // namespace

TEST (ProductLook, windowsWithoutAParentTakeTheOpenEditorsLook)
{
    StandInDisplay display;
    EXPECT_FALSE (isProductLook (juce::LookAndFeel::getDefaultLookAndFeel()));
    {
        uitest::EditorRig first;
        auto& a = first.open();
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &a.lookAndFeel);
        {
            uitest::EditorRig second;
            auto& b = second.open();
            EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &b.lookAndFeel);
        }
        // The second editor closed: the first one's look is the default again.
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &a.lookAndFeel);
        // A pop-up menu or file chooser opened now takes it, as does an alert.
        auto alert = question();
        EXPECT_EQ (&alert->getLookAndFeel(), &a.lookAndFeel);
    }
    EXPECT_FALSE (isProductLook (juce::LookAndFeel::getDefaultLookAndFeel()));
}

TEST (ProductLook, alertsAreDrawnInThePaletteWithTheWholeIconInside)
{
    StandInDisplay display;
    for (const bool light : { false, true })
    {
        uitest::EditorRig rig;
        rig.home.write ("appearance", light ? "light" : "dark");
        rig.open();
        auto alert = question();
        alert->setSize (460, 170);
        EXPECT_EQ (alert->getLookAndFeel().getAlertWindowTitleFont().getTypefacePtr(), skinTypefaces()[2]);
        EXPECT_EQ (alert->getLookAndFeel().getAlertWindowMessageFont().getTypefacePtr(), skinTypefaces()[0]);

        const auto image = alert->createComponentSnapshot (alert->getLocalBounds(), true, 1.0f);
        saveForLooking (image, juce::String ("alert-question-") + (light ? "light" : "dark") + ".png");
        const auto icon = QuilloLookAndFeel::alertIconArea();
        // The panel, the badge at its centre in the accent colour, and the panel again between
        // the window's left edge and the badge: nothing of the icon is cut off at the edge.
        EXPECT_TRUE (uitest::near (image.getPixelAt (300, 150), theme::panelBackground)) << light;
        EXPECT_TRUE (uitest::near (image.getPixelAt ((int) icon.getX() + 4, (int) icon.getCentreY()), theme::accent, 40)) << light;
        for (int x = 2; x < (int) icon.getX() - 1; ++x)
            EXPECT_TRUE (uitest::near (image.getPixelAt (x, (int) icon.getCentreY()), theme::panelBackground)) << light << " x " << x;
        EXPECT_GT (icon.getX(), 0.0f);
        EXPECT_LT (icon.getRight(), 80.0f); // inside the column the window keeps for it
        // A failure's warning badge is amber, inside the icon column as well.
        auto warning = failure();
        warning->setSize (460, 150);
        const auto warningImage = warning->createComponentSnapshot (warning->getLocalBounds(), true, 1.0f);
        saveForLooking (warningImage, juce::String ("alert-warning-") + (light ? "light" : "dark") + ".png");
        EXPECT_TRUE (uitest::near (warningImage.getPixelAt ((int) icon.getCentreX(), (int) icon.getBottom() - 6), theme::amber, 40))
            << light;
        for (int x = 2; x < (int) icon.getX() - 1; ++x)
            EXPECT_TRUE (uitest::near (warningImage.getPixelAt (x, (int) icon.getBottom() - 6), theme::panelBackground)) << light;

        // The title is drawn in the palette's text colour: the pixel of the title line that
        // differs most from the panel is that colour.
        juce::Colour ink = theme::panelBackground;
        for (int y = 20; y < 44; ++y)
            for (int x = 80; x < 380; ++x)
                if (std::abs (image.getPixelAt (x, y).getPerceivedBrightness() - theme::panelBackground.getPerceivedBrightness())
                    > std::abs (ink.getPerceivedBrightness() - theme::panelBackground.getPerceivedBrightness()))
                    ink = image.getPixelAt (x, y);
        EXPECT_TRUE (uitest::near (ink, theme::text, 24)) << light << " " << ink.toDisplayString (false);
    }
}

TEST (ProductLook, theSavePresetDialogWritesInTheProductsFonts)
{
    StandInDisplay display;
    uitest::EditorRig rig;
    rig.open();
    auto& view = rig.view();
    view.showSaveDialog();
    ASSERT_NE (view.saveDialog, nullptr);
    auto* name = view.saveDialog->getTextEditor ("name");
    ASSERT_NE (name, nullptr);
    EXPECT_EQ (name->getFont().getTypefacePtr(), skinTypefaces()[0]);
    EXPECT_TRUE (isProductLook (view.saveDialog->getLookAndFeel()));
    view.saveDialog->exitModalState (0);
    uitest::pump();
}
