/*
 * Tests the live pitch analyser in its three styles: 0 classic, 1 aura and 2 the tilted dial with
 * scale keys. Hand-made snapshots are fed either to the pure step functions (stepAura, stepTrail),
 * which change a state struct that the test can read, or to a whole CircularAnalyser, which is
 * then painted and sampled. Time never comes from a real clock: the test passes a delta or
 * advances the shared Motion before each update. Animated values need some frames to settle before
 * pixels or repaint counts mean anything. Painted frames are also written as PNG files when a
 * folder is set in the environment.
 */
#include "ui/CircularAnalyser.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillo::ui;

namespace
{
// Builds a frame whose fields agree with each other, because the styles read different ones. Note
// 64 at -30 cents gives pitch 63.7, corrected pitch 64 and cents error -30. Without a target
// argument the target note is -1, meaning none.
AnalyserSnapshot voicedAt (int note, float cents, int target = -1, float level = 0.2f, float confidence = 0.9f)
{
    AnalyserSnapshot s;
    s.voiced = true;
    s.confidence = confidence;
    s.pitch = (float) note + cents / 100.0f;
    s.correctedPitch = (float) note;
    s.centsError = cents;
    s.nearestNote = note;
    s.targetNote = target;
    s.inputLevel = level;
    s.outputLevel = level;
    return s;
}

// Only the input level is set; everything else keeps its default, so this is sound without a
// detected pitch.
AnalyserSnapshot unvoiced (float level = 0.05f)
{
    AnalyserSnapshot s;
    s.inputLevel = level;
    return s;
}

// The canonical frames the snapshots show.
struct Canonical
{
    // The name becomes part of the image file name and also selects the pixel checks by string
    // comparison, so renaming a frame silently drops its checks.
    const char* name;
    AnalyserSnapshot snapshot;
    float bypassFade;
};

// The frames cover each status and both needle limits of interest: near zero, -30 within the
// scale, and -80, which lies beyond the dial's 50 cents and must pin the needle at its end.
std::vector<Canonical> canonicalFrames()
{
    return { { "no-input", AnalyserSnapshot(), 0.0f },
             { "unvoiced", unvoiced(), 0.0f },
             { "in-tune", voicedAt (69, 1.0f, 69), 0.0f },
             { "minus30-target", voicedAt (64, -30.0f, 65), 0.0f },
             { "out-of-range-80", voicedAt (62, -80.0f, 62), 0.0f },
             { "bypassed", voicedAt (69, 1.0f, 69), 1.0f } };
}

// Drives an analyser through frames at 60 Hz on its own clock.
struct Rig
{
    explicit Rig (int style, int width = 764, int height = 322) : analyser (motion)
    {
        analyser.setBounds (0, 0, width, height);
        analyser.setStyle (style);
        analyser.setVisible (true);
        // Bits of the mask are pitch classes with C as bit 0: 0xAB5 sets 0, 2, 4, 5, 7, 9 and 11,
        // the C major scale, and the second argument makes C the root.
        analyser.setScaleNotes (0xAB5, 0);
    }

    // Both the frame delta and the running time move before the update, since smoothing needs the
    // first and the age of trail points the second.
    void run (const AnalyserSnapshot& s, int frames, double delta = 1.0 / 60.0)
    {
        for (int i = 0; i < frames; ++i)
        {
            motion.frameDelta = delta;
            motion.now += delta;
            analyser.update (s);
        }
    }

    // Must stay declared before the analyser: members are built in declaration order and the
    // analyser is constructed from it.
    theme::Motion motion;
    CircularAnalyser analyser;
};

// With the variable unset this yields an empty File, which writeShot takes as the sign to write
// nothing.
juce::File shotFolder()
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("TESSIVO_SHOT_DIR", {});
    return dir.isEmpty() ? juce::File() : juce::File (dir);
}

void writeShot (const juce::Image& image, const juce::String& name)
{
    const auto dir = shotFolder();
    if (dir == juce::File())
        return;
    dir.createDirectory();
    const auto file = dir.getChildFile (name + ".png");
    // FileOutputStream appends to an existing file, so an old image has to go first or the new PNG
    // would follow its bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// How far a colour leans to the dial's blue.
bool bluish (juce::Colour c) { return c.getBlue() > c.getRed() + 60; }
// Both comparisons are needed: red over blue rules out violet, and red over green rules out
// yellow.
bool reddish (juce::Colour c) { return c.getRed() > c.getBlue() + 80 && c.getRed() > c.getGreen() + 60; }
} // namespace

TEST (CircularAnalyser, keysSitOnTheOctaveLayout)
{
    theme::Motion motion;
    CircularAnalyser a (motion);
    // The octave is exactly 346 px wide: seven white keys of 46 px every 50 px, the last ending at
    // 300 + 46. The black keys sit 30 px higher.
    a.setBounds (0, 0, 346, 120);
    struct Row { int pc; int x, y, w, h; };
    const Row rows[] = { { 0, 0, 92, 46, 26 }, { 1, 31, 62, 34, 26 }, { 2, 50, 92, 46, 26 }, { 3, 81, 62, 34, 26 },
                         { 4, 100, 92, 46, 26 }, { 5, 150, 92, 46, 26 }, { 6, 181, 62, 34, 26 }, { 7, 200, 92, 46, 26 },
                         { 8, 231, 62, 34, 26 }, { 9, 250, 92, 46, 26 }, { 10, 281, 62, 34, 26 }, { 11, 300, 92, 46, 26 } };
    for (const auto& r : rows)
        EXPECT_EQ (a.keys[(size_t) r.pc]->getBounds(), juce::Rectangle<int> (r.x, r.y, r.w, r.h)) << r.pc;

    a.setBounds (0, 0, 300, 120);
    // The octave is centred, so the offset is (300 - 346) / 2 = -23; the overflow is the same on
    // the right.
    EXPECT_EQ (a.keys[0]->getX(), -23); // narrower than an octave: the keys overflow to the left

    const char* names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    for (int i = 0; i < 12; ++i)
    {
        auto& key = *a.keys[(size_t) i];
        EXPECT_EQ (key.getTitle(), juce::String ("Scale note ") + names[i]);
        EXPECT_EQ (key.getTooltip(), juce::String ("Click to add or remove ") + names[i] + " from the scale (a custom scale).");
        EXPECT_EQ (key.isBlack, juce::String (names[i]).contains ("#"));
        // A new analyser is in the classic style, where the keys exist and are laid out but stay
        // hidden.
        EXPECT_FALSE (key.isVisible());
    }
    EXPECT_EQ (a.getTitle(), "Live pitch analyser");
    EXPECT_EQ (a.getTooltip(), "Pitch error relative to the nearest note. Right-click to edit scale notes.");
}

TEST (CircularAnalyser, styleSwitchesTooltipKeysAndResetsState)
{
    theme::Motion motion;
    CircularAnalyser a (motion);
    a.setVisible (true);
    // The state is dirtied by hand, so the reset seen after setStyle is the work of that call and
    // not just the initial values.
    a.aura.lastNote = 60;
    a.trail.count = 5;
    a.setStyle (1);
    EXPECT_TRUE (a.getTooltip().startsWith ("Pitch: nearest chromatic note on the A4 reference grid."));
    EXPECT_EQ (a.aura.lastNote, -1);
    EXPECT_EQ (a.trail.count, 0);
    EXPECT_FALSE (a.keys[0]->isVisible());
    a.setStyle (2);
    EXPECT_TRUE (a.keys[0]->isVisible());
    EXPECT_EQ (a.getTooltip(), "Pitch error relative to the nearest note. Right-click to edit scale notes.");
    a.setStyle (0);
    EXPECT_FALSE (a.keys[0]->isVisible());
}

TEST (CircularAnalyser, scaleNotesSetTogglesTitlesAndRoot)
{
    theme::Motion motion;
    CircularAnalyser a (motion);
    // 0x6AD sets bits 0, 2, 3, 5, 7, 9 and 10, so D is in the scale and C# is not.
    a.setScaleNotes (0x6AD, 2);
    EXPECT_TRUE (a.keys[2]->getToggleState());
    EXPECT_FALSE (a.keys[1]->getToggleState());
    EXPECT_TRUE (a.keys[2]->isRoot);
    EXPECT_EQ (a.keys[2]->getTitle(), "Scale note D (root)");

    // The foreign title acts as a marker: if the repeated call rewrote the keys, "changed" would
    // be lost.
    a.keys[3]->setTitle ("changed");
    a.setScaleNotes (0x6AD, 2); // the same mask and root: nothing is touched
    EXPECT_EQ (a.keys[3]->getTitle(), "changed");

    // 12 is no pitch class, so no key can be the root. The mask is unchanged, which shows that a
    // new root alone is enough to refresh the titles.
    a.setScaleNotes (0x6AD, 12);
    for (auto& key : a.keys)
        EXPECT_FALSE (key->isRoot);
    EXPECT_EQ (a.keys[2]->getTitle(), "Scale note D");
}

TEST (CircularAnalyser, pressesAskForTheMenuAndKeysReportTheirPitchClass)
{
    theme::Motion motion;
    CircularAnalyser a (motion);
    a.setBounds (0, 0, 764, 322);
    a.setStyle (2);
    int menus = 0, clicked = -1;
    a.onScaleMenuRequested = [&] { ++menus; };
    a.onScaleNoteClicked = [&] (int pc) { clicked = pc; };

    // Only the right-button press may ask for the menu; the plain press that follows has to leave
    // the count at 1.
    a.mouseDown (uitest::mouseAt (a, { 10, 10 }, { 10, 10 }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    EXPECT_EQ (menus, 1);
    a.mouseDown (uitest::mouseAt (a, { 10, 10 }, { 10, 10 }));
    EXPECT_EQ (menus, 1);

    a.setScaleNotes (0xAB5, 0);
    auto& fSharp = *a.keys[6];
    EXPECT_FALSE (fSharp.getToggleState());
    // The click is delivered through the message queue, hence the pump before the result is read.
    fSharp.triggerClick();
    uitest::pump();
    EXPECT_EQ (clicked, 6);
    // A key reports its click but does not toggle itself; its state comes from setScaleNotes, so
    // the owner decides what the new scale is.
    EXPECT_FALSE (fSharp.getToggleState());
}

TEST (CircularAnalyser, dialAnglesAndReadOutTexts)
{
    struct Angle { float cents; float radians; };
    // This dial turns 3 degrees per cent and stops at 50 cents: 10 cents is 30 degrees (0.5236)
    // and 80 is held at 150 degrees (2.618). Infinity is treated like NaN and gives 0 instead of
    // the end stop.
    const Angle angles[] = { { 0.0f, 0.0f }, { 10.0f, 0.5235988f }, { -50.0f, -2.617994f }, { 80.0f, 2.617994f },
                             { -200.0f, -2.617994f }, { NAN, 0.0f }, { INFINITY, 0.0f } };
    for (const auto& row : angles)
        EXPECT_NEAR (centsToDialAngle (row.cents), row.radians, 1.0e-5f) << row.cents;

    struct Text { float cents; const char* dial; const char* aura; };
    // The two texts round halves differently. The dial goes to the even number (0.5 to 0, 1.5 to
    // 2, 2.5 to 2), the aura away from zero (0.5 to 1, 2.5 to 3, -0.5 to -1). A result of zero
    // carries no sign in either.
    const Text texts[] = { { 0.5f, "0 c", "+1 c" }, { 0.6f, "+1 c", "+1 c" }, { -3.4f, "-3 c", "-3 c" }, { 1.5f, "+2 c", "+2 c" },
                           { 2.5f, "+2 c", "+3 c" }, { -0.4f, "0 c", "0 c" }, { -0.5f, "0 c", "-1 c" }, { 0.0f, "0 c", "0 c" } };
    for (const auto& row : texts)
    {
        EXPECT_EQ (dialCentsText (row.cents), juce::String (row.dial)) << row.cents;
        EXPECT_EQ (auraCentsText (row.cents), juce::String (row.aura)) << row.cents;
    }

    // The octave is note / 12 - 1, so 60 is C4, and 127 is 10 - 1 = 9 with remainder 7, which is
    // G9.
    EXPECT_EQ (analyserNoteLabel (60), "C4");
    EXPECT_EQ (analyserNoteLabel (69), "A4");
    EXPECT_EQ (analyserNoteLabel (0), "C-1");
    EXPECT_EQ (analyserNoteLabel (127), "G9");

    struct Pill { bool voiced; float level; float bypass; const char* classic; const char* dial; };
    // Bypass outranks the voice, but only above 0.5: a fade of 0.6 reads "Bypassed" and exactly
    // 0.5 does not. The classic text takes a ready-made input flag, while the dial's takes the
    // level itself.
    const Pill pills[] = { { false, 0.0f, 0.0f, "No input", "Play audio to see pitch" },
                           { false, 0.01f, 0.0f, "Unvoiced", "Unvoiced" },
                           { true, 0.01f, 0.0f, "Voice detected", "Voice detected" },
                           { true, 0.01f, 0.6f, "Bypassed", "Bypassed" },
                           { true, 0.01f, 0.5f, "Voice detected", "Voice detected" } };
    for (const auto& p : pills)
    {
        EXPECT_EQ (CircularAnalyser::classicStatusText (p.voiced, p.level > 0.0001f, p.bypass), juce::String (p.classic));
        EXPECT_EQ (dialStatusText (p.voiced, p.level, p.bypass), juce::String (p.dial));
    }
    const char* modes[4] = { "No input", "Listening", "Tracking", "Bypassed" };
    for (int m = 0; m < 4; ++m)
        EXPECT_EQ (auraStatusText (m), juce::String (modes[m]));
}

TEST (CircularAnalyser, auraTimingsClearTheNoteThenTheHistory)
{
    AuraState st;
    const auto tracked = voicedAt (60, 12.0f, 61);
    // Half a second of tracking lets presence and level rise close to their targets before the
    // release is timed.
    for (int i = 0; i < 30; ++i)
        stepAura (st, tracked, 1.0 / 60.0, false, 0.0f);
    EXPECT_TRUE (st.active);
    EXPECT_EQ (st.mode, 2);
    EXPECT_EQ (st.lastNote, 60);
    EXPECT_EQ (st.targetNote, 61);
    EXPECT_GT (st.presence, 0.9f);
    EXPECT_GT (st.level, 0.5f);

    // Tracking stops; the input stays on for a while.
    const auto quiet = unvoiced (0.05f);
    double t = 0.0;
    // Stops after six steps, at 0.30 s, because a seventh would reach the limit. The note is held
    // for this time, so a short gap in the voice does not blank the display, whereas the target is
    // dropped without waiting.
    while (t + 0.05 < 0.35)
    {
        stepAura (st, quiet, 0.05, false, 0.0f);
        t += 0.05;
    }
    EXPECT_EQ (st.lastNote, 60) << "still held before 0.35 s";
    EXPECT_EQ (st.targetNote, -1);
    stepAura (st, quiet, 0.05, false, 0.0f);
    EXPECT_EQ (st.lastNote, -1);
    EXPECT_EQ (st.cents, 0.0f);
    EXPECT_EQ (st.presence, 0.0f);
    // The input level of 0.05 is still there, so the mode falls back to 1 (listening) and not to
    // 0.
    EXPECT_EQ (st.mode, 1);

    // Silence: 0.45 s without input and tracking flattens everything.
    const AnalyserSnapshot silent;
    // Eight steps of 0.05 s make 0.40 s, short of the limit, so some history must survive. The
    // next step of 0.06 s crosses 0.45 s and clears it all at once.
    for (int i = 0; i < 8; ++i)
        stepAura (st, silent, 0.05, false, 0.0f);
    EXPECT_LT (st.silenceTime, 0.45);
    bool historyLeft = false;
    for (auto h : st.levelHistory)
        historyLeft |= h != 0.0f;
    EXPECT_TRUE (historyLeft);
    stepAura (st, silent, 0.06, false, 0.0f);
    for (auto h : st.levelHistory)
        EXPECT_EQ (h, 0.0f);
    for (auto r : st.ringOffset)
        EXPECT_EQ (r, 0.0f);
    EXPECT_EQ (st.mode, 0);
    // The return value tells the caller whether a repaint is due, so a flat state has to report no
    // change.
    EXPECT_FALSE (stepAura (st, silent, 0.05, false, 0.0f)) << "a flat, silent ring does not change";

    // Frame deltas: above 0.1 s counts as 0.1 s, NaN as 0.
    AuraState a, b;
    // A stall of 5 s must give the same level as a single step of 0.1 s; otherwise one late frame
    // would jump the animation to its end.
    stepAura (a, quiet, 5.0, false, 0.0f);
    stepAura (b, quiet, 0.1, false, 0.0f);
    EXPECT_EQ (a.level, b.level);
    AuraState c;
    // A NaN delta must not leak into the timers, since NaN would stick in every later sum.
    stepAura (c, quiet, NAN, false, 0.0f);
    EXPECT_EQ (c.level, 0.0f);
    EXPECT_EQ (c.historyTimer, 0.0);

    EXPECT_TRUE (stepAura (c, quiet, 0.016, false, 0.9f));
    // Bypass sets mode 3 even though the same quiet input would otherwise read as listening.
    EXPECT_EQ (c.mode, 3);
}

TEST (CircularAnalyser, auraTracksOutOfRangeAndNonFiniteInput)
{
    AuraState st;
    stepAura (st, voicedAt (62, -80.0f, 62), 1.0 / 60.0, false, 0.0f);
    EXPECT_TRUE (st.outOfRange);
    // The raw error keeps its full -80 beside the flag; it is not cut to the dial's 50 cents.
    EXPECT_EQ (st.rawCents, -80.0f);

    // The frame says voiced with good confidence, yet a pitch that is not finite must keep the
    // ring from tracking.
    auto bad = voicedAt (62, 10.0f);
    bad.pitch = NAN;
    AuraState nf;
    stepAura (nf, bad, 1.0 / 60.0, false, 0.0f);
    EXPECT_FALSE (nf.active);
    auto low = voicedAt (62, 10.0f, -1, 0.2f, 0.3f);
    stepAura (nf, low, 1.0 / 60.0, false, 0.0f);
    EXPECT_FALSE (nf.active) << "confidence below 0.4 is not trusted";
    auto nanLevel = voicedAt (62, 10.0f);
    nanLevel.inputLevel = NAN;
    nanLevel.confidence = NAN;
    // A fresh state is used, so a level of exactly 0 proves that the NaN input added nothing.
    AuraState z;
    stepAura (z, nanLevel, 1.0 / 60.0, false, 0.0f);
    EXPECT_EQ (z.level, 0.0f);
    EXPECT_FALSE (z.active);
}

TEST (CircularAnalyser, trailHoldsAtMost160PointsForPointSixSeconds)
{
    DialTrail trail;
    const auto v = voicedAt (60, 0.0f);
    double now = 0.0;
    // 300 frames of 1 ms span only 0.3 s, so no point is old enough to expire and the limit of 160
    // is what stops the count.
    for (int i = 0; i < 300; ++i)
    {
        now += 0.001;
        stepTrail (trail, v, 0.0f, now, 0.001, false);
    }
    EXPECT_EQ (trail.count, 160);
    EXPECT_TRUE (trail.held (159).joined);

    // A jump of more than 20 cents, or a gap of 0.1 s, starts a new segment.
    stepTrail (trail, v, 20.0f, now += 0.001, 0.001, false);
    EXPECT_TRUE (trail.held (trail.count - 1).joined);
    stepTrail (trail, v, 41.0f, now += 0.001, 0.001, false);
    EXPECT_FALSE (trail.held (trail.count - 1).joined);
    stepTrail (trail, v, 41.0f, now += 0.1, 0.1, false);
    EXPECT_FALSE (trail.held (trail.count - 1).joined);

    // Unvoiced frames add nothing; points older than 0.6 s go.
    const AnalyserSnapshot none;
    // The calls pass now + 0.59 without moving now. The newest point is then 0.59 s old and stays,
    // while the one before it is 0.1 s older and goes, leaving 1.
    stepTrail (trail, none, 0.0f, now + 0.59, 0.016, false);
    EXPECT_EQ (trail.count, 1);
    stepTrail (trail, none, 0.0f, now + 0.61, 0.016, false);
    EXPECT_EQ (trail.count, 0);

    // Reduce motion: no trail, the glows take their targets.
    DialTrail calm;
    // Reduced motion is the last argument. The glows reach 1 in this single step because they skip
    // their fade.
    stepTrail (calm, voicedAt (60, 2.0f), 2.0f, 1.0, 0.016, true);
    EXPECT_EQ (calm.count, 0);
    EXPECT_EQ (calm.voiceGlow, 1.0f);
    EXPECT_EQ (calm.inTuneGlow, 1.0f);
    // Nearest note 60 differs from target 62, so being 2 cents from a semitone does not count as
    // in tune.
    stepTrail (calm, voicedAt (60, 2.0f, 62), 2.0f, 1.1, 0.016, true);
    EXPECT_EQ (calm.inTuneGlow, 0.0f) << "off its target is not in tune";
}

TEST (CircularAnalyser, tiltTwentyCamera)
{
    Dial3DRenderer r (20.0f);
    EXPECT_NEAR (r.scale, 0.906419f, 1.0e-4f);
    // 382 is half the 764 px canvas, so the middle of the dial projects onto its vertical centre
    // line.
    EXPECT_NEAR (r.offsetX, 382.0f, 1.0e-3f);
    EXPECT_NEAR (r.offsetY, 117.493f, 1.0e-2f);
    EXPECT_NEAR (r.project (0.0f, 0.0f, 0.0f).x, 382.0f, 1.0e-3f);
    // +50 cents is +120 degrees: pointing away from the viewer.
    EXPECT_LT (std::cos (50.0f * 2.4f * juce::MathConstants<float>::pi / 180.0f), 0.0f);

    EXPECT_TRUE (r.dirtyRegions ({ 0, 0, 0, 0 }, 0.0f, DialTrail()).isEmpty());
    const auto dirty = r.dirtyRegions ({ 0, 0, 764, 260 }, 0.0f, DialTrail());
    EXPECT_EQ (dirty.getNumRectangles(), 2);
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 764, 260).contains (dirty.getBounds()));
    // Twice as wide: the same canvas, centred with a 382-unit margin.
    const auto wide = r.dirtyRegions ({ 0, 0, 1528, 260 }, 0.0f, DialTrail());
    // The canvas keeps its 764 units and is centred in 1528, which moves the regions right by
    // (1528 - 764) / 2 = 382.
    EXPECT_EQ (wide.getBounds().getX(), dirty.getBounds().getX() + 382);
}

TEST (CircularAnalyser, dialRepaintsNothingForAStaticVoicelessFrame)
{
    theme::Motion motion;
    CircularAnalyser a (motion);
    a.setBounds (0, 0, 764, 322);
    a.setStyle (2);
    auto& counter = uitest::countRepaints (a);
    const AnalyserSnapshot none;
    // Two seconds of frames let the first repaint and any fades finish. The counter is cleared
    // afterwards, so the next second must be completely still.
    for (int i = 0; i < 120; ++i)
    {
        motion.now += 1.0 / 60.0;
        a.update (none);
    }
    counter.count = 0;
    for (int i = 0; i < 60; ++i)
    {
        motion.now += 1.0 / 60.0;
        a.update (none);
    }
    EXPECT_EQ (counter.count, 0);

    // A voice repaints only the dirty rectangles, never the whole analyser.
    for (int i = 0; i < 10; ++i)
    {
        motion.now += 1.0 / 60.0;
        a.update (voicedAt (60, 5.0f));
    }
    EXPECT_GT (counter.count, 0);
    // Compares the area of the box around the dirty regions with the whole 764 by 260 dial.
    EXPECT_LT (a.dialDirty.getBounds().getWidth() * a.dialDirty.getBounds().getHeight(), 764 * 260);
}

TEST (CircularAnalyser, auraRepaintsOnlyOnChangeAndClassicEveryFrame)
{
    theme::Motion motion;
    CircularAnalyser a (motion);
    a.setBounds (0, 0, 764, 260);
    a.setStyle (1);
    auto& counter = uitest::countRepaints (a);
    const AnalyserSnapshot none;
    for (int i = 0; i < 60; ++i)
        a.update (none);
    counter.count = 0;
    for (int i = 0; i < 30; ++i)
        a.update (none);
    EXPECT_EQ (counter.count, 0);

    theme::Motion m2;
    CircularAnalyser c (m2);
    c.setBounds (0, 0, 764, 260);
    auto& classic = uitest::countRepaints (c);
    for (int i = 0; i < 30; ++i)
        c.update (none);
    // The classic style has no change test: 30 identical frames give 30 repaints, while the
    // settled aura above gives none.
    EXPECT_EQ (classic.count, 30);
}

TEST (CircularAnalyser, hidingClearsTheAnimatedState)
{
    Rig rig (2);
    rig.run (voicedAt (60, 3.0f), 20);
    EXPECT_GT (rig.analyser.trail.count, 0);
    rig.analyser.setVisible (false);
    EXPECT_EQ (rig.analyser.trail.count, 0);
    // The glow targets are 0 and 1, so -1 cannot be mistaken for a glow that was really painted.
    EXPECT_EQ (rig.analyser.dialKey.voiceGlow, -1.0f);
}

TEST (CircularAnalyser, appearanceSwitchRebuildsThePlatterAtTheSameSize)
{
    uitest::DarkAppearance dark;
    Rig rig (2);
    rig.run (AnalyserSnapshot(), 2);
    uitest::paint (rig.analyser);
    // The platter is cached, so the second paint must not build it again. An appearance switch
    // leaves the size alone, which means that the cache has to depend on the appearance as well.
    const int builds = rig.analyser.dialRenderer.backgroundBuilds;
    uitest::paint (rig.analyser);
    EXPECT_EQ (rig.analyser.dialRenderer.backgroundBuilds, builds);
    theme::setLightAppearance (true);
    uitest::paint (rig.analyser);
    EXPECT_EQ (rig.analyser.dialRenderer.backgroundBuilds, builds + 1);
}

TEST (CircularAnalyser, canonicalSnapshotsInEveryStyleAndAppearance)
{
    uitest::DarkAppearance restore;
    const char* styles[3] = { "classic", "blueAura", "dial3d" };
    for (bool light : { false, true })
    {
        theme::setLightAppearance (light);
        for (int style = 0; style < 3; ++style)
            for (const auto& frame : canonicalFrames())
            {
                // The dial style needs 62 px more height than the others for the keys below it;
                // the dial area itself stays 260 px high.
                Rig rig (style, 764, style == 2 ? 322 : 260);
                rig.motion.bypassFade = frame.bypassFade;
                // 45 frames are 0.75 s, enough for the needle and glows to come near their targets
                // before the picture is taken.
                rig.run (frame.snapshot, 45);
                const auto image = rig.analyser.createComponentSnapshot (rig.analyser.getLocalBounds(), true, 1.0f);
                const juce::String name = juce::String (styles[style]) + "-" + frame.name + (light ? "-light" : "-dark");
                writeShot (image, "analyser-" + name);

                const juce::String which (frame.name);
                SCOPED_TRACE (name.toStdString());
                if (style == 0)
                {
                    // The needle at radius 90 on its angle: red while voiced, the face otherwise.
                    const float cents = juce::jlimit (-50.0f, 50.0f, frame.snapshot.centsError);
                    // The classic needle also turns 3 degrees per cent: -30 cents is -90 degrees,
                    // which puts the sample at (294, 124), straight left of the centre (382, 124).
                    const float a = cents * 3.0f * juce::MathConstants<float>::pi / 180.0f;
                    const auto px = image.getPixelAt (juce::roundToInt (382 + 88 * std::sin (a)), juce::roundToInt (124 - 88 * std::cos (a)));
                    if (frame.snapshot.voiced && frame.bypassFade < 0.5f)
                    {
                        EXPECT_TRUE (reddish (px)) << px.toDisplayString (true);
                    }
                    else
                    {
                        EXPECT_FALSE (reddish (px)) << px.toDisplayString (true);
                    }
                }
                else if (style == 1)
                {
                    // The needle's glow at radius 97 on the tracked angle.
                    if (which == "in-tune" || which == "out-of-range-80")
                    {
                        // In tune, the needle is looked for at the smoothed value it was drawn
                        // with. At -80 it is pinned, so the sample uses -50, which is -150 degrees
                        // and lies near (334, 208).
                        const float a = centsToDialAngle (which == "in-tune" ? rig.analyser.aura.cents : -50.0f);
                        EXPECT_TRUE (bluish (image.getPixelAt (juce::roundToInt (382 + 97 * std::sin (a)), juce::roundToInt (124 - 97 * std::cos (a)))));
                    }
                    // The gauge face is dark blue in both appearances.
                    const auto face = image.getPixelAt (382, 124 - 30);
                    EXPECT_LT (face.getBrightness(), 0.35f);
                }
                else
                {
                    // The needle points at the viewer when in tune: its top lies on the near half.
                    const auto& r = rig.analyser.dialRenderer;
                    // The tilted dial turns only 2.4 degrees per cent, unlike the other two
                    // styles, so centsToDialAngle cannot be used here.
                    const float a = rig.analyser.smoothedCents * 2.4f * juce::MathConstants<float>::pi / 180.0f;
                    // Takes a point 160 units out along the needle and slightly above the platter,
                    // and lets the renderer's own camera map it to the image.
                    const auto mid = r.project (160.0f * std::sin (a), 5.0f, 160.0f * std::cos (a));
                    const auto px = image.getPixelAt (juce::roundToInt (mid.x), juce::roundToInt (mid.y));
                    if (which == "in-tune")
                    {
                        EXPECT_TRUE (bluish (px)) << px.toDisplayString (true);
                    }
                    if (which == "no-input")
                    {
                        EXPECT_FALSE (bluish (px)) << px.toDisplayString (true);
                    }
                    // The keys are painted below the dial.
                    const auto key = rig.analyser.keys[0]->getBounds().getCentre();
                    const auto keyPixel = image.getPixelAt (key.x, key.y + 6);
                    EXPECT_TRUE (keyPixel.getGreen() > keyPixel.getRed() + 40) << "C is in the scale: its cap is lit";
                }
            }
    }
}

TEST (CircularAnalyser, vectorFallbacksDrawTheCompleteDial)
{
    uitest::DarkAppearance restore;
    // The switch is static and applies to every analyser, so the vector image must be finished
    // before it is turned back on, and it must be back on before the second rig paints.
    AnalyserArtwork::setBitmapsEnabled (false);
    Rig rig (2);
    rig.run (voicedAt (69, 1.0f, 69), 45);
    const auto image = rig.analyser.createComponentSnapshot (rig.analyser.getLocalBounds(), true, 1.0f);
    AnalyserArtwork::setBitmapsEnabled (true);
    writeShot (image, "analyser-dial3d-vector-dark");

    Rig withArt (2);
    withArt.run (voicedAt (69, 1.0f, 69), 45);
    writeShot (withArt.analyser.createComponentSnapshot (withArt.analyser.getLocalBounds(), true, 2.0f), "analyser-dial3d-in-tune-dark-x2");
    const auto art = withArt.analyser.createComponentSnapshot (withArt.analyser.getLocalBounds(), true, 1.0f);
    // These flags show that the two images really came from different paths; without them,
    // comparing two equal bitmap dials would pass as well.
    EXPECT_FALSE (rig.analyser.dialRenderer.background.fromBitmap);
    EXPECT_TRUE (withArt.analyser.dialRenderer.background.fromBitmap);

    // Both paths draw the same dial: compare a grid of probes with a loose tolerance.
    int far = 0, probes = 0;
    for (int y = 10; y < 250; y += 12)
        for (int x = 20; x < 744; x += 16)
        {
            ++probes;
            if (! uitest::near (image.getPixelAt (x, y), art.getPixelAt (x, y), 40))
                ++far;
        }
    // The grid has 20 rows of 46 probes, 920 in all, so at most 45 may differ: just under 5 %,
    // which allows for edges that fall differently.
    EXPECT_LT (far, probes / 20);
}

TEST (CircularAnalyser, artworkHasTheSkinSizes)
{
    struct Row { AnalyserArtwork::Kind kind; int w, h; };
    // The platter and hub are drawn at three times the dial's 764 by 260, which makes them 2292 by
    // 780. They must share one size to line up when laid over each other.
    const Row rows[] = { { AnalyserArtwork::keyCaps, 783, 87 }, { AnalyserArtwork::rootMark, 42, 42 },
                         { AnalyserArtwork::platter, 2292, 780 }, { AnalyserArtwork::hubOverlay, 2292, 780 } };
    for (const auto& r : rows)
    {
        const auto image = AnalyserArtwork::draw (r.kind);
        EXPECT_EQ (image.getWidth(), r.w);
        EXPECT_EQ (image.getHeight(), r.h);
    }
    // The hub overlay is transparent away from the hub and box; the platter covers its centre.
    const auto overlay = AnalyserArtwork::draw (AnalyserArtwork::hubOverlay);
    EXPECT_EQ (overlay.getPixelAt (30, 30).getAlpha(), 0);
    // 1146 is half of 2292, so the sample sits on the vertical centre line of the platter.
    EXPECT_EQ (AnalyserArtwork::draw (AnalyserArtwork::platter).getPixelAt (1146, 420).getAlpha(), 255);
}

TEST (CircularAnalyser, classicFaceFollowsTheAppearance)
{
    uitest::DarkAppearance restore;
    Rig rig (0, 764, 260);
    rig.run (AnalyserSnapshot(), 2);
    const auto dark = uitest::paint (rig.analyser).getPixelAt (382, 124 - 75);
    theme::setLightAppearance (true);
    // No frame is run between the two paints, so the face has to change with the appearance alone
    // and not wait for the next update.
    const auto light = uitest::paint (rig.analyser).getPixelAt (382, 124 - 75);
    EXPECT_LT (dark.getBrightness(), 0.2f);
    EXPECT_GT (light.getBrightness(), 0.85f);
}
