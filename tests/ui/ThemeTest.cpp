/*
 * Checks the global palette as it switches between dark and light, along with the revision counter
 * and the change message that go with a switch. Palette entries point at the live colours, so each
 * can be compared with its own dark and light values. Change messages arrive through the message
 * loop, so tests pump it before reading a listener's count.
 */
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace quillo::ui;

namespace
{
struct CountingListener : juce::ChangeListener
{
    int calls = 0;
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
};
} // namespace

// Holds no guard, since it checks the state it finds: any code that ran earlier must have left the
// appearance dark.
TEST(Theme, paletteHasSeventyTwoEntriesStartingDark)
{
    ASSERT_EQ (theme::paletteEntries().size(), 72);
    ASSERT_FALSE (theme::lightAppearance);
    for (const auto& e : theme::paletteEntries())
        EXPECT_EQ (*e.colour, e.dark) << e.name;
    // Literal values anchor the table itself, which the loop only compares with the live colours.
    EXPECT_EQ (theme::windowBackground, juce::Colour (0xFF0F1012u));
    EXPECT_EQ (theme::zoomBarC, juce::Colour (0xFF17181Bu));
}

TEST(Theme, switchingToTheCurrentAppearanceChangesNothingAndSendsNothing)
{
    CountingListener listener;
    theme::themeChangeBroadcaster().addChangeListener (&listener);
    const auto revision = theme::themeRevision;
    theme::setLightAppearance (false);
    // Without this wait the count would be 0 even if a message had been sent, as it would still be
    // queued.
    uitest::pump (30);
    EXPECT_EQ (theme::themeRevision, revision);
    EXPECT_EQ (listener.calls, 0);
    // The broadcaster keeps a plain pointer, so the listener must be removed before it goes out of
    // scope.
    theme::themeChangeBroadcaster().removeChangeListener (&listener);
}

TEST(Theme, lightAndBackRewritesEveryEntryAndCountsTwoSwitches)
{
    uitest::DarkAppearance guard;
    CountingListener listener;
    theme::themeChangeBroadcaster().addChangeListener (&listener);
    // The counter runs on across tests, so only its growth from here is checked.
    const auto revision = theme::themeRevision;

    theme::setLightAppearance (true);
    EXPECT_TRUE (theme::lightAppearance);
    EXPECT_EQ (theme::themeRevision, revision + 1);
    for (const auto& e : theme::paletteEntries())
        EXPECT_EQ (*e.colour, e.light) << e.name;
    EXPECT_EQ (theme::surface, juce::Colour (0xFFFFFFFFu));
    EXPECT_EQ (theme::amber, juce::Colour (0xFF8F5C00u));
    // Delivers the first message before the second switch; JUCE merges pending change messages
    // into one callback, which would leave the count at 1.
    uitest::pump (30);
    EXPECT_EQ (listener.calls, 1);

    theme::setLightAppearance (false);
    EXPECT_EQ (theme::themeRevision, revision + 2);
    for (const auto& e : theme::paletteEntries())
        EXPECT_EQ (*e.colour, e.dark) << e.name;
    uitest::pump (30);
    EXPECT_EQ (listener.calls, 2);
    theme::themeChangeBroadcaster().removeChangeListener (&listener);
}

TEST(Theme, appearanceIndependentEntriesKeepTheirValue)
{
    uitest::DarkAppearance guard;
    const juce::Colour* fixed[] = { &theme::accent, &theme::pillAccentText, &theme::gaugeCaption, &theme::gaugeLabel,
                                    &theme::readoutNote, &theme::readoutNoteIdle, &theme::radialDisabledText };
    // Values are copied while dark, because a switch rewrites the colours in place and the
    // pointers would then show only the new ones.
    std::vector<juce::Colour> before;
    for (auto* c : fixed)
        before.push_back (*c);
    theme::setLightAppearance (true);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ (*fixed[i], before[i]) << i;
}

TEST(Theme, approachFactorIsFrameRateIndependent)
{
    // Two 120 Hz steps cover the same distance as one 60 Hz step.
    const float keep = 0.82f;
    float at60 = 0.0f, at120 = 0.0f;
    // One step leaves 0.82 of the distance, so the position is 0.18. Each half-length step must
    // leave the square root of that, about 0.9055, and 0.9055 x 0.9055 is again 0.82.
    at60 += (1.0f - at60) * theme::approachFactor (keep, 1.0 / 60.0);
    for (int i = 0; i < 2; ++i)
        at120 += (1.0f - at120) * theme::approachFactor (keep, 1.0 / 120.0);
    EXPECT_NEAR (at60, 0.18f, 1e-5f);
    EXPECT_NEAR (at120, at60, 1e-5f);
}
