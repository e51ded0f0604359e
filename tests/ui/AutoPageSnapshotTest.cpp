#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quillo::ui;

namespace
{
// Logical points of the Auto page, from its layout table.
struct Probe
{
    const char* what;
    juce::Point<int> at;
    std::function<juce::Colour()> expected;
    int tolerance;
};

// The middle of the top card, clear of the analyser's ring: the card bitmap's face.
juce::Colour cardFace() { return theme::lightAppearance ? juce::Colour (0xFFFAF9F6) : juce::Colour (0xFF15171A); }

std::vector<Probe> probes()
{
    return {
        { "window background above the header rule", { 4, 4 }, [] { return theme::mainBackground; }, 1 },
        { "top card face", { 700, 400 }, cardFace, 2 },
        { "enhancement card face beside its knob", { 585, 560 }, cardFace, 2 },
        // Amount at 100 %: its value arc passes the top of the knob, 40 px above the centre (242, 561).
        { "Amount knob value arc", { 242, 519 }, [] { return theme::knobArcIdle; }, 12 },
        // Humanize at 0 %: only the track at the top of its arc (centre 365, 563, radius 23).
        { "Humanize knob track", { 365, 540 }, [] { return theme::knobTrack; }, 10 },
        { "input meter track", { 550, 700 }, [] { return theme::neutralTint; }, 2 },
        { "output meter track", { 700, 724 }, [] { return theme::neutralTint; }, 2 },
    };
}
} // namespace

TEST(AutoPageSnapshot, cardsKnobArcsAndMeterTracksAtBothScalesInBothAppearances)
{
    const auto* folder = std::getenv ("TESSIVO_SNAPSHOT_DIR");
    for (bool light : { false, true })
    {
        uitest::EditorRig rig;
        rig.home.write ("appearance", light ? "light" : "dark");
        rig.home.write ("reduceMotion", true);
        rig.open();
        rig.set (quillo::paramId::correctionAmount, 100.0f);
        rig.set (quillo::paramId::humanize, 0.0f);
        uitest::pump();
        rig.frames (3);
        auto& view = rig.view();
        // Headless knobs are not showing, so the meter cycle leaves them alone: step them here.
        for (auto* knob : view.knobs())
            knob->advanceAnimation();
        ASSERT_TRUE (view.introDone);
        ASSERT_EQ (theme::lightAppearance, light);

        for (float scale : { 1.0f, 2.0f })
        {
            const auto shot = view.createComponentSnapshot (view.getLocalBounds(), true, scale);
            ASSERT_EQ (shot.getWidth(), juce::roundToInt (820 * scale));
            if (folder != nullptr)
            {
                const auto file = juce::File (folder).getChildFile (juce::String ("auto-") + (light ? "light" : "dark") + "-x"
                                                                    + juce::String ((int) scale) + ".png");
                file.deleteFile();
                juce::FileOutputStream out (file);
                juce::PNGImageFormat().writeImageToStream (shot, out);
            }
            for (const auto& probe : probes())
            {
                const auto p = (probe.at.toFloat() * scale).roundToInt() + juce::Point<int> ((int) scale / 2, (int) scale / 2);
                const auto got = shot.getPixelAt (p.x, p.y);
                const auto want = probe.expected();
                EXPECT_TRUE (uitest::near (got, want, probe.tolerance))
                    << probe.what << (light ? " light" : " dark") << " x" << scale << ": got " << got.toDisplayString (true)
                    << ", expected " << want.toDisplayString (true);
            }
        }
    }
}
