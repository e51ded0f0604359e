/*
 * Draws the piano roll: rows, time grid, keyboard, note bodies, pitch curves, unvoiced regions and
 * playhead. paintRollContent is the way in; it builds one RollGeometry from the bounds and the
 * view and hands it to the painters in back-to-front order, so a later layer covers an earlier
 * one. What to show comes from RollPaintContext, whose pointers may be null and are tested before
 * use. Notes and frames carry source time, and each painter converts to playback time before it
 * asks the geometry for an x. Apart from the keyboard images and the separator string, which are
 * built once, nothing survives a call.
 */
#include "ui/manual/RollPainter.h"

#include "manual/render/TimeWarp.h"
#include "manual/render/UnvoicedRendering.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quillo::ui
{
using quillo::manual::Analysis;
using quillo::manual::AnalysisFrame;
using quillo::manual::ManualDocument;
using quillo::manual::UnvoicedKind;
using quillo::manual::ViewRange;
using Note = ManualDocument::Note;

namespace
{
const char* const noteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// The second modulo keeps rows below zero in range: -1 gives 11, not -1, which matters where the
// result indexes noteNames or shifts the scale mask.
int pitchClass (int midi) { return ((midi % 12) + 12) % 12; }

juce::Colour regionColour (UnvoicedKind kind)
{
    switch (kind)
    {
        case UnvoicedKind::sibilant: return theme::rollSibilant;
        case UnvoicedKind::fricative: return theme::rollFricative;
        case UnvoicedKind::breath: return theme::rollBreath;
        case UnvoicedKind::plosive: return theme::rollPlosive;
        case UnvoicedKind::ambiguous: return theme::rollAmbiguous;
    }
    // Reached by kinds the switch doesn't name; regionLabel ends the same way, with an empty
    // label.
    return theme::rollUnknownRegion;
}

const char* regionLabel (UnvoicedKind kind)
{
    switch (kind)
    {
        case UnvoicedKind::sibilant: return "s";
        case UnvoicedKind::fricative: return "f";
        case UnvoicedKind::breath: return "br";
        case UnvoicedKind::plosive: return "t";
        case UnvoicedKind::ambiguous: return "?";
    }
    return "";
}

// Replaces the colour's alpha with a fraction from 0 to 1, whereas alphaTimes below scales the
// alpha it already has. Both clamp before the cast to eight bits, so a factor out of range can't
// wrap around.
juce::Colour at (juce::Colour c, double alpha) { return c.withAlpha ((juce::uint8) juce::roundToInt (juce::jlimit (0.0, 1.0, alpha) * 255.0)); }

juce::Colour alphaTimes (juce::Colour c, double factor)
{
    return c.withAlpha ((juce::uint8) juce::roundToInt (juce::jlimit (0.0, 255.0, c.getAlpha() * factor)));
}

// A value that isn't finite never counts as a difference, so a NaN field can't make a note look
// edited. Differences up to 1e-5 are taken as rounding.
bool differs (double a, double b) { return std::isfinite (a) && std::isfinite (b) && std::abs (a - b) > 1e-5; }

double takeLength (const RollPaintContext& c, const std::vector<Note>& notes, double t1)
{
    // The length of the audio wins where there is audio. Otherwise the end of the last note stands
    // in, which assumes the notes are in time order, and the view's end is the least length
    // returned.
    if (c.monoSamples != nullptr && ! c.monoSamples->empty() && c.sampleRate > 0.0)
        return (double) c.monoSamples->size() / c.sampleRate;
    return std::max (notes.empty() ? 0.0 : notes.back().end, t1);
}

void fillDashed (juce::Graphics& g, const juce::Path& shape, float on, float off, float width, juce::Colour colour)
{
    juce::Path dashed;
    const float dashes[] = { on, off };
    // The dashed stroke comes back as a closed outline of the dashes, so it is filled rather than
    // stroked.
    juce::PathStrokeType (width).createDashedStroke (dashed, shape, dashes, 2);
    g.setColour (colour);
    g.fillPath (dashed);
}

//==============================================================================
// The frame around the notes.

void paintBackground (juce::Graphics& g, const RollGeometry& geo, const RollPaintContext& c, int i0, int i1)
{
    const auto& n = geo.notes;
    const float rowH = (float) geo.rowHeight();
    if (geo.unpitchedBand)
    {
        g.setColour (theme::rollDarkRow);
        g.fillRect (n);
        g.setColour (theme::rollLightRow);
        // Five rows, from pitch 57.5 to 62.5, centred on the fixed pitch 60 at which noteBounds
        // places notes in this mode.
        g.fillRect (juce::Rectangle<float> (n.getX(), (float) geo.pitchToY (62.5), n.getWidth(), 5.0f * rowH));
        return;
    }
    juce::Graphics::ScopedSaveState save (g);
    // The row range overshoots the view by a fraction of a row at both ends, so the rows need the
    // clip to stay out of the ruler.
    g.reduceClipRegion (n.getSmallestIntegerContainer());
    const auto outside = theme::rollBackground.darker (0.15f);
    for (int i = i0; i < i1; ++i)
    {
        // Row i covers pitches i - 0.5 to i + 0.5, and y is its top edge.
        const float y = (float) geo.pitchToY (i + 0.5);
        const int pc = pitchClass (i);
        const bool inMask = (c.scaleMask >> pc) & 1;
        if (c.scaleNotesOnly && ! inMask)
        {
            g.setColour (outside);
            g.fillRect (juce::Rectangle<float> (n.getX(), y, n.getWidth(), rowH));
            continue;
        }
        // A mask of 4095 has all twelve bits set and so can't tell rows apart; the rows are then
        // shaded like the white and black keys. With a real scale, the rows in it are the light
        // ones.
        const bool light = c.scaleMask == 4095 ? ! isBlackKey (i) : inMask;
        g.setColour (light ? theme::rollLightRow : theme::rollDarkRow);
        g.fillRect (juce::Rectangle<float> (n.getX(), y, n.getWidth(), rowH));
        if (c.showGrid)
        {
            g.setColour (pc == 0 ? theme::rollOctaveLine : theme::rollRowLine);
            // The line straddles the lower border of the row. For pitch class 0 that is the border
            // between B and C, hence the octave colour.
            g.fillRect (juce::Rectangle<float> (n.getX(), y + rowH - 0.5f, n.getWidth(), 1.0f));
        }
    }
}

// Walks bar by bar from the left edge to the right one. Beats here are quarter notes, and px is
// pixels per second. The map runs on its own clock: timeOffset is added before asking it for a
// beat and taken off the times it returns.
void paintTempoGrid (juce::Graphics& g, const RollGeometry& geo, const RollPaintContext& c, double px)
{
    const auto& map = *c.tempoMap;
    const auto& ruler = geo.ruler;
    const auto& n = geo.notes;
    const double off = c.timeOffset;
    double beat0 = map.beatsAtTime (geo.t0 + off);
    const double barSeconds = 60.0 / std::max (map.bpmAt (geo.t0 + off), 1.0)
                            * map.signatureAt (beat0).quarterNotesPerBar();
    // Doubles the number of bars between labels until they are at least 44 px apart. At 120 bpm in
    // 4/4 a bar lasts 2 s; at 10 px per second that is 20 px, so the stride goes 1, 2, 4 and stops
    // at 80 px. The upper limit ends the loop even when px is zero.
    int64_t stride = 1;
    while ((double) stride * barSeconds * px < 44.0 && stride < (int64_t) 1 << 40)
        stride *= 2;

    const auto bar0 = map.barAt (beat0);
    int64_t barIndex = bar0.bar;
    double beat = bar0.startBeat;
    const auto tickColour = theme::rollRulerInk;
    // The cap bounds the work of one paint even if the map's times never pass the right edge.
    for (int count = 0; count < 4000; ++count)
    {
        const double q = map.timeAtBeats (beat) - off;
        if (q > geo.t1)
            break;
        const auto sig = map.signatureAt (beat);
        double nextBar = beat + sig.quarterNotesPerBar();
        bool changeHere = false;
        // A signature change inside the bar cuts it short, so the next bar begins at the change.
        // The first match is taken, which relies on the signatures being sorted by start beat.
        for (const auto& seg : map.signatures)
        {
            if (seg.startBeat > beat + 1e-9 && seg.startBeat < nextBar)
            {
                nextBar = seg.startBeat;
                break;
            }
        }
        // A single signature has no change to announce, so its numerator and denominator are not
        // written in the ruler. From two on, each bar where a segment begins is marked, the first
        // one included.
        if (map.signatures.size() >= 2)
            for (const auto& seg : map.signatures)
                if (std::abs (seg.startBeat - beat) <= 1e-9)
                    changeHere = true;

        const float x = (float) geo.timeToX (q);
        // The length of one beat in quarter notes: 1 for a denominator of 4, 0.5 for 8. The bar is
        // then split at this length, so 6/8 gets lines at 0.5, 1, 1.5, 2 and 2.5.
        const double beatLength = 4.0 / std::max (sig.denominator, 1);
        const double firstBeatX = geo.timeToX (map.timeAtBeats (beat + beatLength) - off);
        // Beat lines closer than 14 px would clutter the roll, so they are left out for the whole
        // bar, judged by its first beat.
        if (firstBeatX - x > 14.0)
        {
            // The small margin stops before the next bar, which would otherwise get a beat line as
            // well as its own bar line when sums of beatLength fall just short.
            for (double bt = beat + beatLength; bt < nextBar - 1e-9; bt += beatLength)
            {
                const float bx = (float) geo.timeToX (map.timeAtBeats (bt) - off);
                if (c.showGrid)
                {
                    g.setColour (theme::rollBeatLine);
                    g.fillRect (juce::Rectangle<float> (bx, n.getY(), 1.0f, n.getHeight()));
                }
                g.setColour (at (tickColour, 0.4));
                g.fillRect (juce::Rectangle<float> (bx, ruler.getBottom() - 4.0f, 1.0f, 4.0f));
            }
        }
        const double barWidth = geo.timeToX (map.timeAtBeats (nextBar) - off) - x;
        const bool onStride = barIndex % stride == 0;
        // Zoomed far out, bars narrower than 4 px would merge into a solid fill, so only those on
        // the label stride keep a line.
        if (c.showGrid && (barWidth >= 4.0 || onStride))
        {
            g.setColour (theme::rollBarLine);
            g.fillRect (juce::Rectangle<float> (x, n.getY(), 1.0f, n.getHeight()));
        }
        if (onStride || changeHere)
        {
            g.setColour (tickColour);
            g.fillRect (juce::Rectangle<float> (x, ruler.getY() + 4.0f, 1.0f, ruler.getHeight() - 4.0f));
            // Bars are counted from zero in the map and from one on screen.
            juce::String label (barIndex + 1);
            if (changeHere)
                label << "  " << sig.numerator << "/" << sig.denominator;
            g.drawText (label, juce::Rectangle<float> (x + 3.0f, ruler.getY(), 60.0f, ruler.getHeight()),
                        juce::Justification::centredLeft, true);
        }
        beat = nextBar;
        ++barIndex;
    }
}

void paintSecondsGrid (juce::Graphics& g, const RollGeometry& geo, const RollPaintContext& c, double px)
{
    static const double steps[] = { 0.1, 0.25, 0.5, 1, 2, 5, 10, 20, 30, 60 };
    double step = 60.0;
    // Takes the finest step whose lines are at least 60 px apart, leaving room for the 52 px
    // label. At 100 px per second 0.5 gives 50 px, too little, so the step is 1 s. If even 60 s is
    // too narrow, it is used all the same.
    for (double s : steps)
        if (s * px >= 60.0)
        {
            step = s;
            break;
        }
    // One decimal for 0.1 s, two for 0.25 and 0.5 s and none for whole seconds.
    const int decimals = step >= 1.0 ? 0 : (step < 0.25 ? 1 : 2);
    const auto& ruler = geo.ruler;
    const auto& n = geo.notes;
    // Counts whole steps and multiplies, rather than adding the step to a running time, so
    // rounding errors don't build up along the ruler. The first line is the first multiple at or
    // after t0.
    for (double k = std::ceil (geo.t0 / step);; k += 1.0)
    {
        const double t = step * k;
        if (t > geo.t1)
            break;
        const float x = (float) geo.timeToX (t);
        if (c.showGrid)
        {
            g.setColour (theme::rollBeatLine);
            g.fillRect (juce::Rectangle<float> (x, n.getY(), 1.0f, n.getHeight()));
        }
        g.setColour (theme::rollRulerInk);
        g.fillRect (juce::Rectangle<float> (x, ruler.getY() + 4.0f, 1.0f, ruler.getHeight() - 4.0f));
        // The offset goes into the printed time alone; the lines stay on multiples of the step in
        // the view's own time.
        g.drawText (juce::String (t + c.timeOffset, decimals) + "s",
                    juce::Rectangle<float> (x + 3.0f, ruler.getY(), 52.0f, ruler.getHeight()),
                    juce::Justification::centredLeft, true);
    }
}

void paintKeyboard (juce::Graphics& g, const RollGeometry& geo, const RollPaintContext& c, int i0, int i1,
                    const std::set<int>& selectedRows)
{
    const auto& kb = geo.keyboard;
    const float rowH = (float) geo.rowHeight();
    if (geo.unpitchedBand)
    {
        g.setColour (theme::rollKeyOutside);
        g.fillRect (kb);
        g.setColour (theme::rollLabelOnWhite);
        g.setFont (juce::Font (10.5f));
        g.drawText (c.bandLabel,
                    juce::Rectangle<float> (kb.getX() + 3.0f, (float) geo.pitchToY (60.5),
                                            std::max (0.0f, kb.getWidth() - 6.0f), rowH),
                    juce::Justification::centred, true);
        return;
    }
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (kb.getSmallestIntegerContainer());
    const auto& images = keyboardOctaveImages();
    // Picks the artwork drawn at the size nearest to how it will be shown; if that image is
    // invalid, the keys are filled with plain rectangles below.
    const auto& image = images.bands[keyboardBandForRowHeight (rowH)];
    const bool hasImage = image.isValid();
    if (hasImage)
    {
        g.setOpacity (1.0f);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // Starts at the C at or below the first row. The floor on a double rounds down for
        // negative rows as well, where integer division would round towards zero. With i0 = 53 the
        // first octave drawn is 48.
        for (int octave = 12 * (int) std::floor (i0 / 12.0); octave < i1; octave += 12)
        {
            // An image holds a whole octave, from the lower edge of its C, half a semitone under
            // it, to the upper edge of its B. It is stretched to exactly twelve rows, so it lines
            // up with the rows painted behind the notes.
            const float top = (float) geo.pitchToY (octave + 11.5);
            const float bottom = (float) geo.pitchToY (octave - 0.5);
            g.drawImage (image, juce::Rectangle<float> (kb.getX(), top, kb.getWidth(), bottom - top),
                         juce::RectanglePlacement::stretchToFit);
        }
    }
    const auto outsideFill = theme::rollBackground.darker (0.15f);
    for (int i = i0; i < i1; ++i)
    {
        const float y = (float) geo.pitchToY (i + 0.5);
        const int pc = pitchClass (i);
        const bool in = (c.scaleMask >> pc) & 1;
        const bool black = isBlackKey (i);
        // The dimmed look for rows outside the scale belongs to the plain fallback. With an image,
        // the scale shows through the ink of the labels instead.
        const bool outsideRow = ! hasImage && c.scaleNotesOnly && ! in;
        if (! hasImage)
        {
            g.setColour (outsideRow ? outsideFill : (in ? theme::rollKeyInScale : theme::rollKeyOutside));
            g.fillRect (juce::Rectangle<float> (kb.getX(), y, kb.getWidth(), rowH));
            if (black && ! outsideRow)
            {
                g.setColour (in ? theme::rollBlackKey : theme::rollBlackKey.darker (0.2f));
                // Black keys stop 12 px short of the right edge. At the full width of 48 px that
                // is three quarters, the same proportion as in drawKeyboardArtwork.
                g.fillRect (juce::Rectangle<float> (kb.getX(), y, std::max (0.0f, kb.getWidth() - 12.0f), rowH));
            }
            g.setColour (at (theme::rollKeySeparator, black ? 0.55 : 0.3));
            g.fillRect (juce::Rectangle<float> (kb.getX(), y + rowH - 0.5f, kb.getWidth(), 1.0f));
        }
        // A 3 px mark on the right edge for each row that holds a selected note. It is drawn for
        // both looks of the keyboard, after the key and before the label.
        if (selectedRows.count (i) > 0)
        {
            g.setColour (at (theme::textBright, 0.9));
            g.fillRect (juce::Rectangle<float> (kb.getRight() - 3.0f, y, 3.0f, rowH));
        }
        // A row cut by the top or bottom edge gets no label, as half a name would be hard to read.
        // Half a pixel of slack keeps rounding from dropping a row that just fits.
        const bool inside = y >= kb.getY() - 0.5f && y + rowH <= kb.getBottom() + 0.5f;
        if (! inside || ! isKeyboardRowLabelled (rowH, pc))
            continue;
        // The text shrinks with the row and stops growing at 11 px: a 12 px row gets 9 px text,
        // and rows from about 14.7 px up get the full size.
        juce::Font font (std::min (11.0f, 0.75f * rowH));
        if (pc == c.keyRoot)
            font.setBold (true);
        g.setFont (font);
        juce::Colour ink;
        if (outsideRow)
            ink = theme::rollLabelOutside;
        else if (black)
            ink = at (theme::rollLabelOnBlack, in ? 0.9 : 0.65);
        else
            ink = at (theme::rollLabelOnWhite, (in || ! hasImage) ? 1.0 : 0.55);
        g.setColour (ink);
        const juce::String text = juce::String (noteNames[pc]) + juce::String (i / 12 - 1);
        // Labels on black keys end further left, so that they stay on the shorter key.
        g.drawText (text,
                    juce::Rectangle<float> (kb.getX(), y, std::max (0.0f, kb.getWidth() - (black ? 15.0f : 6.0f)), rowH),
                    juce::Justification::centredRight, true);
    }
}

void paintRegions (juce::Graphics& g, const RollGeometry& geo, const std::vector<Note>& notes,
                   const RollPaintContext& c)
{
    const bool hasRegions = c.unvoiced != nullptr && ! c.unvoiced->regions.empty();
    const bool hasCorrections = c.regionCorrections != nullptr && ! c.regionCorrections->empty();
    if (! hasRegions && ! hasCorrections)
        return;
    const auto& n = geo.notes;
    // Regions are stored in source time. Moving or stretching a note moves its consonants too, so
    // the region edges go through the same warp as the audio before they become pixels.
    const auto map = quillo::manual::buildTimeWarpMap (notes, c.unvoiced, takeLength (c, notes, geo.t1));
    // Turns a source span into x limits clipped to the notes area. It returns false for a span off
    // the view or less than a pixel wide, and for the off-view case leaves x0 and x1 as they were,
    // so callers must skip the region.
    auto span = [&] (double start, double end, float& x0, float& x1)
    {
        const double a = quillo::manual::unwarpTime (map, start), b = quillo::manual::unwarpTime (map, end);
        if (b < geo.t0 || a > geo.t1)
            return false;
        x0 = std::max (n.getX(), (float) geo.timeToX (a));
        x1 = std::min (n.getRight(), (float) geo.timeToX (b));
        return x1 - x0 >= 1.0f;
    };
    if (hasRegions)
    {
        for (const auto& r : c.unvoiced->regions)
        {
            float x0 = 0, x1 = 0;
            if (! span (r.start, r.end, x0, x1))
                continue;
            const auto colour = regionColour (r.kind);
            g.setColour (at (colour, 0.12));
            g.fillRect (juce::Rectangle<float> (x0, n.getY(), x1 - x0, n.getHeight()));
            // The strip at the foot grows more opaque with confidence, from 0.35 at 0 to 0.9 at 1,
            // while the full-height tint stays faint so that notes remain readable.
            g.setColour (at (colour, 0.35 + 0.55 * r.confidence));
            g.fillRoundedRectangle (juce::Rectangle<float> (x0, n.getBottom() - 9.0f, x1 - x0, 7.0f), 2.0f);
            juce::String label (regionLabel (r.kind));
            const int owner = quillo::manual::noteIndexForRegion (r, notes);
            if (owner >= 0)
            {
                // The owning note has separate gains for breaths and for the other kinds, and the
                // label shows the one that applies here.
                const double db = r.kind == UnvoicedKind::breath ? notes[(size_t) owner].breathDb
                                                                 : notes[(size_t) owner].sibilantDb;
                // Gains under 0.05 dB would print as 0.0 with one decimal, so they are left out.
                if (std::abs (db) >= 0.05)
                    label << " " << (db > 0 ? "+" : "") << juce::String (db, 1);
            }
            // Allows 7 px for each character; a label that doesn't fit is dropped rather than cut.
            // "s +3.0" has six characters and needs 42 px.
            if (x1 - x0 >= 7.0f * (float) label.length())
            {
                g.setColour (theme::rollRegionInk);
                g.setFont (juce::Font (9.0f));
                g.drawText (label, juce::Rectangle<float> (x0, n.getBottom() - 10.0f, x1 - x0, 9.0f),
                            juce::Justification::centred, true);
            }
        }
    }
    if (hasCorrections)
    {
        for (const auto& r : *c.regionCorrections)
        {
            float x0 = 0, x1 = 0;
            if (! span (r.start, r.end, x0, x1))
                continue;
            const juce::Rectangle<float> box (x0, n.getBottom() - 9.5f, x1 - x0, 8.0f);
            // An enabled correction gets a solid outline over the region strip, and is skipped
            // when there is no region data at all. A disabled one is shown dashed.
            if (r.enabled)
            {
                if (c.unvoiced == nullptr)
                    continue;
                g.setColour (at (theme::textBright, 0.9));
                g.drawRoundedRectangle (box, 2.0f, 1.0f);
            }
            else
            {
                juce::Path outline;
                outline.addRoundedRectangle (box, 2.0f);
                fillDashed (g, outline, 2.0f, 2.0f, 1.0f, theme::rollDetectedCurve);
            }
        }
    }
}

void paintOffscreenCounts (juce::Graphics& g, const RollGeometry& geo, const std::vector<Note>& notes,
                           const RollPaintContext& c)
{
    int above = 0, below = 0;
    for (const auto& note : notes)
    {
        // The same confidence rule as in paintRollNotes, so that notes hidden for being unsure
        // aren't announced as lying out of sight.
        if (! (note.confidence >= 0.5f || c.showUnsure))
            continue;
        if (note.playbackEnd() < geo.t0 || note.playbackStart() > geo.t1)
            continue;
        const double p = note.effectivePitch();
        // Compares the note's own pitch with the view. The offset of a drag in progress isn't
        // counted, so the numbers hold still while notes are dragged.
        above += p > geo.p1 ? 1 : 0;
        below += p < geo.p0 ? 1 : 0;
    }
    if (above == 0 && below == 0)
        return;
    g.setFont (juce::Font (10.0f));
    g.setColour (theme::rollRulerInk);
    const auto area = geo.notes.getSmallestIntegerContainer();
    const juce::String noun (c.unitNoun != nullptr ? c.unitNoun : "note");
    if (above > 0)
        g.drawText (juce::String (above) + " " + noun + "s above (Shift+F shows all)",
                    area.withHeight (16), juce::Justification::centredRight, true);
    if (below > 0)
        g.drawText (juce::String (below) + " " + noun + "s below (Shift+F shows all)",
                    area.withTop (area.getBottom() - 16), juce::Justification::centredRight, true);
}
} // namespace

//==============================================================================
const juce::String& readoutSeparator()
{
    static const juce::String separator = juce::String::fromUTF8 ("  \xc2\xb7  ");
    return separator;
}

juce::String formatGeneralNumber (double value)
{
    char buffer[32];
    // %g gives up to six significant digits and drops trailing zeros: 3.0 becomes "3" and 0.25
    // stays "0.25". The longest result fits well within the buffer.
    std::snprintf (buffer, sizeof (buffer), "%g", value);
    return buffer;
}

double effectiveGainDb (const Note& n)
{
    // levelDelta is scaled by levelLift where it raises the note and by levelReduce where it
    // lowers it. With a delta of 4, a lift of 0.5 and a gain of 1 dB the result is 3 dB. The sum
    // is kept between -60 and 24 dB.
    const double level = n.levelDelta > 0.0 ? n.levelDelta * n.levelLift : n.levelDelta * n.levelReduce;
    return std::clamp (n.gainDb + level, -60.0, 24.0);
}

// Index into KeyboardOctaveImages::bands, whose artwork has 24, 60 and 144 px per semitone. The
// limits must change together with those sizes.
int keyboardBandForRowHeight (float rowHeight) { return rowHeight < 13.0f ? 0 : (rowHeight < 32.0f ? 1 : 2); }

// From 9 px up each row is labelled; from 6 to 9 px just the Cs are, since neighbouring names
// would touch; below that none are.
bool isKeyboardRowLabelled (float rowHeight, int pc) { return rowHeight >= 9.0f || (rowHeight >= 6.0f && pc == 0); }

bool isBlackKey (int midi)
{
    const int pc = pitchClass (midi);
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

bool isNoteEdited (const Note& n, const Analysis* analysis)
{
    // Each field is compared with its neutral value, which isn't always zero: vibrato, the
    // combined drift and the duration scale rest at 1, glide at 0.04 and the level transition at
    // 0.02. A new editable field needs its neutral value here, or notes changed through it will
    // keep the unedited colour.
    if (differs (n.effectiveTranspose(), 0.0) || differs (n.vibrato, 1.0) || differs ((1.0 - n.macroDrift) * n.drift, 1.0)
        || differs (n.formant, 0.0) || differs (effectiveGainDb (n), 0.0) || differs (n.glide, 0.04)
        || differs (n.levelTransition, 0.02) || differs (n.fadeInSeconds, 0.0) || differs (n.fadeOutSeconds, 0.0)
        || differs (n.sibilantDb, 0.0) || differs (n.breathDb, 0.0) || differs (n.timeOffset, 0.0)
        || differs (n.durationScale, 1.0) || (std::isfinite (n.attackSpeed) && n.attackSpeed != 1.0) || n.hardStart)
        return true;
    // A handle whose two positions agree bends nothing, so handles that were added but not moved
    // don't count as an edit.
    for (const auto& h : n.timeHandles)
        if (differs (h.source, h.playback))
            return true;
    // With no detected notes there is nothing to compare the boundaries with, so just the fields
    // above decide.
    if (analysis == nullptr || analysis->notes.empty())
        return false;
    // The detected notes are sorted by start: the first one at or after the note's start.
    const auto& detected = analysis->notes;
    // Searching slightly before the start makes a detected note still match when rounding puts it
    // a hair earlier. The tolerance equals the one in differs.
    const auto it = std::lower_bound (detected.begin(), detected.end(), n.start - 1e-5,
                                      [] (const auto& d, double t) { return d.start < t; });
    // No detected note begins here or later, so this note's start was moved or the note was added.
    if (it == detected.end())
        return true;
    return differs (it->start, n.start) || differs (it->end, n.end);
}

// Widens lo and hi rather than setting them, so the caller must initialise both; the callers here
// pass zero, which keeps lo at or below zero and hi at or above it. With no data or no entry
// length they are left as they came.
void overviewMinMax (const quillo::manual::WaveformOverview& o, double secondsPerEntry, double t0, double t1,
                     float& lo, float& hi)
{
    const auto n = (int64_t) std::min (o.overviewMin.size(), o.overviewMax.size());
    if (n <= 0 || secondsPerEntry <= 0.0)
        return;
    const auto i0 = std::clamp ((int64_t) std::floor (t0 / secondsPerEntry), (int64_t) 0, n - 1);
    // At least one entry is read, however short the span, and a span past the end reads the last
    // one. With 0.005 s per entry, 0.012 to 0.013 s reads entry 2 alone.
    const auto i1 = std::max (i0 + 1, std::min (n, (int64_t) std::ceil (t1 / secondsPerEntry)));
    for (auto i = i0; i < i1; ++i)
    {
        lo = std::min (lo, o.overviewMin[(size_t) i]);
        hi = std::max (hi, o.overviewMax[(size_t) i]);
    }
}

void drawPlayhead (juce::Graphics& g, juce::Rectangle<float> area, float x)
{
    // Uses the same test as the repaint strip, so nothing is drawn that playheadBounds wouldn't
    // refresh. The width test protects the clamp below, whose lower limit would otherwise lie
    // above its upper one.
    if (playheadBounds (area, x).isEmpty() || area.getWidth() < 1.0f)
        return;
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (area.getSmallestIntegerContainer());
    // Keeps the 1 px line wholly inside at the edges. The widest part, the head, reaches 4 px to
    // each side plus its thin outline and so fits the 6 px of the strip.
    const float c = std::clamp (x, area.getX() + 0.5f, area.getRight() - 0.5f);
    g.setColour (at (theme::rollPlayhead, 0.35));
    g.fillRect (juce::Rectangle<float> (c - 1.5f, area.getY(), 3.0f, area.getHeight()));
    g.setColour (at (theme::textBright, 0.9));
    g.fillRect (juce::Rectangle<float> (c - 0.5f, area.getY(), 1.0f, area.getHeight()));
    juce::Path head;
    head.addTriangle (c - 4.0f, area.getY() + 1.0f, c + 4.0f, area.getY() + 1.0f, c, area.getY() + 7.0f);
    g.setColour (theme::rollPlayhead);
    g.fillPath (head);
    g.setColour (at (theme::textBright, 0.8));
    g.strokePath (head, juce::PathStrokeType (0.75f));
}

void paintRollContent (juce::Graphics& g, juce::Rectangle<float> bounds, const std::vector<Note>& notes,
                       const Analysis* analysis, const ViewRange& view, const RollPaintContext& c)
{
    if (bounds.isEmpty())
        return;
    juce::Graphics::ScopedSaveState outer (g);
    g.reduceClipRegion (bounds.getSmallestIntegerContainer());
    g.setColour (theme::rollBackground);
    g.fillRect (bounds);

    auto geo = makeRollGeometry (bounds, view);
    // Set before the first painter runs, because the rows, the keyboard and the notes each change
    // their layout for the single band.
    geo.unpitchedBand = c.bandLabel != nullptr;
    // Rows are centred on whole pitches, so the ends are widened by half a semitone. A view of 48
    // to 72 gives rows 47 to 72, with i1 = 73 exclusive; what overshoots is cut by the clip.
    const int i0 = (int) std::floor (view.p0 - 0.5f), i1 = (int) std::ceil (view.p1 + 0.5f);
    std::set<int> selectedRows;
    if (c.selection != nullptr && ! c.selection->empty())
        for (const auto& n : notes)
            if (c.selection->count (n.id) > 0)
                selectedRows.insert ((int) std::lround (c.pitchOffset + n.effectivePitch()));

    paintBackground (g, geo, c, i0, i1);

    g.setColour (theme::rollRuler);
    g.fillRect (geo.ruler);
    // Fills the corner above the keyboard, which the ruler rectangle doesn't cover.
    g.fillRect (bounds.withWidth (48.0f).withHeight (24.0f));

    {
        juce::Graphics::ScopedSaveState save (g);
        // Grid lines cross both the ruler and the notes, so the clip joins the two areas and
        // leaves out the keyboard. A bar that begins left of the view would otherwise draw its
        // line and label there.
        juce::RectangleList<int> clip (geo.ruler.getSmallestIntegerContainer());
        clip.add (geo.notes.getSmallestIntegerContainer());
        g.reduceClipRegion (clip);
        g.setFont (juce::Font (11.0f));
        const double px = geo.notes.getWidth() / std::max (view.t1 - view.t0, 1e-6);
        // A tempo map with fewer than two points is treated as no tempo, and the ruler then shows
        // seconds.
        if (c.tempoMap != nullptr && c.tempoMap->points.size() >= 2)
            paintTempoGrid (g, geo, c, px);
        else
            paintSecondsGrid (g, geo, c, px);
    }

    paintKeyboard (g, geo, c, i0, i1, selectedRows);

    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (geo.notes.getSmallestIntegerContainer());
        paintRollNotes (g, geo, notes, analysis, c);
        paintRegions (g, geo, notes, c);
        if (c.marquee.getWidth() > 0.0f && c.marquee.getHeight() > 0.0f)
        {
            g.setColour (at (theme::textBright, 0.08));
            g.fillRect (c.marquee);
            g.setColour (at (theme::textBright, 0.5));
            g.drawRect (c.marquee, 1.0f);
        }
        paintOffscreenCounts (g, geo, notes, c);
    }

    // Drawn last and outside the clip of the notes, because the playhead crosses the ruler as
    // well. A time outside the view is skipped here, since timeToX would return an x beyond the
    // area.
    if (isValidPlayheadTime (c.playheadTime, c.takeDuration) && c.playheadTime >= view.t0 && c.playheadTime <= view.t1)
        drawPlayhead (g, geo.ruler.getUnion (geo.notes), (float) geo.timeToX (c.playheadTime));
}

//==============================================================================
// Notes and curves.

namespace
{
// One stop of the gradient for shaded bodies, from the rim at 0 to the core at 1. It refers to the
// theme colours rather than copying them, so they are read when shadedColourAt runs. The stops
// must stay in rising order, as the search takes the first one that isn't below r.
struct ShadedStop
{
    float position;
    const juce::Colour& normal;
    const juce::Colour& edited;
};
const ShadedStop shadedStops[] = { { 0.0f, theme::rollShadedDeep, theme::rollShadedEditedDeep },
                                   { 0.30f, theme::rollShadedLow, theme::rollShadedEditedLow },
                                   { 0.62f, theme::rollShadedMid, theme::rollShadedEditedMid },
                                   { 0.85f, theme::rollShadedHigh, theme::rollShadedEditedHigh },
                                   { 1.0f, theme::rollShadedTop, theme::rollShadedEditedTop } };

juce::Colour shadedColourAt (float r, bool edited)
{
    for (size_t i = 1; i < std::size (shadedStops); ++i)
    {
        const auto& a = shadedStops[i - 1];
        const auto& b = shadedStops[i];
        if (r <= b.position)
        {
            // The share of the way between the two stops: r = 0.46 lies between 0.30 and 0.62, so
            // f is 0.5. The floor guards against two stops at the same position.
            const float f = (r - a.position) / std::max (b.position - a.position, 1e-6f);
            return juce::Colour (edited ? a.edited : a.normal).interpolatedWith (juce::Colour (edited ? b.edited : b.normal), f);
        }
    }
    return juce::Colour (edited ? shadedStops[4].edited : shadedStops[4].normal);
}

// One pixel column of a note body: the loudness there and the waveform's extremes.
struct Column
{
    // level drives the height of the body and is zero or more; low stays at or below zero and high
    // at or above it. All three include the note's gain.
    float level = 0.0f, low = 0.0f, high = 0.0f;
};

// Joins the segments of one curve style into one path: a segment that starts where the last
// one ended continues the sub-path.
struct CurvePath
{
    juce::Path path;
    // The largest index matches no real frame, so the first segment added opens a sub-path.
    size_t lastFrame = (size_t) -1;
    void add (size_t fromFrame, juce::Point<float> from, size_t toFrame, juce::Point<float> to)
    {
        if (lastFrame != fromFrame)
            path.startNewSubPath (from);
        path.lineTo (to);
        lastFrame = toFrame;
    }
};

void strokeCurve (juce::Graphics& g, const juce::Path& p, juce::Colour colour, float width)
{
    if (p.isEmpty())
        return;
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void paintPitchCurves (juce::Graphics& g, const RollGeometry& geo, const std::vector<Note>& notes,
                       const Analysis& analysis, const RollPaintContext& c)
{
    const auto& frames = analysis.frames;
    double lo = geo.t0 - 1.0, hi = geo.t1 + 1.0;
    bool needsWarp = false;
    // The view is in playback time but the frames are in source time. A note moved here from
    // elsewhere has its frames outside the visible span, so the range grows to the source times of
    // each visible note, with a second of slack.
    for (const auto& n : notes)
    {
        if (n.playbackEnd() > geo.t0 && n.playbackStart() < geo.t1)
        {
            lo = std::min (lo, n.playbackToSource (std::max (geo.t0, n.playbackStart())) - 1.0);
            hi = std::max (hi, n.playbackToSource (std::min (geo.t1, n.playbackEnd())) + 1.0);
        }
        needsWarp = needsWarp || n.hasTimeWarp() || std::abs (n.timeOffset) > 1e-12 || std::abs (n.durationScale - 1.0) > 1e-12;
    }
    const auto range = analysis.frameRange (lo, hi);
    const size_t count = range.second - range.first;
    // Roughly one frame per pixel: 4000 frames across 800 px are read five at a time.
    const size_t step = std::max<size_t> (1, count / (size_t) std::max (2, (int) geo.notes.getWidth()));
    // The longest dropout, in frames, that a curve may bridge: 0.04 s, which is 8 frames at a hop
    // of 5 ms, and at least one frame.
    const size_t gap = (size_t) std::max (1L, std::lround (0.04 / std::max (analysis.hopSeconds, 1e-4)));
    quillo::manual::TimeWarpMap warp;
    // The map serves frames between notes; it is built just when some note is moved or stretched,
    // since otherwise both times agree.
    if (needsWarp)
        warp = quillo::manual::buildTimeWarpMap (notes, c.unvoiced, takeLength (c, notes, geo.t1));

    // The rendered correction gives a pitch shift per frame. Where it is missing or too short, the
    // note's constant transposition is used.
    const auto* shift = c.correctionCurve != nullptr ? &c.correctionCurve->pitchShift : nullptr;
    CurvePath detected, freePath, unsurePath, mainPath;
    struct Point
    {
        // has tells whether there is an earlier point to join to. d is the detected position in
        // source time, k the corrected one in playback time, and pc the corrected pitch, kept to
        // measure jumps.
        bool has = false;
        size_t frame = 0;
        juce::Point<float> d, k;
        double pc = 0.0;
        bool joinable = false, inside = false, far = false;
        size_t note = 0;
    } prev;

    size_t j = 0;
    for (size_t i = range.first; i < range.second; i += step)
    {
        const auto& fr = frames[i];
        // Notes and frames are both in time order, so one index moves forwards through the notes
        // and the scan stays linear. Afterwards j is the note holding this frame or the next one
        // after it.
        while (j < notes.size() && notes[j].end <= fr.time)
            ++j;
        const bool inside = j < notes.size() && fr.time >= notes[j].start;
        if (fr.state != AnalysisFrame::voiced || fr.confidence <= 0.0f
            || (inside && notes[j].confidence < 0.5f && ! c.showUnsure))
        {
            // A short unvoiced or hidden stretch keeps the last point, so that the curve can
            // continue across it; a longer one drops the point and starts afresh.
            if (prev.has && i - prev.frame > gap)
                prev.has = false;
            continue;
        }
        const Note* note = inside ? &notes[j] : nullptr;
        double o = 0.0;
        if (shift != nullptr && i < shift->size())
            o = (*shift)[i];
        else if (note != nullptr)
            o = note->effectiveTranspose();
        const double pd = fr.pitch;
        const bool selected = note != nullptr && c.selection != nullptr && c.selection->count (note->id) > 0;
        const double pcv = pd + o + (selected ? c.pitchOffset : 0.0);
        double tp = fr.time;
        // Inside a note its own mapping gives the playback time; between notes the warp map does,
        // so that the links follow the notes they connect.
        if (note != nullptr)
            tp = note->sourceToPlayback (fr.time);
        else if (! warp.empty())
            tp = quillo::manual::unwarpTime (warp, fr.time);

        Point cur;
        cur.has = true;
        cur.frame = i;
        cur.d = { (float) geo.timeToX (fr.time), (float) geo.pitchToY (pd) };
        cur.k = { (float) geo.timeToX (tp), (float) geo.pitchToY (pcv) };
        cur.pc = pcv;
        cur.inside = inside;
        cur.note = j;
        // A frame more than 2.5 semitones from the note's pitch is probably a slide or a detection
        // slip. It goes into the thin free curve instead of the main one.
        cur.far = note != nullptr && std::abs (pcv - (note->effectivePitch() + (selected ? c.pitchOffset : 0.0))) > 2.5;
        if (inside)
            cur.joinable = true;
        else if (j > 0 && j < notes.size())
            cur.joinable = notes[j].start - notes[j - 1].end <= 0.3
                        && (c.showUnsure || (notes[j].confidence >= 0.5f && notes[j - 1].confidence >= 0.5f));

        // The step is added because neighbouring points are already that far apart. A jump over 3
        // semitones, such as an octave error in the detection, breaks the curve instead of drawing
        // a steep line.
        if (prev.has && i - prev.frame <= gap + step && std::abs (pcv - prev.pc) <= 3.0)
        {
            if (prev.joinable && cur.joinable)
            {
                // The main curve needs both ends in the same note and near its pitch. If free is
                // false the frame is inside a note, which is why note can be used on the next line
                // without a null test.
                const bool free = ! inside || ! prev.inside || prev.note != cur.note || prev.far || cur.far;
                auto& target = free ? freePath : (note->confidence < 0.5f ? unsurePath : mainPath);
                target.add (prev.frame, prev.k, cur.frame, cur.k);
            }
            // Links across notes are left out of the detected curve, so it shows just what was
            // sung inside each note.
            if (inside && prev.inside && prev.note == cur.note)
                detected.add (prev.frame, prev.d, cur.frame, cur.d);
        }
        prev = cur;
    }

    if (c.showOriginal && ! detected.path.isEmpty())
        fillDashed (g, detected.path, 3.0f, 3.0f, 1.0f, at (theme::rollDetectedCurve, 0.55));
    strokeCurve (g, freePath.path, at (theme::rollFreeCurve, 0.9), 1.0f);
    const auto curveColour = c.shadedNotes ? theme::rollCurveOnShaded : theme::rollCurve;
    strokeCurve (g, unsurePath.path, at (curveColour, 0.4), 1.2f);
    // The halo goes beneath the main curve, which is drawn last, so that the line stays legible on
    // the shaded bodies.
    if (c.shadedNotes)
        strokeCurve (g, mainPath.path, at (theme::rollCurveHalo, 0.7), 2.8f);
    strokeCurve (g, mainPath.path, at (curveColour, 0.95), c.shadedNotes ? 1.25f : 1.4f);
}
} // namespace

void paintRollNotes (juce::Graphics& g, const RollGeometry& geo, const std::vector<Note>& notes,
                     const Analysis* analysis, const RollPaintContext& c)
{
    const auto& area = geo.notes;
    const float rowH = (float) geo.rowHeight();
    const bool band = geo.unpitchedBand;
    const bool useOverview = c.overview != nullptr && c.sampleRate > 0.0 && ! c.overview->overviewMin.empty()
                          && ! c.overview->overviewMax.empty();
    // An overview entry covers 256 samples.
    const double secondsPerEntry = useOverview ? 256.0 / c.sampleRate : 0.0;
    const float peak = useOverview ? std::max (c.overview->overviewScale, 1e-4f) : 1.0f;
    float maxLevel = -120.0f;
    const bool hasFrames = analysis != nullptr && ! analysis->frames.empty();
    // Without an overview, loudness is measured against the loudest frame of the whole take.
    // Taking it from the view instead would make the bodies change height while scrolling.
    if (! useOverview && hasFrames)
        for (const auto& f : analysis->frames)
            maxLevel = std::max (maxLevel, f.levelDb);
    const auto clip = g.getClipBounds().toFloat();
    const float margin = 2.0f * rowH + 16.0f;
    const bool gainFrames = hasFrames && c.correctionCurve != nullptr && ! c.correctionCurve->gainChange.empty();
    const auto strong = theme::textBright;

    // Buffers reused for each note, so that memory isn't allocated again for every one.
    std::vector<Column> cols;
    std::vector<float> env;
    std::vector<double> prefix;

    for (const auto& note : notes)
    {
        const double ps = note.playbackStart(), pe = note.playbackEnd();
        if (pe < geo.t0 || ps > geo.t1 || note.centre <= 0.0f || (! c.showUnsure && note.confidence < 0.5f))
            continue;
        const bool selected = c.selection != nullptr && c.selection->count (note.id) > 0;
        // The transposition as drawn: the note's own plus, for selected notes, the drag in
        // progress.
        const double tr = note.effectiveTranspose() + (selected ? c.pitchOffset : 0.0);
        const bool unsure = note.confidence < 0.5f;
        const double a = unsure ? (selected ? 0.7 : 0.45) : 1.0;

        // Sung-position ghost.
        if (c.showOriginal)
        {
            // The ghost appears only where it would be seen apart from the body: timing bent,
            // pitch moved by half a semitone or more, start moved by 4 px or more, or length
            // changed.
            const bool moved = ! note.timeHandles.empty() || std::abs (note.attackSpeed - 1.0) > 1e-9
                            || (! band && std::abs (tr) >= 0.5)
                            || std::abs (geo.timeToX (ps) - geo.timeToX (note.start)) >= 4.0
                            || std::abs (note.durationScale - 1.0) > 1e-4;
            if (moved)
            {
                // A copy with the timing edits removed, drawn at the detected centre, is the place
                // where the note was sung. The note itself stays untouched.
                Note sung = note;
                sung.timeOffset = 0.0;
                sung.durationScale = 1.0;
                sung.timeHandles.clear();
                sung.attackSpeed = 1.0;
                const auto r = noteBounds (geo, sung, note.centre);
                juce::Path ghost;
                ghost.addRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, std::max (0.0f, r.getWidth() - 1.0f),
                                           std::max (0.0f, r.getHeight() - 1.0f), 3.0f);
                fillDashed (g, ghost, 3.0f, 3.0f, 1.0f, at (theme::rollDetectedCurve, 0.8));
            }
        }

        const float H = (float) geo.timeToX (ps), I = (float) geo.timeToX (pe);
        const float J = (float) geo.pitchToY ((band ? 0.0 : tr) + note.centre);
        // Skips notes outside the region being repainted. The test also covers the unmoved
        // position and a margin for glow, handles and labels that reach beyond the body.
        if (std::max (I, (float) geo.timeToX (note.end)) < clip.getX() - margin
            || std::min (H, (float) geo.timeToX (note.start)) > clip.getRight() + margin || J < clip.getY() - margin
            || J > clip.getBottom() + margin)
            continue;

        // The body is sampled once per pixel column, limited to the visible part plus 8 px on both
        // sides. A long note when zoomed in therefore costs no more than the width of the area.
        const int c0 = (int) std::floor (std::max (H, area.getX() - 8.0f));
        const int c1 = (int) std::ceil (std::min (I, area.getRight() + 8.0f));
        const int n = std::max (0, c1 - c0);
        cols.assign ((size_t) n, {});
        const double gainDb = effectiveGainDb (note);
        for (int k = 0; k < n; ++k)
        {
            // Each column is taken back to source time, so a stretched note shows its waveform
            // stretched as well.
            const double s0 = note.playbackToSource (geo.xToTime (c0 + k));
            const double s1 = note.playbackToSource (geo.xToTime (c0 + k + 1));
            const double sm = 0.5 * (s0 + s1);
            // The note's gain fades in and out over 10 ms at its edges: 5 ms after the start, e is
            // 0.5 and half of the decibels apply.
            const double e = std::clamp (std::min ((note.end - sm) / 0.01, (sm - note.start) / 0.01), 0.0, 1.0);
            double gdb = gainDb * e;
            if (gainFrames)
            {
                const auto& fr = analysis->frames;
                const auto& gains = c.correctionCurve->gainChange;
                const auto it = std::lower_bound (fr.begin(), fr.end(), sm,
                                                  [] (const AnalysisFrame& f, double t) { return f.time < t; });
                // The first frame at or after the column, held within both arrays because their
                // lengths may differ. The gain is interpolated between it and the frame before,
                // and replaces the note's own gain.
                const size_t q = std::min ({ (size_t) (it - fr.begin()), gains.size() - 1, fr.size() - 1 });
                const size_t p = q > 0 ? q - 1 : 0;
                const double f = fr[p].time < fr[q].time
                                   ? std::clamp ((sm - fr[p].time) / (fr[q].time - fr[p].time), 0.0, 1.0)
                                   : 0.0;
                gdb = gains[p] + f * (gains[q] - gains[p]);
            }
            // Decibels to amplitude, so -20 dB gives 0.1. Anything at or below -100 dB counts as
            // silence.
            const double G = gdb > -100.0 ? std::pow (10.0, gdb / 20.0) : 0.0;
            auto& col = cols[(size_t) k];
            if (useOverview)
            {
                // The level is taken over at least 12 ms around the column, so that when zoomed in
                // the body follows the loudness and not single swings of the wave.
                const double half = std::max ((s1 - s0) / 2.0, 0.006);
                float lo = 0.0f, hi = 0.0f;
                overviewMinMax (*c.overview, secondsPerEntry, sm - half, sm + half, lo, hi);
                col.level = (float) (G * 0.5 * std::max (-lo, hi) / peak);
                float mn = 0.0f, mx = 0.0f;
                const auto* mono = c.monoSamples;
                // Below 1024 samples per column the overview is too coarse and the samples
                // themselves are read. At 48000 Hz a 10 ms column has 480 samples and is read
                // directly; one of 50 ms has 2400 and uses the overview.
                if (mono != nullptr && ! mono->empty() && (s1 - s0) * c.sampleRate < 1024.0)
                {
                    const auto N = (int64_t) mono->size();
                    const auto from = std::clamp ((int64_t) std::floor (c.sampleRate * s0), (int64_t) 0, N);
                    const auto to = std::clamp ((int64_t) std::ceil (c.sampleRate * s1) + 1, from, N);
                    for (auto s = from; s < to; ++s)
                    {
                        mn = std::min (mn, (*mono)[(size_t) s]);
                        mx = std::max (mx, (*mono)[(size_t) s]);
                    }
                }
                else
                    overviewMinMax (*c.overview, secondsPerEntry, s0, s1, mn, mx);
                col.low = (float) (G * 0.5 * mn / peak);
                col.high = (float) (G * 0.5 * mx / peak);
            }
            else if (hasFrames)
            {
                const auto& fr = analysis->frames;
                auto it = std::lower_bound (fr.begin(), fr.end(), s0,
                                            [] (const AnalysisFrame& f, double t) { return f.time < t; });
                // Past the last frame the last one is used. hasFrames ensures that there is one to
                // step back to.
                if (it == fr.end())
                    --it;
                const float d = it->levelDb - maxLevel;
                const double R = d > -100.0f ? std::pow (10.0, d / 20.0) : 0.0;
                col.level = (float) (G * 0.5 * std::min (R, 1.0));
            }
            else
                col.level = (float) (G * 0.35);
        }

        // Envelope, smoothed over 7.5 ms and tapered at the ends.
        const int w = std::clamp ((int) std::lround (area.getWidth() * 0.0075 / std::max (geo.t1 - geo.t0, 1e-6)), 3, 40);
        const float L = std::min (8.0f, 0.3f * (I - H));
        // Running sums make each average one subtraction, whatever the width of the window.
        // prefix[k] is the sum of the levels before column k, hence the extra element.
        prefix.assign ((size_t) n + 1, 0.0);
        for (int k = 0; k < n; ++k)
            prefix[(size_t) k + 1] = prefix[(size_t) k] + cols[(size_t) k].level;
        env.assign ((size_t) n, 0.0f);
        float envMax = 0.0f;
        for (int k = 0; k < n; ++k)
        {
            const int from = std::max (k - w, 0), to = std::min (k + w, n - 1);
            const double avg = (prefix[(size_t) to + 1] - prefix[(size_t) from]) / (double) (to - from + 1);
            const float xc = (float) (c0 + k) + 0.5f;
            // Rounds the ends over up to 8 px, or 30 % of a short note. The square root rises
            // steeply at first, which gives a blunt tip rather than a point.
            const float taper = L > 0.5f ? std::sqrt (std::clamp (std::min (I - xc, xc - H) / L, 0.0f, 1.0f)) : 1.0f;
            // Half the height of the body, from 0.14 of a row for silence to a full row. The power
            // of 0.7 lifts quiet parts: an average of 0.5 gives 0.14 + 0.86 * 0.62, about 0.67 of
            // a row.
            env[(size_t) k] = taper * rowH * (0.14f + 0.86f * (float) std::pow (std::clamp (avg, 0.0, 1.0), 0.7));
            envMax = std::max (envMax, env[(size_t) k]);
        }

        juce::Path body;
        if (n >= 3)
        {
            // The outline runs along the top from left to right and back along the bottom,
            // mirrored about the centre line J.
            body.startNewSubPath (std::max (H, (float) c0 - 1.0f), J);
            for (int k = 0; k < n; ++k)
                body.lineTo ((float) (c0 + k) + 0.5f, J - env[(size_t) k]);
            body.lineTo (std::min (I, (float) c1 + 1.0f), J);
            for (int k = n - 1; k >= 0; --k)
                body.lineTo ((float) (c0 + k) + 0.5f, J + env[(size_t) k]);
            body.closeSubPath();
        }
        else
        {
            // Fewer than three columns can't form an outline, so a small bar at least 2 px wide is
            // drawn instead and a very short note stays visible.
            const float e = n == 0 ? 0.4f * rowH : (envMax > 2.0f ? envMax : 2.0f);
            body.addRoundedRectangle (H, J - e, std::max (I - H, 2.0f), 2.0f * e, 2.0f);
        }

        const bool edited = isNoteEdited (note, analysis) || (selected && std::abs (c.pitchOffset) > 1e-5);
        if (selected)
        {
            // The glow goes under the body, which then covers its inner half.
            const juce::PathStrokeType glow (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
            g.setColour (at (strong, 0.22));
            g.strokePath (body, glow);
            g.setColour (at (strong, 0.35));
            g.strokePath (body, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        auto waveStrokes = [&] (juce::Colour colour, int every)
        {
            // Extremes are filled in just when there is an overview, so there is nothing to draw
            // without one.
            if (! c.showWaveform || ! useOverview || n < 3)
                return;
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (body);
            juce::RectangleList<float> bars;
            for (int k = 0; k < n; k += every)
            {
                const auto& col = cols[(size_t) k];
                // The envelope has been smoothed and tapered, so the wave is scaled by the ratio
                // of the envelope to this column's own level, with the same power of 0.7. Peaks
                // thus stay in proportion to the body; the clip cuts what still sticks out.
                const float r = env[(size_t) k] / std::max ((float) std::pow (std::max (col.level, 0.001f), 0.7f), 0.001f);
                const float top = J - r * (float) std::pow (std::max (col.high, 0.0f), 0.7f);
                const float bottom = J + r * (float) std::pow (std::max (-col.low, 0.0f), 0.7f);
                if (bottom - top > 0.5f)
                    bars.addWithoutMerging ({ (float) (c0 + k), top, 1.0f, bottom - top });
            }
            g.setColour (colour);
            g.fillRectList (bars);
        };

        // Unsure notes take the flat look in shaded mode too, so their hatching and faded colour
        // remain recognisable.
        if (! c.shadedNotes || unsure)
        {
            const auto top = unsure ? theme::rollUnsureTop : (edited ? theme::rollEditedTop : theme::rollNoteTop);
            const auto bottom = unsure ? theme::rollUnsureBottom : (edited ? theme::rollEditedBottom : theme::rollNoteBottom);
            // The gradient spans one row above and below the centre rather than the body's own
            // height, so thin and thick bodies have the same colour at the same distance from the
            // centre.
            juce::ColourGradient gradient (alphaTimes (top, a), 0.0f, J - rowH, alphaTimes (bottom, a), 0.0f, J + rowH, false);
            if (edited && ! unsure)
                gradient.addColour (0.48, at (theme::rollEditedMiddle, a));
            g.setGradientFill (gradient);
            g.fillPath (body);
            waveStrokes (at (top.brighter (0.4f), 0.3 * a), 1);
            if (selected)
            {
                g.setColour (at (strong, 0.95));
                g.strokePath (body, juce::PathStrokeType (1.5f));
            }
            else
            {
                g.setColour (at (bottom.darker (0.4f), 0.8 * a));
                g.strokePath (body, juce::PathStrokeType (0.75f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
            }
            if (unsure)
            {
                juce::Graphics::ScopedSaveState save (g);
                g.reduceClipRegion (body);
                g.setColour (at (strong, selected ? 0.3 : 0.16));
                // The strokes lean right by two row heights, so the first begins that far to the
                // left; otherwise the start of the body would have no hatching. The clip trims
                // them to the body.
                for (float x = std::max (H, area.getX()) - 2.0f * rowH; x < std::min (I, area.getRight()); x += 8.0f)
                    g.drawLine (x, J + rowH, x + 2.0f * rowH, J - rowH, 1.0f);
            }
        }
        else
        {
            g.setColour (at (juce::Colours::black, 0.28 * a));
            g.fillPath (body, juce::AffineTransform::translation (0.0f, 1.2f));
            // Fourteen copies of the body, each squeezed closer to the centre line, from full
            // height down to a fifth. The colour moves from the deep to the top shade, which makes
            // the body look rounded.
            for (int k = 0; k <= 13; ++k)
            {
                const float r = (float) k / 13.0f, s = 1.0f - 0.8f * r;
                g.setColour (alphaTimes (shadedColourAt (r, edited), a));
                g.fillPath (body, juce::AffineTransform::translation (0.0f, -J).scaled (1.0f, s).translated (0.0f, J));
            }
            waveStrokes (at (edited ? theme::rollShadedEditedWave : theme::rollShadedWave, 0.09 * a), 3);
            if (selected)
            {
                g.setColour (at (strong, 0.95));
                g.strokePath (body, juce::PathStrokeType (1.5f));
            }
            else
            {
                g.setColour (at (edited ? theme::rollShadedEditedOutline : theme::rollShadedOutline, 0.95 * a));
                g.strokePath (body, juce::PathStrokeType (0.9f));
            }
        }

        // Under 8 px the handles and grips would cover the whole note.
        if (selected && I - H >= 8.0f)
        {
            g.setColour (at (strong, 0.8));
            const double pl = pe - ps;
            const float top = J - rowH;
            for (const auto& h : note.timeHandles)
            {
                // Handle positions are fractions of the played length: 0.5 on a note from 2 to 4 s
                // lies at 3 s. The hollow circle marks the source position and the filled one the
                // playback position.
                const float xp = (float) geo.timeToX (ps + pl * h.playback);
                const float xs = (float) geo.timeToX (ps + pl * h.source);
                if (std::abs (xs - xp) >= 2.0f)
                {
                    g.drawLine (xs, top, xp, top, 1.0f);
                    g.drawEllipse (xs - 3.0f, top - 3.0f, 6.0f, 6.0f, 1.0f);
                }
                g.drawLine (xp, top, xp, J + rowH, 1.0f);
                g.fillEllipse (xp - 3.0f, top - 3.0f, 6.0f, 6.0f);
            }
            g.fillRoundedRectangle (H + 2.0f, J - 4.0f, 2.0f, 8.0f, 1.0f);
            g.fillRoundedRectangle (I - 4.0f, J - 4.0f, 2.0f, 8.0f, 1.0f);
            if (c.gainTool)
            {
                g.setColour (at (strong, 0.9));
                // Draws a fade from the note's edge x0, at the centre line, to x1, one row higher.
                // The square at x1 is drawn for a fade of zero length too, so that there is a
                // handle to see at the edge.
                auto fade = [&] (float x0, double d, float x1)
                {
                    if (d > 0.0 && std::abs (x1 - x0) >= 2.0f)
                    {
                        // One segment per 3 px, with at least 2 and at most 64. A fade 30 px wide
                        // gets 10.
                        const int segments = std::clamp ((int) std::floor (std::abs (x1 - x0)) / 3, 2, 64);
                        juce::Path curve;
                        for (int s = 0; s <= segments; ++s)
                        {
                            const float u = (float) s / (float) segments;
                            const juce::Point<float> p (x0 + (x1 - x0) * u, J - rowH * (float) std::pow (u, note.fadeCurve));
                            if (s == 0)
                                curve.startNewSubPath (p);
                            else
                                curve.lineTo (p);
                        }
                        g.strokePath (curve, juce::PathStrokeType (1.25f));
                    }
                    g.fillRect (juce::Rectangle<float> (x1 - 3.0f, J - rowH - 3.0f, 6.0f, 6.0f));
                };
                // A fade longer than the played note is cut to its length, so its handle stays
                // between the note's edges.
                const double din = std::min (note.fadeInSeconds, pl);
                fade (H, din, (float) geo.timeToX (ps + din));
                const double dout = std::min (note.fadeOutSeconds, pl);
                fade (I, dout, (float) geo.timeToX (pe - dout));
            }
        }

        if (note.hardStart)
        {
            g.setColour (at (strong, std::min (0.7 * a, 1.0)));
            g.fillRect (juce::Rectangle<float> (H - 2.0f, J - 0.6f * rowH, 1.0f, 1.2f * rowH));
            g.fillRect (juce::Rectangle<float> (H + 1.0f, J - 0.6f * rowH, 1.0f, 1.2f * rowH));
        }

        const juce::Rectangle<float> labelBox (H + 5.0f, J - rowH - 12.0f, I - H - 10.0f, 12.0f);
        // In the band a note's height doesn't show its transposition, so it is written out. Whole
        // semitones print without decimals, others with two.
        if (band && std::abs (tr) >= 0.005 && I - H >= 36.0f)
        {
            const bool whole = std::abs (tr - std::round (tr)) <= 0.005;
            g.setFont (juce::Font (10.0f));
            g.setColour (at (strong, 0.9 * a));
            g.drawText ((tr > 0 ? "+" : "") + juce::String (tr, whole ? 0 : 2) + " st", labelBox,
                        juce::Justification::centredLeft, true);
        }
        if (std::abs (note.formant) >= 0.01 && I - H >= 45.0f)
        {
            g.setFont (juce::Font (10.0f));
            g.setColour (at (strong, 0.85 * a));
            g.drawText ("F " + juce::String (note.formant, 1) + " st", labelBox, juce::Justification::centredLeft, true);
        }
    }

    // The curves come after the loop so that they lie above all the bodies. They need frames and a
    // pitch axis, which the band doesn't have.
    if (hasFrames && ! band && c.unsegmented)
        paintPitchCurves (g, geo, notes, *analysis, c);
}

//==============================================================================
juce::Image drawKeyboardArtwork()
{
    // The height is the sum of three octaves at 24, 60 and 144 px per semitone: 288 + 720 + 1728 =
    // 2736. The tops listed below and the cuts in KeyboardOctaveImages follow from the same sizes
    // and must change together.
    juce::Image art (juce::Image::RGB, 144, 2736, true);
    juce::Graphics g (art);
    const struct
    {
        int top;
        int pxPerSemitone;
    } bands[] = { { 0, 24 }, { 288, 60 }, { 1008, 144 } };
    for (const auto& band : bands)
    {
        const float row = (float) band.pxPerSemitone;
        // Lines grow with the artwork, 1, 2.5 and 6 px for the three sizes, so they look alike
        // once scaled to the row height.
        const float line = std::max (1.0f, row / 24.0f);
        for (int pc = 0; pc < 12; ++pc)
        {
            // C at the bottom of the band.
            const float y = (float) band.top + (11 - pc) * row;
            juce::ColourGradient white (theme::rollKeyArtWhiteLeft, 0.0f, 0.0f, theme::rollKeyArtWhiteRight, 144.0f, 0.0f, false);
            white.addColour (0.12, theme::rollKeyArtWhiteSheen);
            g.setGradientFill (white);
            g.fillRect (juce::Rectangle<float> (0.0f, y, 144.0f, row));
            if (isBlackKey (pc))
            {
                juce::ColourGradient black (theme::rollKeyArtBlackLeft, 0.0f, 0.0f, theme::rollKeyArtBlackRight, 108.0f, 0.0f, false);
                g.setGradientFill (black);
                // A black key covers 108 of the 144 px, and its lighter edge fills the last 8 of
                // those.
                g.fillRect (juce::Rectangle<float> (0.0f, y + line, 108.0f, row - 2.0f * line));
                g.setColour (theme::rollKeyArtBlackEdge);
                g.fillRect (juce::Rectangle<float> (100.0f, y + line, 8.0f, row - 2.0f * line));
            }
            g.setColour (theme::rollKeySeparator.withAlpha (isBlackKey (pc) ? 0.55f : 0.3f));
            g.fillRect (juce::Rectangle<float> (0.0f, y + row - line, 144.0f, line));
        }
    }
    return art;
}

KeyboardOctaveImages::KeyboardOctaveImages()
{
    const auto art = drawKeyboardArtwork();
    const juce::Rectangle<int> cuts[] = { { 0, 0, 144, 288 }, { 0, 288, 144, 720 }, { 0, 1008, 144, 1728 } };
    for (int i = 0; i < 3; ++i)
        if (art.getBounds().contains (cuts[i]))
            bands[i] = art.getClippedImage (cuts[i]).createCopy();
}

const KeyboardOctaveImages& keyboardOctaveImages()
{
    // Built on first use and kept until the program ends, so the artwork isn't drawn again for
    // each paint.
    static const KeyboardOctaveImages images;
    return images;
}
} // namespace quillo::ui
