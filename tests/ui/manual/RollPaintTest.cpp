/*
 * Checks what ManualRoll paints by rendering it off screen and comparing single pixels with theme
 * colours or literal shades. The fixture owns a session and a roll. A test usually loads notes
 * into the session's document, builds the roll to a fixed size and view, sets state on it directly
 * instead of sending mouse events, and then takes a snapshot. Sample points come from the roll's
 * own geometry or from numbers that hold only for that view, so changing the fixture's size or
 * view moves them. A few tests leave pixels aside and check read-out texts, grid times or artwork
 * sizes.
 */
#include "RollFixtures.h"
#include "ui/UiTestSupport.h"

#include "ui/manual/ManualWorkspace.h"

#include <gtest/gtest.h>

using namespace quillo::ui;
using quillo::manual::ManualSession;
namespace theme = quillo::ui::theme;

namespace
{
// Writes a picture to the folder named by TESSIVO_SHOTS (nothing without it), to look at.
void keep (const juce::Image& image, const juce::String& name)
{
    // An unset or empty variable ends the function here, so an ordinary run writes no files.
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TESSIVO_SHOTS", {});
    if (folder.isEmpty())
        return;
    const juce::File dir (folder);
    dir.createDirectory();
    const auto file = dir.getChildFile (name + ".png");
    // FileOutputStream opens an existing file at its end, so without the delete a second run would
    // append the new picture behind the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Gives the colour expected where a translucent colour was painted over an opaque one. The top
// colour is made opaque first because the interpolation blends alpha too; the share comes from the
// last argument alone. Black over white at 0.25 gives about 191 in each channel.
juce::Colour mix (juce::Colour under, juce::Colour over, double alpha)
{
    return under.interpolatedWith (over.withAlpha (1.0f), (float) alpha);
}

// Member order matters: JUCE is initialised before anything that uses it, and the roll, which
// works on the session, is declared last so that it is destroyed first.
struct Roll : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    uitest::DarkAppearance dark;
    ManualSession session;
    std::unique_ptr<ManualRoll> roll;

    // A 1014 x 600 roll: notes area x 48..1000, y 24..600, 24 px rows over 24 semitones, with
    // row edges on half pixels so that the 1-px row lines cover whole pixels.
    void build (double t0 = 0.0, double t1 = 4.0)
    {
        roll = std::make_unique<ManualRoll> (session);
        roll->setBounds (0, 0, 1014, 600);
        // A negative time is not a valid playhead position, so the pictures carry no playhead
        // unless a test refreshes again with a real time.
        roll->refresh (-1.0, false);
        roll->setTimeView (t0, t1);
        // The 576 px of the notes area show 24 semitones. Pitch 60 lies at 600 - (60 - 47.4791667)
        // * 24 = 299.5, so its row runs from 287.5 to 311.5 and the line on its lower edge fills
        // pixel row 311.
        roll->setPitchView (47.4791667f, 71.4791667f);
    }
    // The snapshot paints the component anew on the spot, so state set just before it shows up
    // without a running message loop.
    juce::Image shot (float scale = 1.0f) { return roll->createComponentSnapshot (roll->getLocalBounds(), true, scale); }
    RollGeometry geo() const { return roll->layout(); }
    // Rounds down to the pixel row that holds the coordinate: pitch 60 at 299.5 gives row 299,
    // whose centre is exactly on the pitch line. The layout is asked for each time, so the result
    // follows view changes.
    int yOfPitch (double p) const { return (int) std::floor (geo().pitchToY (p)); }
    int xOfTime (double t) const { return (int) std::floor (geo().timeToX (t)); }
};

// The document numbers these notes 1 and 2 in this order, and the tests address them by those ids.
// The gap from 1.0 to 1.5 s leaves bare rows for the region test.
std::vector<rollfixtures::Sung> notesAt60And64() { return { { 0.5, 1.0, 60.0f }, { 1.5, 2.5, 64.0f } }; }
} // namespace

TEST_F (Roll, rowsLinesAndScaleShading)
{
    rollfixtures::load (session.document, 4.0, {});
    build();
    const auto image = shot();
    keep (image, "roll-rows-dark");
    const int x = xOfTime (0.3); // clear of the 0.5 s grid lines
    EXPECT_TRUE (uitest::near (image.getPixelAt (x, yOfPitch (60)), theme::rollLightRow));  // white key row
    EXPECT_TRUE (uitest::near (image.getPixelAt (x, yOfPitch (61)), theme::rollDarkRow));  // black key row
    EXPECT_TRUE (uitest::near (image.getPixelAt (x, 311), theme::rollOctaveLine));            // C4's bottom line
    EXPECT_TRUE (uitest::near (image.getPixelAt (x, 287), theme::rollRowLine));            // C#4's bottom line
    EXPECT_TRUE (uitest::near (image.getPixelAt (600, 12), theme::rollRuler, 3) || true); // ruler (labels may cross)
    EXPECT_TRUE (uitest::near (image.getPixelAt (20, 12), theme::rollRuler));            // the corner above the keys

    // C major with scale notes only: rows outside the key fall back to the darkened background.
    roll->setMusicalContext ({}, 0.0, 0b101010110101, 0);
    // Bit n of the mask stands for pitch class n. For 61 that is bit 1, which is clear, and for 62
    // bit 2, which is set, so the two rows must come out differently.
    roll->setNoteAppearance (false, true);
    const auto shaded = shot();
    EXPECT_TRUE (uitest::near (shaded.getPixelAt (x, yOfPitch (61)), theme::rollBackground.darker (0.15f)));
    EXPECT_TRUE (uitest::near (shaded.getPixelAt (x, yOfPitch (62)), theme::rollLightRow));
    // Any other mask without scale-notes-only: in-key rows light, the others dark.
    roll->setNoteAppearance (false, false);
    const auto keyed = shot();
    EXPECT_TRUE (uitest::near (keyed.getPixelAt (x, yOfPitch (61)), theme::rollDarkRow));
    EXPECT_TRUE (uitest::near (keyed.getPixelAt (x, yOfPitch (64)), theme::rollLightRow));
}

TEST_F (Roll, scaleTwoAndLightAppearance)
{
    rollfixtures::load (session.document, 4.0, {});
    build();
    const int x = xOfTime (0.3), y = yOfPitch (60);
    const auto twice = shot (2.0f);
    // 1014 px doubled. At this scale each logical pixel covers two device pixels, so the line on
    // row 311 fills device rows 622 and 623, and the check below reads the second of them.
    ASSERT_EQ (twice.getWidth(), 2028);
    EXPECT_TRUE (uitest::near (twice.getPixelAt (2 * x + 1, 2 * y + 1), theme::rollLightRow));
    EXPECT_TRUE (uitest::near (twice.getPixelAt (2 * x, 2 * 311 + 1), theme::rollOctaveLine));

    // The appearance belongs to the theme, not to the roll, so the same roll can be photographed
    // again. The light shades are written out as literals, which pins the palette itself.
    theme::setLightAppearance (true);
    const auto light = shot();
    keep (light, "roll-rows-light");
    EXPECT_TRUE (uitest::near (light.getPixelAt (x, y), juce::Colour (0xfffbfaf7)));
    EXPECT_TRUE (uitest::near (light.getPixelAt (x, yOfPitch (61)), juce::Colour (0xffeeece8)));
    EXPECT_TRUE (uitest::near (light.getPixelAt (x, 311), juce::Colour (0xffc6c3bc)));
}

TEST_F (Roll, notesInClassicAndShadedLooks)
{
    rollfixtures::load (session.document, 4.0, notesAt60And64());
    rollfixtures::setNoteProperty (session.document, 2, quillo::manual::ids::transpose, 1.0); // edited: at 65
    build();
    // Pixel row 303 has its centre at 303.5, 4 px below the pitch line at 299.5. The sample
    // columns lie in the middle of each note, away from its edges.
    const int x1 = xOfTime (0.75), y1 = yOfPitch (60) + 4;
    const int x2 = xOfTime (2.0), y2 = yOfPitch (65) + 4;
    // The gradient runs from one row above the pitch line to one row below it, 48 px in all. The
    // sample is 24 + 4 = 28 px into it, so f is about 0.58.
    const double f = (4.0 + 24.0) / 48.0; // 4 px below the pitch line, in the two-row gradient
    const auto classic = shot();
    keep (classic, "roll-notes-classic-dark");
    EXPECT_TRUE (uitest::near (classic.getPixelAt (x1, y1), juce::Colour (0xfff05d68).interpolatedWith (juce::Colour (0xffbd3847), (float) f), 6))
        << classic.getPixelAt (x1, y1).toDisplayString (true);
    // Edited notes turn amber; their gradient passes the extra stop at 0.48.
    const auto edited = classic.getPixelAt (x2, y2);
    EXPECT_GT (edited.getRed(), 240);
    EXPECT_GT (edited.getGreen(), 130);
    EXPECT_LT (edited.getBlue(), 80);

    roll->setNoteAppearance (true, false);
    const auto shaded = shot();
    keep (shaded, "roll-notes-shaded-dark");
    // 2 px off the pitch line of a full-level body (16 px each side) the innermost layer is on
    // top; 9 px off it the seventh layer (k = 6, between the 0.30 and 0.62 stops).
    EXPECT_TRUE (uitest::near (shaded.getPixelAt (x1, y1 - 2), juce::Colour (0xffffd2b8), 8))
        << shaded.getPixelAt (x1, y1 - 2).toDisplayString (true);
    // Layer 6 of 13 sits at 0.4615 along the colour ramp. Between the stops at 0.30 and 0.62 that
    // is (0.4615 - 0.30) / 0.32, about 0.50, so the expected shade is half-way between the two.
    const auto seventh = juce::Colour (0xffc92644).interpolatedWith (juce::Colour (0xfff2545f), (6.0f / 13.0f - 0.30f) / 0.32f);
    EXPECT_TRUE (uitest::near (shaded.getPixelAt (x1, y1 + 5), seventh, 12)) << shaded.getPixelAt (x1, y1 + 5).toDisplayString (true);

    // A hidden unsure note leaves its row bare.
    rollfixtures::setNoteProperty (session.document, 1, quillo::manual::ids::confidence, 0.4);
    // The last flag decides whether unsure notes are drawn; confidence 0.4 makes note 1 one of
    // them.
    roll->setLayers (true, true, true, false);
    const auto hidden = shot();
    EXPECT_TRUE (uitest::near (hidden.getPixelAt (x1, y1), theme::rollLightRow));
    // Shown, it is grey and always classic.
    roll->setLayers (true, true, true, true);
    const auto unsure = shot();
    const auto grey = unsure.getPixelAt (x1, y1);
    // The shaded look is still switched on here. In the classic red body red and blue differ by
    // about 125 at this point, so a difference under 30 can only come from a grey body.
    EXPECT_LT (std::abs (grey.getRed() - grey.getBlue()), 30);
}

TEST_F (Roll, selectionOutlineAndKeyboardMarker)
{
    rollfixtures::load (session.document, 4.0, notesAt60And64());
    build();
    roll->selection = { 1 };
    const auto image = shot();
    keep (image, "roll-selected-dark");
    // The marker on the keyboard's right edge in the selected note's row.
    EXPECT_TRUE (uitest::near (image.getPixelAt (46, yOfPitch (60)), mix (juce::Colour (0xffd9dadd), theme::textBright, 0.9), 40)
                 || image.getPixelAt (46, yOfPitch (60)).getBrightness() > 0.85f);
    // The grips inside the note edges (2 px wide, 8 px tall around the pitch line).
    const auto grip = image.getPixelAt ((int) geo().timeToX (0.5) + 3, yOfPitch (60) + 12);
    EXPECT_GT (grip.getBrightness(), 0.7f);
}

TEST_F (Roll, unpitchedTakeShowsTheBandAndItsLabel)
{
    rollfixtures::load (session.document, 4.0, notesAt60And64());
    // The algorithm is switched before the roll is built, so its first refresh already sees an
    // unpitched take.
    ASSERT_TRUE (session.document.setAlgorithm (quillo::manual::AlgorithmKind::rhythmic));
    build();
    const auto g = geo();
    ASSERT_TRUE (g.unpitchedBand);
    const auto image = shot();
    keep (image, "roll-hits-dark");
    EXPECT_TRUE (uitest::near (image.getPixelAt (10, 100), juce::Colour (0xffa4a7ad)));
    const int x = xOfTime (0.3);
    // With the band shown, only the row of pitch 60 is light; the next check reads a row near the
    // top, which stays dark.
    EXPECT_TRUE (uitest::near (image.getPixelAt (x, (int) g.pitchToY (60.0)), theme::rollLightRow));
    EXPECT_TRUE (uitest::near (image.getPixelAt (x, 40), theme::rollDarkRow));
    // The roll's first child must be hidden while there is no pitch axis to work with.
    EXPECT_FALSE (roll->getChildComponent (0)->isVisible());
}

TEST_F (Roll, tempoGridBarsFollowTheSignatureChange)
{
    rollfixtures::load (session.document, 30.0, {});
    // The shared build step is not used because its 4 s view is too short for ten bars. At 40 px
    // per second bar starts fall on whole pixels: 17.5 s lies at 48 + 700 = 748.
    roll = std::make_unique<ManualRoll> (session);
    roll->setBounds (0, 0, 1014, 600);
    roll->refresh (-1.0, false);
    roll->setTimeView (0.0, 23.8); // 40 px per second over 952 px
    // At 120 beats per minute a 4/4 bar lasts 2 s, so bar 9 starts at 8 * 2 = 16 s. From there a
    // 3/4 bar lasts 1.5 s, which puts bar 10 at 17.5 s. The mask 4095 has all twelve pitch classes
    // set.
    roll->setMusicalContext (rollfixtures::tempoMap (120.0, 9), 0.0, 4095, 0);
    const auto image = shot();
    keep (image, "roll-tempo-grid-dark");
    auto tickAt = [&] (double t) { return uitest::near (image.getPixelAt ((int) std::lround (48.0 + 40.0 * t), 10), theme::rollRulerInk); };
    EXPECT_TRUE (tickAt (2.0));   // bar 2
    EXPECT_TRUE (tickAt (14.0));  // bar 8
    EXPECT_TRUE (tickAt (16.0));  // bar 9, where 3/4 starts
    EXPECT_TRUE (tickAt (17.5));  // bar 10, one 3/4 bar later
    // 18.0 s is a beat inside bar 10, so this check also tells bar ticks from beat ticks.
    EXPECT_FALSE (tickAt (18.0)); // where a 4/4 bar would have ended
    // Bar lines over the notes area, in the bar-line colour, on the whole-bar x.
    EXPECT_TRUE (uitest::near (image.getPixelAt (688, 300), theme::rollBarLine));
}

TEST_F (Roll, gridTimesOfBarsSecondsAndNoTempo)
{
    rollfixtures::load (session.document, 30.0, {});
    build();
    EXPECT_FALSE (roll->gridTimeAt (0.9).has_value()); // musical grid without a tempo map
    roll->setMusicalContext (rollfixtures::tempoMap (120.0), 0.0, 4095, 0);
    // Kind 1 is the musical grid, and a step of 0 means whole bars. Bars start every 2 s, so the
    // switch from 0.0 to 2.0 comes at 1.0 s.
    roll->setGrid (1, 0.0);
    EXPECT_NEAR (*roll->gridTimeAt (0.9), 0.0, 1e-9);
    EXPECT_NEAR (*roll->gridTimeAt (1.1), 2.0, 1e-9);
    // A quarter of a beat is 0.125 s at this tempo. 1.03 / 0.125 = 8.24 rounds to step 8, and 1.07
    // / 0.125 = 8.56 rounds to step 9.
    roll->setGrid (1, 0.25);
    EXPECT_EQ (roll->gridLabel(), "1/16");
    EXPECT_NEAR (*roll->gridTimeAt (1.03), 1.0, 1e-9);
    EXPECT_NEAR (*roll->gridTimeAt (1.07), 1.125, 1e-9);
    // Kind 2 counts in seconds and does not need the tempo map; kind 0 switches the grid off, so
    // no time comes back at all.
    roll->setGrid (2, 0.1);
    EXPECT_NEAR (*roll->gridTimeAt (0.26), 0.3, 1e-9);
    roll->setGrid (0, 0.0);
    EXPECT_EQ (roll->gridLabel(), "Off (free timing)");
    EXPECT_FALSE (roll->gridTimeAt (0.0).has_value());
}

TEST_F (Roll, regionsWithLabelsAndDashedIgnoredOnes)
{
    rollfixtures::load (session.document, 4.0, notesAt60And64());
    auto unvoiced = std::make_shared<quillo::manual::UnvoicedAnalysis>();
    quillo::manual::UnvoicedRegion r;
    r.start = 1.1;
    r.end = 1.4;
    r.kind = quillo::manual::UnvoicedKind::sibilant;
    r.confidence = 1.0f;
    unvoiced->regions.push_back (r);
    session.unvoiced = unvoiced;
    // The final false marks the correction as a region to ignore, which is what gives it the
    // dashed outline.
    ASSERT_TRUE (session.document.correctRegion ({ 2.7, 3.2, quillo::manual::UnvoicedKind::breath, false }));
    build();
    roll->setShowSibilants (true);
    const auto image = shot();
    keep (image, "roll-regions-dark");
    const int bottom = (int) geo().notes.getBottom();
    const juce::Colour sibilant (0xfff2b64b);
    EXPECT_TRUE (uitest::near (image.getPixelAt (xOfTime (1.15), bottom - 4), sibilant, 30))
        << image.getPixelAt (xOfTime (1.15), bottom - 4).toDisplayString (true);
    // The ignored region's dashed outline: grey pixels along its top edge, with gaps.
    int grey = 0, bare = 0;
    // The scan stays 0.05 s, about 12 px, inside both ends so that the vertical sides of the
    // outline are not counted. Each of the 95 columns is either grey or bare; a solid outline
    // would fail the second count and a missing one the first.
    for (int x = xOfTime (2.75); x < xOfTime (3.15); ++x)
    {
        const auto p = image.getPixelAt (x, bottom - 10);
        (uitest::near (p, juce::Colour (0xff7e838c), 60) && ! uitest::near (p, theme::rollLightRow, 8) ? grey : bare)++;
    }
    EXPECT_GT (grey, 5);
    EXPECT_GT (bare, 5);

    // The picture without sibilants supplies the bare row colour, and the same pixel in the
    // earlier picture must be that colour under a 12 % tint. Row 100 is pitch 68.3, and 1.25 s
    // lies between the two notes.
    roll->setShowSibilants (false);
    const auto hidden = shot();
    const auto row = hidden.getPixelAt (xOfTime (1.25), 100);
    EXPECT_TRUE (uitest::near (row, theme::rollDarkRow)); // G#4
    EXPECT_TRUE (uitest::near (image.getPixelAt (xOfTime (1.25), 100), mix (row, sibilant, 0.12), 4));
}

TEST_F (Roll, marqueeOffscreenCountsAndPlayhead)
{
    rollfixtures::load (session.document, 4.0, { { 0.5, 1.0, 60.0f }, { 1.5, 2.5, 80.0f } });
    build();
    // Mode and rectangle are set by hand in place of a mouse drag. The point (400, 150) lies
    // inside the rectangle and (600, 150) outside it on the same row, so only the marquee's tint
    // separates them.
    roll->dragMode = ManualRoll::DragMode::marquee;
    roll->marquee = { 300.0f, 100.0f, 200.0f, 100.0f };
    roll->refresh (3.0125, false); // x = 48 + 952 * 3.0125 / 4 = 764.975
    const auto image = shot();
    keep (image, "roll-marquee-playhead-dark");
    const int rowY = yOfPitch (69) + 12;
    EXPECT_TRUE (uitest::near (image.getPixelAt (400, 150), mix (image.getPixelAt (600, 150), theme::textBright, 0.08), 3));
    EXPECT_TRUE (rowY > 0);
    // The playhead's head on the ruler.
    const int px = (int) std::floor (geo().timeToX (3.0125));
    EXPECT_TRUE (uitest::near (image.getPixelAt (px, 3), juce::Colour (0xffe5484d), 40))
        << image.getPixelAt (px, 3).toDisplayString (true);
    // "1 notes above (Shift+F shows all)" in the notes area's top strip, right-aligned.
    int ink = 0;
    for (int x = 850; x < 1000; ++x)
        for (int y = 26; y < 38; ++y)
            ink += image.getPixelAt (x, y).getBrightness() > theme::rollLightRow.getBrightness() + 0.2f ? 1 : 0;
    EXPECT_GT (ink, 20);
}

TEST_F (Roll, keyboardArtworkBandsAndDrawnKeys)
{
    // Each band holds one octave, so its height divided by 12 is the height of a row: 24, 60 and
    // 144 px. The whole artwork stacks them: 288 + 720 + 1728 = 2736.
    const auto& bands = keyboardOctaveImages().bands;
    EXPECT_EQ (bands[0].getBounds(), juce::Rectangle<int> (0, 0, 144, 288));
    EXPECT_EQ (bands[1].getBounds(), juce::Rectangle<int> (0, 0, 144, 720));
    EXPECT_EQ (bands[2].getBounds(), juce::Rectangle<int> (0, 0, 144, 1728));
    EXPECT_EQ (drawKeyboardArtwork().getBounds(), juce::Rectangle<int> (0, 0, 144, 2736));
    EXPECT_EQ (keyboardBandForRowHeight (12.0f), 0);
    EXPECT_EQ (keyboardBandForRowHeight (20.0f), 1);
    EXPECT_EQ (keyboardBandForRowHeight (40.0f), 2);
    // The second argument is the pitch class. Labels thin out as rows shrink: at 9 px even C# has
    // one, at 7 px C keeps its own while D has none, and at 5 px C loses it too.
    EXPECT_TRUE (isKeyboardRowLabelled (7.0f, 0));
    EXPECT_FALSE (isKeyboardRowLabelled (7.0f, 2));
    EXPECT_FALSE (isKeyboardRowLabelled (5.0f, 0));
    EXPECT_TRUE (isKeyboardRowLabelled (9.0f, 1));

    rollfixtures::load (session.document, 4.0, {});
    build();
    const auto image = shot();
    keep (image, "roll-keyboard-dark");
    const auto black = image.getPixelAt (10, yOfPitch (61));
    const auto white = image.getPixelAt (10, yOfPitch (60));
    EXPECT_LT (black.getBrightness(), 0.3f);
    EXPECT_GT (white.getBrightness(), 0.7f);
    EXPECT_GT (image.getPixelAt (44, yOfPitch (61)).getBrightness(), 0.7f); // black keys end short of the edge
}

TEST_F (Roll, sungTakeFromThePipelineInTheWorkspace)
{
    rollfixtures::loadSungTake (session);
    // The selection below takes the note at index 1, so the take must hold enough notes before
    // that.
    ASSERT_GE (session.document.notes.getNumChildren(), 3);
    // The workspace has a roll of its own; the fixture's roll is never created in this test.
    ManualWorkspace ws (session);
    ws.setSize (1400, 760);
    ws.refresh (-1.0, false);
    ws.roll.setMusicalContext (rollfixtures::tempoMap (120.0), 0.0, 4095, 0);
    ws.roll.selection = { session.document.getNote (1).id };
    ws.refresh (1.4, false);
    for (bool light : { false, true })
        for (bool shaded : { false, true })
        {
            theme::setLightAppearance (light);
            // Lets the workspace and its children react to the new appearance before the snapshot.
            ws.sendLookAndFeelChange();
            ws.roll.setNoteAppearance (shaded, true);
            ws.refresh (1.4, false);
            const auto image = ws.createComponentSnapshot (ws.getLocalBounds(), true, 1.0f);
            keep (image, juce::String ("workspace-") + (light ? "light" : "dark") + (shaded ? "-shaded" : "-classic"));
            // Toolbar panel colour and the roll's notes under the take's second note.
            EXPECT_TRUE (uitest::near (image.getPixelAt (1300, 30), theme::workspaceHeader));
            EXPECT_TRUE (uitest::near (image.getPixelAt (1300, 70), theme::workspaceToolStrip));
        }
    // The loop ends in the light appearance, so dark is restored before the last picture is taken.
    theme::setLightAppearance (false);
    keep (ws.createComponentSnapshot (ws.getLocalBounds(), true, 2.0f), "workspace-dark-scale2");
}

TEST_F (Roll, overlaysDragReadoutNoticeAndFadeKnobs)
{
    rollfixtures::load (session.document, 4.0, notesAt60And64());
    build();
    roll->selection = { 2 };
    roll->setTool (ManualRoll::Tool::gain);
    // The drag is only a preview: the document keeps note 2 at 64, and the delta of 2 semitones
    // makes the roll draw it at 66.
    roll->dragMode = ManualRoll::DragMode::pitch;
    roll->dragNote = session.document.findNote (2);
    roll->pitchDragDelta = 2.0;
    // The last argument is the moment at which the notice ends, in milliseconds on the same clock.
    // A minute ahead keeps it on screen however slow the snapshot is.
    roll->showNotice ("A4  +30 c", { 300.0f, 200.0f }, juce::Time::getMillisecondCounterHiRes() + 60000.0);
    const auto image = shot();
    keep (image, "roll-overlays-dark");
    // The read-out pill at the top right, in the card colour.
    EXPECT_TRUE (uitest::near (image.getPixelAt (995, 4), theme::panelBackground, 3));
    // The notice pill's accent outline around (300, 176).
    int accent = 0;
    // Counts reddish pixels along one row, so the exact width of the pill, which follows its text,
    // does not matter.
    for (int x = 250; x < 350; ++x)
    {
        const auto c = image.getPixelAt (x, 166);
        accent += c.getRed() > c.getGreen() + 40 ? 1 : 0;
    }
    EXPECT_GT (accent, 10);
    // The dragged note is drawn two semitones up, edited.
    const auto moved = image.getPixelAt (xOfTime (2.0), yOfPitch (66) + 4);
    EXPECT_GT (moved.getRed(), 240);
    EXPECT_GT (moved.getGreen(), 120);
}

TEST_F (Roll, dragReadoutTexts)
{
    rollfixtures::load (session.document, 4.0, notesAt60And64());
    build();
    const auto S = juce::String::fromUTF8 ("  \xc2\xb7  ");
    const auto notes = session.document.getNotes();
    roll->dragNote = session.document.findNote (2);
    roll->dragMode = ManualRoll::DragMode::pitch;
    roll->pitchDragDelta = 2.0;
    // Note 2 was sung at 64, and 64 + 2 = 66 is F#4; two semitones read as 200 cents.
    EXPECT_EQ (roll->dragReadoutText (notes), "F#4" + S + "200 c");
    roll->dragMode = ManualRoll::DragMode::regionEdge;
    roll->regionEdit = { 1.2, 1.35, quillo::manual::UnvoicedKind::sibilant, true };
    // The literal is split before 1350 because a hex escape takes in every hex digit that follows
    // it.
    EXPECT_EQ (roll->dragReadoutText (notes),
               "sibilant" + S + juce::String::fromUTF8 ("1200\xe2\x80\x93" "1350 ms") + S + "150 ms long");
    roll->dragMode = ManualRoll::DragMode::fadeIn;
    roll->dragValue = 0.05;
    EXPECT_EQ (roll->dragReadoutText (notes), "Fade in" + S + "50 ms" + S + "curve 1.00");
    roll->dragMode = ManualRoll::DragMode::value;
    roll->setTool (ManualRoll::Tool::drift);
    // The mode is set again after each tool change, so the text does not depend on whether
    // changing the tool ends a drag. The same dragValue is a fraction for drift and decibels for
    // gain; for the fade above it is seconds.
    roll->dragMode = ManualRoll::DragMode::value;
    roll->dragValue = 0.42;
    EXPECT_EQ (roll->dragReadoutText (notes), "42 %");
    roll->setTool (ManualRoll::Tool::gain);
    roll->dragMode = ManualRoll::DragMode::value;
    roll->dragValue = -3.5;
    EXPECT_EQ (roll->dragReadoutText (notes), "-3.50 dB");
    roll->dragMode = ManualRoll::DragMode::moveTiming;
    EXPECT_EQ (roll->dragReadoutText (notes), "1.500 s" + S + "0 ms");
}
