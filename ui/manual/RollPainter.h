#pragma once

#include "core/TempoMap.h"
#include "manual/analysis/Analysis.h"
#include "manual/analysis/ImportedAudio.h"
#include "manual/analysis/UnvoicedAnalysis.h"
#include "manual/document/ManualDocument.h"
#include "manual/render/CorrectionCurve.h"
#include "ui/manual/RollGeometry.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <set>
#include <vector>

namespace quillo::ui
{
// The display settings and per-paint inputs of the roll's drawing. The roll keeps one and
// copies it at the start of every paint, filling the per-paint fields; the drawing only reads.
struct RollPaintContext
{
    const std::set<int64_t>* selection = nullptr;
    double pitchOffset = 0.0; // semitones added to the drawn pitch of selected notes
    double playheadTime = -1.0;
    juce::Rectangle<float> marquee;
    const quillo::manual::CorrectionCurve* correctionCurve = nullptr;
    uint16_t scaleMask = 4095;
    int32_t keyRoot = -1;
    const TempoMap* tempoMap = nullptr;
    double timeOffset = 0.0; // host time of take time 0
    bool showOriginal = true;
    bool showWaveform = true;
    bool showGrid = true;
    bool showUnsure = true;
    const quillo::manual::WaveformOverview* overview = nullptr;
    const std::vector<float>* monoSamples = nullptr;
    double sampleRate = 0.0;
    const quillo::manual::UnvoicedAnalysis* unvoiced = nullptr;
    const std::vector<RegionCorrection>* regionCorrections = nullptr;
    bool gainTool = false;
    bool scaleNotesOnly = false;
    const char* bandLabel = nullptr; // "HITS" or "REGIONS" when the units carry no pitch
    bool unsegmented = true;
    const char* unitNoun = "note";
    bool shadedNotes = false;
    double takeDuration = 0.0;
};

// "  ·  ": the separator between the parts of a read-out.
const juce::String& readoutSeparator();

// Up to six significant digits and no trailing zeros, as the read-outs write confidences and cents.
juce::String formatGeneralNumber (double value);

// The note's gain with its leveling, limited to -60..+24 dB.
double effectiveGainDb (const quillo::manual::ManualDocument::Note& note);

// Pitch classes 1, 3, 6, 8 and 10.
bool isBlackKey (int midi);

// A note carries an edit of its own, or no longer matches the detected note it came from.
bool isNoteEdited (const quillo::manual::ManualDocument::Note& note, const quillo::manual::Analysis* analysis);

// Widens lo and hi over the overview entries that cover [t0, t1).
void overviewMinMax (const quillo::manual::WaveformOverview& overview, double secondsPerEntry, double t0, double t1,
                     float& lo, float& hi);

// The playhead line with its glow and head, clipped to the area; shared with the track overview.
void drawPlayhead (juce::Graphics& g, juce::Rectangle<float> area, float x);

// The whole roll content (background, rows, ruler and grid, keyboard, notes and curves,
// regions, marquee, off-screen counts, playhead) into bounds. Message thread.
void paintRollContent (juce::Graphics& g, juce::Rectangle<float> bounds,
                       const std::vector<quillo::manual::ManualDocument::Note>& notes,
                       const quillo::manual::Analysis* analysis, const quillo::manual::ViewRange& view,
                       const RollPaintContext& context);

// The notes and pitch curves; the caller has clipped to the notes area.
void paintRollNotes (juce::Graphics& g, const RollGeometry& geometry,
                     const std::vector<quillo::manual::ManualDocument::Note>& notes,
                     const quillo::manual::Analysis* analysis, const RollPaintContext& context);

// Which keyboard band a row height draws with: 0 under 13 px, 1 under 32 px, else 2.
int keyboardBandForRowHeight (float rowHeight);
// Whether a keyboard row gets its note name: rows of at least 9 px, or C rows of at least 6 px.
bool isKeyboardRowLabelled (float rowHeight, int pitchClass);

// The three renderings of one keyboard octave the keyboard column draws by row height
// (24, 60 and 144 px per semitone, C at the bottom), cut from the keyboard artwork.
struct KeyboardOctaveImages
{
    KeyboardOctaveImages();
    juce::Image bands[3];
};
const KeyboardOctaveImages& keyboardOctaveImages();
// The artwork itself, 144 x 2736: the three bands stacked from the top.
juce::Image drawKeyboardArtwork();
} // namespace quillo::ui
