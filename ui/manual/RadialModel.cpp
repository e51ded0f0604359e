/*
 * Turns the current selection of notes into a menu model: labelled sectors of options, whose
 * enabled state is decided now and whose closures act later. SelectionTests and the canStep and
 * allEqual checks condense the selected notes into yes-or-no answers, and the small action
 * factories wrap document or host calls in closures holding a weak reference. buildRadialModel
 * works in layers, so its order matters: full option lists first, then feedback and edited marks,
 * then removal of what the algorithm cannot edit, then the replacement content for a click off the
 * notes, and last the remembered defaults. Most actions read the selection again when they run and
 * report their outcome through commitEdit, while click position, fade length and split time stay
 * as they were at build time.
 */
#include "ui/manual/RadialModel.h"

#include "ui/manual/NoteMenuCommands.h"
#include "ui/manual/RadialFeedback.h"

#include <algorithm>
#include <cmath>

namespace quillo::ui
{
using quillo::manual::ManualDocument;
using Shape = ManualDocument::Shape;
using Note = ManualDocument::Note;
using Option = RadialModel::Option;

namespace
{
// Absorbs rounding left by repeated floating-point steps, so a value that was moved and brought
// back still counts as untouched.
constexpr double tolerance = 1e-9;
const juce::String minusSign (juce::CharPointer_UTF8 ("\xe2\x88\x92"));

// The comparison is strict, so a difference of exactly `tol` counts as equal, and a NaN on either
// side yields false.
bool differs (double a, double b, double tol = tolerance)
{
    return std::abs (a - b) > tol;
}

// The set iterates in ascending order, so the list handed to the document is sorted and free of
// duplicates.
std::vector<int64_t> idsOf (const std::set<int64_t>& ids)
{
    return { ids.begin(), ids.end() };
}

// What the selection carries, decided once per build.
struct SelectionTests
{
    // The edited flags start false and are OR-ed, so one note is enough to set them. The two
    // default flags start true and are AND-ed, so one deviating note clears them. An empty
    // selection therefore reads as unedited.
    bool pitchEdited = false, driftEdited = false, gainEdited = false, timingEdited = false, fadesEdited = false,
         otherEdits = false, vibratoDefault = true, formantDefault = true;
    // Set when at least one note can still move that way, even if others already sit at the limit.
    bool gainRoomDown = false, gainRoomUp = false;

    // The default flags have the opposite sense to the others, hence the negations.
    bool anyEdited() const
    {
        return pitchEdited || driftEdited || gainEdited || timingEdited || fadesEdited || ! vibratoDefault
               || ! formantDefault || otherEdits;
    }

    // Goes over the notes once and accumulates across them, so a mixed selection reports the union
    // of its notes' edits.
    explicit SelectionTests (const std::vector<Note>& target)
    {
        for (const auto& n : target)
        {
            pitchEdited |= differs (n.effectiveTranspose(), 0.0);
            // The macro scales the note's own drift, so the product is compared with 1. A drift of
            // 1.0 under a macroDrift of 0.25 gives 0.75 and counts as edited although the note's
            // own value is untouched.
            driftEdited |= differs (n.drift * (1.0 - n.macroDrift), 1.0);
            // Positive and negative level deltas have separate strengths. A delta of 3 with
            // levelLift 0.5 gives 1.5, and with a strength of 0 the delta has no effect and does
            // not count as an edit.
            const double level = n.levelDelta * (n.levelDelta > 0.0 ? n.levelLift : n.levelReduce);
            gainEdited |= differs (n.gainDb, 0.0) || differs (level, 0.0);
            // Offset and duration scale use the tighter 1e-12, so changes too small for the
            // general tolerance still count as timing edits.
            timingEdited |= ! n.timeHandles.empty() || differs (n.attackSpeed, 1.0)
                            || differs (n.timeOffset, 0.0, 1e-12) || differs (n.durationScale, 1.0, 1e-12);
            fadesEdited |= n.fadeInSeconds > tolerance || n.fadeOutSeconds > tolerance || differs (n.fadeCurve, 1.0);
            // These corrections have no flag of their own and reach the menu through anyEdited,
            // which keeps \"Reset all\" and the reset sector's mark on for them. 0.04 and 0.02 are
            // the values treated as unedited.
            otherEdits |= n.macroCentre > tolerance || n.macroDrift > tolerance || n.hardStart
                          || differs (n.sibilantDb, 0.0) || differs (n.breathDb, 0.0) || differs (n.glide, 0.04)
                          || differs (n.levelTransition, 0.02);
            vibratoDefault &= ! differs (n.vibrato, 1.0);
            formantDefault &= ! differs (n.formant, 0.0);
            // The bounds are -60 and 24 pulled in by 1e-9, so a note resting on a limit, give or
            // take rounding, has no room beyond it.
            gainRoomDown |= n.gainDb > -59.999999999;
            gainRoomUp |= n.gainDb < 23.999999999;
        }
    }
};

// Tries the step with clamping and asks whether at least one note would really move. With a lower
// limit of 0, a value of 0.1 stepped by -0.25 lands on 0 and still counts, while a value already
// at 0 does not. An empty selection gives false.
bool canStep (const std::vector<Note>& target, Shape shape, double delta)
{
    const auto range = quillo::manual::shapeRange (shape);
    const double lo = range.first, hi = range.second;
    return std::any_of (target.begin(), target.end(), [&] (const Note& n) {
        const double v = n.shape (shape);
        return std::abs (std::clamp (v + delta, lo, hi) - v) > tolerance;
    });
}

// True for an empty selection, so callers that enable an option with its negation leave the option
// off when there are no notes.
bool allEqual (const std::vector<Note>& target, Shape shape, double x)
{
    return std::all_of (target.begin(), target.end(), [&] (const Note& n) { return ! differs (n.shape (shape), x); });
}

using HostRef = juce::WeakReference<RadialHost>;

// Fixes the argument to the local alias, so the lambdas below can be passed without spelling out
// the weak reference type.
template <typename Fn>
std::function<void()> onHost (HostRef ref, Fn fn)
{
    return onRadialHost (ref, std::move (fn));
}

// Literals are decoded explicitly as UTF-8, so a character outside ASCII in a label survives.
// `staysOpen` is set for the step options, which are likely to be pressed several times in a row.
Option option (const char* text, const char* tooltip, int glyph, bool enabled, std::function<void()> action,
               bool staysOpen = false)
{
    Option o;
    o.text = juce::String (juce::CharPointer_UTF8 (text));
    o.tooltip = juce::String (juce::CharPointer_UTF8 (tooltip));
    o.glyph = glyph;
    o.enabled = enabled;
    o.action = std::move (action);
    o.staysOpen = staysOpen;
    return o;
}

// Takes the document's restore method as a member pointer, so one closure serves pitch, drift,
// gain, timing and fades. The ids are read when the option runs, not when the menu is built, and
// the method's bool tells commitEdit whether something changed.
std::function<void()> restoreAction (HostRef ref, bool (ManualDocument::*restore) (const std::vector<int64_t>&))
{
    return onHost (ref, [restore] (RadialHost& h) {
        h.commitEdit ((h.radialDocument().*restore) (idsOf (h.selectedIds())));
    });
}

// Applies a relative step, so differences between notes remain unless a limit gets in the way.
// Pair it with canStep using the same shape and delta, or the enabled state will not match the
// action.
std::function<void()> adjustAction (HostRef ref, Shape shape, double delta)
{
    return onHost (ref, [shape, delta] (RadialHost& h) {
        h.commitEdit (h.radialDocument().adjustNotes (idsOf (h.selectedIds()), shape, delta));
    });
}

// Sets one absolute value for the whole selection through the host, without a commitEdit call of
// its own.
std::function<void()> valueAction (HostRef ref, Shape shape, double value)
{
    return onHost (ref, [shape, value] (RadialHost& h) { h.setSelectionValue (shape, value); });
}

// The length is captured at build time, while the notes it applies to are looked up when the
// option runs. Callers pass true for at least one of the two flags.
std::function<void()> fadeAction (HostRef ref, bool fadeIn, bool fadeOut, double length)
{
    return onHost (ref, [fadeIn, fadeOut, length] (RadialHost& h) {
        auto& doc = h.radialDocument();
        const auto ids = idsOf (h.selectedIds());
        // Differing flags mean a single fade, which shapeNotes handles in one call. Equal flags
        // fall through to the compound edit below.
        if (fadeIn != fadeOut)
        {
            h.commitEdit (doc.shapeNotes (ids, fadeIn ? Shape::fadeIn : Shape::fadeOut, length));
            return;
        }
        // Checked before the transaction opens, so a request that cannot apply leaves no empty
        // undo step behind. The separate test for an empty list is needed because all_of is true
        // for one.
        const bool allHeld = std::all_of (ids.begin(), ids.end(), [&] (int64_t id) { return doc.indexOfNote (id) >= 0; });
        if (ids.empty() || ! allHeld || ! std::isfinite (length))
        {
            // Reports no change, yet still gives the host its chance to prune and repaint.
            h.commitEdit (false);
            return;
        }
        // Both fades are one undo step, under the name a single shape edit would give it.
        doc.undoManager.beginNewTransaction ("Shape notes");
        // Must stay set across both calls so that they share the transaction just begun, and be
        // cleared again before later edits.
        doc.compoundEdit = true;
        doc.shapeNotes (ids, Shape::fadeIn, length);
        doc.shapeNotes (ids, Shape::fadeOut, length);
        doc.compoundEdit = false;
        h.commitEdit (true);
    });
}

// joinSelection works on the selection, so the pair has to be selected first. The pair also
// remains the host's selection going into the join, replacing the single note that was clicked.
std::function<void()> joinPairAction (HostRef ref, int64_t first, int64_t second)
{
    return onHost (ref, [first, second] (RadialHost& h) {
        h.setSelection ({ first, second });
        h.joinSelection();
    });
}

// Fixed at two decimals: 1.234 becomes \"1.23 s\".
juce::String secondsText (double seconds)
{
    return juce::String (seconds, 2) + " s";
}

// Removes what could be run or shown but keeps the label and glyph, so the sector still holds its
// place. The options are gone afterwards, so nothing may index into them. Call it after feedback
// and edited marks are filled in, or those would come back.
void disableSector (RadialModel::Sector& sector, const juce::String& reason)
{
    sector.activate = {};
    sector.step = {};
    sector.options.clear();
    sector.defaultOption = -1;
    sector.value = {};
    sector.key = {};
    sector.edited = false;
    sector.tooltip = sector.label + ": not available here (" + reason + ")";
}
} // namespace

// Intersects the allowed moves of the notes, so one delta fits them together and their intervals
// survive. With notes at +20 and -3, the room upward is 4 and 27 semitones, so hi is 4 and a
// request for +12 becomes +4.
double clampPitchDeltaFor (const ManualDocument& doc, const std::set<int64_t>& selection, double s)
{
    bool any = false;
    double lo = 0.0, hi = 0.0;
    // Ids the document no longer holds are skipped and do not narrow the range.
    for (auto id : selection)
        if (const auto n = doc.findNote (id))
        {
            const double e = n->effectiveTranspose();
            const double noteHi = 24.0 - e, noteLo = quillo::manual::minimumTranspose() - e;
            hi = any ? std::min (hi, noteHi) : noteHi;
            lo = any ? std::max (lo, noteLo) : noteLo;
            any = true;
        }
    // Without a note found there is no limit to apply, and the request passes through unchanged.
    if (! any)
        return s;
    // Written out instead of std::clamp, which requires lo <= hi. If notes lie too far apart for a
    // common range, this still has a defined result, with the lower bound tested first.
    return s < lo ? lo : (s > hi ? hi : s);
}

// Default for hosts that do not override it, using the live selection rather than the one the menu
// was built for.
double RadialHost::radialPitchDelta (double semitones)
{
    return clampPitchDeltaFor (radialDocument(), selectedIds(), semitones);
}

// A shortest note of 0.4 s gives 0.1 s, and from 0.6 s upward the cap of 0.15 s applies. An empty
// list also gives 0.15 s, and a negative span is floored to 0.
double shortFadeLength (const std::vector<Note>& target)
{
    double shortest = 1e9;
    for (const auto& n : target)
        shortest = std::min (shortest, n.end - n.start);
    return std::min (0.15, 0.25 * std::max (0.0, shortest));
}

// For 59.93 the nearest semitone is 60 and the remainder -0.07, which gives -7. The outer rounding
// removes floating-point residue before the sign is chosen, so a tiny negative remainder prints as
// \"0 c\" without a sign. The number is printed as a magnitude because the sign is added
// separately, as a true minus character.
juce::String formatCents (double pitch)
{
    const double c = roundHalfAway ((pitch - roundHalfAway (pitch)) * 100.0);
    const juce::String sign = c > 0 ? juce::String ("+") : c < 0 ? minusSign : juce::String();
    return sign + juce::String ((int64_t) std::abs (c)) + " c";
}

// `point` is in roll coordinates and is kept by the closures that open something there or rebuild
// the menu. The document is only queried here; edits happen when a closure runs.
RadialModel buildRadialModel (RadialHost& host, juce::Point<float> point, bool hasTarget)
{
    auto& doc = host.radialDocument();
    // Captured by the closures below in place of the plain reference, since an open menu can
    // outlive the roll.
    const HostRef ref (&host);
    const auto caps = doc.algorithmCapabilities();
    const juce::String noun (quillo::manual::editKindName (caps));

    // The target: the selected notes the document still holds, in id order.
    std::vector<Note> target;
    // Holds just the ids that were found, and later serves the validity check. Selected ids that
    // are already gone must not enter it, or the menu would count as invalid from the start.
    std::set<int64_t> targetIds;
    if (hasTarget)
        for (const auto id : host.selectedIds())
            if (auto n = doc.findNote (id))
            {
                // A copy, so the tests and feedback work on the values as they are at this moment.
                target.push_back (*n);
                targetIds.insert (id);
            }
    const auto count = target.size();

    // What the selection carries.
    const SelectionTests tests (target);

    // Neighbours and the split time of a single note.
    std::optional<int64_t> previousId, nextId;
    double splitTime = 0.0;
    // With several notes there is no single neighbour or cut position, so the ids stay empty and
    // the time stays 0.
    if (count == 1)
    {
        // Neighbours are taken from the document's own note order. A hidden neighbour is left out,
        // which turns the matching join option off rather than reaching past it to the next
        // visible note.
        const auto all = doc.getNotes();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].id == target.front().id)
            {
                if (i > 0 && host.isNoteVisible (all[i - 1].id))
                    previousId = all[i - 1].id;
                if (i + 1 < all.size() && host.isNoteVisible (all[i + 1].id))
                    nextId = all[i + 1].id;
            }
        splitTime = host.splitTimeAt (target.front().id, point.x);
    }

    // Fade length.
    const double fadeLength = shortFadeLength (target);

    RadialModel model;

    // Titles.
    if (count == 1)
    {
        // The title names the rounded semitone and the subtitle the remaining cents, so both must
        // come from the same pitch.
        const double p = target.front().effectivePitch();
        model.title = formatPitchLabel (roundHalfAway (p));
        model.subtitle = formatCents (p);
    }
    else
    {
        // Also yields \"0 notes\" for an empty target. A click off the notes replaces it further
        // down.
        model.title = juce::String ((int) count) + " notes";
        model.subtitle = "selected";
    }

    // Sectors and their options.
    struct Fixed
    {
        // One row of constant data per sector. `tool` has meaning only where `hasTool` is true.
        const char* label;
        RollTool tool;
        bool hasTool;
        const char* key;
        const char* tooltip;
    };
    // Kept apart from the table because it is composed at run time and the rows hold plain
    // character pointers.
    const juce::String resetTooltip = juce::String ("Reset: restore one kind of correction, or all of them. Copy and "
                                                    "paste a note's corrections with ")
                                      + "Ctrl" + "+C and " + "Ctrl" + "+V.";
    // Rows must follow the order of SectorIndex, since the loop below uses one index for both the
    // table and the model.
    const Fixed fixed[RadialModel::numSectors] = {
        { "Pitch", RollTool::pitch, true, "2",
          "Pitch: click for the pitch drag tool: drag a note up or down, Alt for cents. Hover for its options." },
        { "Drift", RollTool::drift, true, "3",
          "Drift: the slow wander around each note's centre. Click for the drift drag tool." },
        { "Vibrato", RollTool::modulation, true, "4",
          "Vibrato: the fast pitch modulation. Click for the vibrato drag tool." },
        { "Formant", RollTool::formant, true, "5",
          "Formant: the voice's colour, apart from its pitch. Click for the formant drag tool." },
        { "Gain", RollTool::gain, true, "9", "Gain: each note's level. Click for the gain drag tool." },
        { "Reset", RollTool::main, false, "R", "" },
        { "Split / Join", RollTool::separate, true, "7", "Split / Join: cut notes or join neighbours. Click for the split tool." },
        { "Timing", RollTool::timing, true, "6", "Timing: when notes play and how long. Click for the timing drag tool." },
    };
    for (int s = 0; s < RadialModel::numSectors; ++s)
    {
        auto& sector = model.sectors[(size_t) s];
        sector.label = fixed[s].label;
        // Sector glyphs equal the sector index. The reset options reuse these numbers, for example
        // 7 for timing and 0 for pitch.
        sector.glyph = s;
        sector.tooltip = s == RadialModel::resetSector ? resetTooltip : juce::String (fixed[s].tooltip);
        sector.key = fixed[s].key;
        // The reset sector has no tool, so its `activate` stays empty and a click just opens its
        // options.
        if (fixed[s].hasTool)
            sector.activate = onHost (ref, [tool = fixed[s].tool] (RadialHost& h) { h.setTool (tool); });
    }

    // The reference stays good because the sectors live in a fixed array, and it is used again
    // further down. Positions in this list matter: index 2, the snap option, is addressed by
    // number later.
    auto& pitch = model.sectors[RadialModel::pitchSector];
    pitch.options = {
        option ("Reset pitch", "Back to the sung pitch (manual move and macro)", 11, tests.pitchEdited,
                restoreAction (ref, &ManualDocument::restorePitch)),
        option ("-1 semitone", "Move down one semitone (Down arrow; Alt+Down: 10 cents)", 9, true,
                onHost (ref, [] (RadialHost& h) { h.nudgePitch (-1.0); }), true),
        option ("Snap to scale", "Each note to the nearest note of the current key and scale", 14,
                host.hasScaleProvider() && host.radialScale().has_value(), onHost (ref, [] (RadialHost& h) {
                    // The scale is fetched again when the option runs, as the key may have changed
                    // since the menu opened. If there is none by then, nothing happens.
                    if (const auto scale = h.radialScale())
                        h.correctSelectionPitch (*scale, 1.0);
                })),
        option ("+1 semitone", "Move up one semitone (Up arrow; Alt+Up: 10 cents)", 8, true,
                onHost (ref, [] (RadialHost& h) { h.nudgePitch (+1.0); }), true),
        option ("Fine tune...", "Shift by an exact number of cents, keeping the intervals", 12, true,
                onHost (ref, [point] (RadialHost& h) { h.showInspector (noteCommand::pitchShift, point); })),
    };

    // Removing is offered while at least one note still has drift. Restoring goes through the
    // document instead of setting 1.0, because the macro's share has to be undone as well.
    model.sectors[RadialModel::driftSector].options = {
        option ("Remove drift", "Flatten the drift; vibrato is kept", 10, ! allEqual (target, Shape::drift, 0.0),
                valueAction (ref, Shape::drift, 0.0)),
        option ("Reduce drift", "25 % less of the sung drift (fine-tune with the drift tool, key 3)", 9,
                canStep (target, Shape::drift, -0.25), adjustAction (ref, Shape::drift, -0.25), true),
        option ("Increase drift", "25 % more, up to as sung", 8, canStep (target, Shape::drift, 0.25),
                adjustAction (ref, Shape::drift, 0.25), true),
        option ("Restore drift", "The drift as sung (also undoes the macro's drift)", 11, tests.driftEdited,
                restoreAction (ref, &ManualDocument::restoreDrift)),
    };

    // Unlike drift, vibrato has no macro factor in the tests, so writing the value 1.0 is enough
    // to restore it.
    model.sectors[RadialModel::vibratoSector].options = {
        option ("Flatten vibrato", "No vibrato; the drift is kept", 10, ! allEqual (target, Shape::vibrato, 0.0),
                valueAction (ref, Shape::vibrato, 0.0)),
        option ("Reduce vibrato", "25 % less vibrato (fine-tune with the vibrato tool, key 4)", 9,
                canStep (target, Shape::vibrato, -0.25), adjustAction (ref, Shape::vibrato, -0.25), true),
        option ("Increase vibrato", "25 % more vibrato, up to double", 8, canStep (target, Shape::vibrato, 0.25),
                adjustAction (ref, Shape::vibrato, 0.25), true),
        option ("Restore vibrato", "The vibrato as sung", 11, ! tests.vibratoDefault,
                valueAction (ref, Shape::vibrato, 1.0)),
    };

    // The neutral value is 0 here, not 1, and the steps are whole semitones.
    model.sectors[RadialModel::formantSector].options = {
        option ("Reset formant", "The voice's own colour", 11, ! tests.formantDefault,
                valueAction (ref, Shape::formant, 0.0)),
        option ("Formant down", "One semitone darker", 9, canStep (target, Shape::formant, -1.0),
                adjustAction (ref, Shape::formant, -1.0), true),
        option ("Formant up", "One semitone brighter", 8, canStep (target, Shape::formant, 1.0),
                adjustAction (ref, Shape::formant, 1.0), true),
        option ("Formant (st)...", "Set an exact formant shift", 12, true,
                onHost (ref, [point] (RadialHost& h) { h.showInspector (noteCommand::formant, point); })),
    };

    // `ref` is captured by value at both levels, because the returned closure outlives this
    // function.
    const auto relativeGain = [ref] (double db) {
        return onHost (ref, [db] (RadialHost& h) {
            h.commitEdit (h.radialDocument().adjustRelativeGain (idsOf (h.selectedIds()), db));
        });
    };
    // The gain steps stay enabled while one note has room, even if others are at the limit. Fades
    // need nothing but a note, and share the length computed above.
    model.sectors[RadialModel::gainSector].options = {
        option ("Reset gain", "Gain and leveling back to 0 dB", 11, tests.gainEdited,
                restoreAction (ref, &ManualDocument::restoreGain)),
        option ("Fade in", "A short fade in (the gain tool, key 9, shows its knob to drag)", 23, count > 0,
                fadeAction (ref, true, false, fadeLength)),
        option ("-1 dB", "Lower by 1 dB, keeping the differences", 9, tests.gainRoomDown, relativeGain (-1.0), true),
        option ("+1 dB", "Raise by 1 dB, keeping the differences", 8, tests.gainRoomUp, relativeGain (1.0), true),
        option ("Fade out", "A short fade out (the gain tool, key 9, shows its knob to drag)", 24, count > 0,
                fadeAction (ref, false, true, fadeLength)),
        option ("Fade in + out", "Short fades at both ends", 25, count > 0, fadeAction (ref, true, true, fadeLength)),
    };

    // This sector is not disabled as a whole for limited algorithms, so the pitch-related options
    // test the capabilities themselves. \"Reset all\" must stay at index 4, where the default
    // points.
    model.sectors[RadialModel::resetSector].options = {
        option ("Reset timing", "Moves, stretch, handles and attack", 7, tests.timingEdited,
                restoreAction (ref, &ManualDocument::restoreTiming)),
        option ("Reset vibrato", "The vibrato as sung", 2, caps.pitchShapes && ! tests.vibratoDefault,
                valueAction (ref, Shape::vibrato, 1.0)),
        option ("Reset drift", "The drift as sung", 1, caps.pitchShapes && tests.driftEdited,
                restoreAction (ref, &ManualDocument::restoreDrift)),
        option ("Reset pitch", "Manual move and macro", 0, caps.transposable && tests.pitchEdited,
                restoreAction (ref, &ManualDocument::restorePitch)),
        option ("Reset all", "Every correction of the selected notes (one undo step; key R)", 5, tests.anyEdited(),
                onHost (ref, [] (RadialHost& h) { h.resetSelection(); })),
        option ("Reset formant", "The voice's own colour", 3, caps.formantEditing && ! tests.formantDefault,
                valueAction (ref, Shape::formant, 0.0)),
        option ("Reset fades", "No fades (in, out and curve)", 25, tests.fadesEdited,
                restoreAction (ref, &ManualDocument::restoreFades)),
        option ("Reset gain", "Gain and leveling", 4, tests.gainEdited, restoreAction (ref, &ManualDocument::restoreGain)),
    };

    // Kept as a reference because the branch for a click off the notes swaps out these options at
    // the end.
    auto& splitJoin = model.sectors[RadialModel::splitJoinSector];
    if (count <= 1)
    {
        // With no note the id is a filler of 0. It cannot be acted on, since the three conditions
        // below require a count of 1 and leave the options disabled.
        const auto targetId = count == 1 ? target.front().id : int64_t { 0 };
        // Whether the join would work is asked of the document, so the menu and the edit follow
        // the same rules. The optional is tested before it is dereferenced, so the order of the
        // operands matters.
        const bool joinPrevious = count == 1 && previousId && doc.previewJoin ({ *previousId, targetId }).has_value();
        const bool canSplit = count == 1 && doc.previewSplit (targetId, splitTime).has_value();
        const bool joinNext = count == 1 && nextId && doc.previewJoin ({ targetId, *nextId }).has_value();
        splitJoin.options = {
            option ("Join previous", "Join with the note before", 16, joinPrevious,
                    joinPairAction (ref, previousId.value_or (0), targetId)),
            option ("Split here", "Cut the note where you right-clicked", 15, canSplit,
                    onHost (ref, [targetId, splitTime] (RadialHost& h) {
                        // Uses the captured id and time rather than the selection, so the cut
                        // lands where the menu was opened.
                        h.commitEdit (h.radialDocument().splitNote (targetId, splitTime).has_value());
                    })),
            option ("Join next", "Join with the note after", 17, joinNext,
                    joinPairAction (ref, targetId, nextId.value_or (0))),
        };
    }
    else
    {
        // Looks for one adjacent pair in the document's order. With the first and third of three
        // notes selected, neither pair matches and joining stays off.
        bool neighboursSelected = false;
        const auto all = doc.getNotes();
        for (size_t i = 1; i < all.size() && ! neighboursSelected; ++i)
            neighboursSelected = targetIds.count (all[i - 1].id) > 0 && targetIds.count (all[i].id) > 0;
        // The pair search comes first, and the document is asked only when it succeeds.
        const bool canJoin = neighboursSelected && doc.previewJoin (idsOf (targetIds)).has_value();
        auto join = option ("Join selected", "", 6, canJoin, onHost (ref, [] (RadialHost& h) { h.joinSelection(); }));
        join.tooltip = juce::String ("Join the selected neighbours into one (keeps the first one's correction; ")
                       + "Ctrl" + "+J)";
        // Cutting needs a single note, so the split option is shown disabled and without an
        // action.
        splitJoin.options = { option ("Split here", "Cut the note where you right-clicked", 15, false, {}),
                              std::move (join) };
    }

    // Same pattern as the gain steps: the seconds are fixed, the notes are looked up when it runs.
    const auto moveTiming = [ref] (double seconds) {
        return onHost (ref, [seconds] (RadialHost& h) {
            h.commitEdit (h.radialDocument().moveTiming (idsOf (h.selectedIds()), seconds));
        });
    };
    // Exact start and end times make sense for one note only, while the 10 ms moves also work on
    // several.
    model.sectors[RadialModel::timingSector].options = {
        option ("Start (s)...", "Set where the note starts playing", 20, count == 1,
                onHost (ref, [point] (RadialHost& h) { h.showInspector (noteCommand::playbackStart, point); })),
        option ("Earlier 10 ms", "Move 10 ms earlier (joined neighbours follow). Left arrow does this with the grid off.",
                18, true, moveTiming (-0.01), true),
        option ("Later 10 ms", "Move 10 ms later (joined neighbours follow). Right arrow does this with the grid off.",
                19, true, moveTiming (0.01), true),
        option ("End (s)...", "Set where the note stops playing", 21, count == 1,
                onHost (ref, [point] (RadialHost& h) { h.showInspector (noteCommand::playbackEnd, point); })),
    };

    // Indices into the lists above, \"Snap to scale\" and \"Reset all\". Inserting or reordering
    // options there means changing these. The other sectors keep -1 unless a remembered choice
    // applies.
    model.sectors[RadialModel::pitchSector].defaultOption = 2;
    model.sectors[RadialModel::resetSector].defaultOption = 4;

    // What the selection has now, what each option would leave, previews and wheel steps.
    addRadialFeedback (model, host, target);

    // Which sectors the selection has edited.
    model.sectors[RadialModel::pitchSector].edited = tests.pitchEdited;
    // Marks are set before the capability checks, so disabling a sector can clear its mark again.
    model.sectors[RadialModel::driftSector].edited = tests.driftEdited;
    model.sectors[RadialModel::vibratoSector].edited = ! tests.vibratoDefault;
    model.sectors[RadialModel::formantSector].edited = ! tests.formantDefault;
    // Fades have no sector of their own; their options sit under gain, so their edits are marked
    // there.
    model.sectors[RadialModel::gainSector].edited = tests.gainEdited || tests.fadesEdited;
    model.sectors[RadialModel::resetSector].edited = tests.anyEdited();
    model.sectors[RadialModel::timingSector].edited = tests.timingEdited;

    // Hits and regions have no pitch to name.
    if (! caps.pitched)
    {
        // Among units without pitch, those that can be transposed are called regions and the rest
        // hits.
        const juce::String unit = caps.transposable ? "Region" : "Hit";
        if (count == 1)
        {
            model.title = unit;
            // Shows where the unit plays, not where it was recorded: a start of 1.20 with an
            // offset of 0.05 reads \"1.25 s\".
            model.subtitle = secondsText (target.front().start + target.front().timeOffset);
        }
        else
        {
            model.title = juce::String ((int) count) + (caps.transposable ? " regions" : " hits");
            model.subtitle = "selected";
        }
    }

    // What the working algorithm cannot edit.
    const juce::String reason = caps.pitched         ? "a hit's tail is shifted as a whole"
                                : caps.transposable ? "regions have no tracked pitch"
                                                    : "hits have no pitch";
    // Without transposition the whole sector goes. With transposition but no tracked pitch, the
    // relative moves remain and just the snap is lost.
    if (! caps.transposable)
        disableSector (model.sectors[RadialModel::pitchSector], reason);
    else if (! caps.pitched)
    {
        // Safe to index only in this branch, where the options were not cleared. The default
        // pointed at this same option, so it has to be dropped too.
        pitch.options[2].enabled = false;
        pitch.defaultOption = -1;
    }
    // Drift and vibrato depend on the same capability and are switched off together.
    if (! caps.pitchShapes)
    {
        disableSector (model.sectors[RadialModel::driftSector], reason);
        disableSector (model.sectors[RadialModel::vibratoSector], reason);
    }
    // The wording depends on the kind of unit: pitched and transposable ones get the hit's tail
    // text, unpitched regions their own, and the rest reuse the general reason.
    if (! caps.formantEditing)
        disableSector (model.sectors[RadialModel::formantSector],
                       caps.transposable && caps.pitched    ? juce::String ("a hit's tail is shifted as a whole")
                       : caps.transposable ? juce::String ("regions are transposed as a whole")
                                           : reason);
    if (! caps.gainEditing)
        disableSector (model.sectors[RadialModel::gainSector], "this engine");

    // Off any note: only adding a unit there and selecting all remain.
    if (! hasTarget)
    {
        // Replaces titles set earlier, including the \"0 notes\" kind, so this block has to come
        // after them.
        model.title = "No " + noun;
        model.unavailableText = "right-click a " + noun + " to use this";
        const auto g = host.layout();
        const auto& n = g.notes;
        // Maps the click linearly onto the visible time span: 250 px into a 1000 px wide area
        // showing 10 to 14 s gives 11 s. The width is floored at 1 so an area without width does
        // not divide by zero.
        const double timeUnder = g.t0 + (point.x - n.getX()) / std::max ((double) n.getWidth(), 1.0) * (g.t1 - g.t0);
        if (caps.pitched)
        {
            // Screen y grows downward, so the distance is measured from the bottom edge. A click
            // 100 px up in a 400 px area spanning 48 to 72 gives 54.
            const double pitchUnder = g.p0 + (n.getBottom() - point.y) / std::max ((double) n.getHeight(), 1.0)
                                                 * ((double) g.p1 - g.p0);
            model.subtitle = formatPitchLabel (roundHalfAway (pitchUnder));
        }
        else
            model.subtitle = secondsText (timeUnder);

        // Runs before the two new options go in, or they would be disabled as well. `activate` is
        // left alone, so a sector that still has a tool can select it from here.
        for (auto& sector : model.sectors)
        {
            for (auto& o : sector.options)
                o.enabled = false;
            sector.defaultOption = -1;
        }

        // The click is in playback time while notes are added in source time, hence the
        // conversion. An empty span means there is no place for a note here, and the option stays
        // disabled with no action.
        const auto span = doc.addableNoteSpanAt (host.playbackToSourceTime (timeUnder));
        auto add = option ("", "", 26, span.has_value(), {});
        // Set after construction because the text depends on the kind of unit, and option() takes
        // literals.
        add.text = "Add " + noun + " here";
        add.tooltip = "Add the " + noun + " the detection missed where you right-clicked";
        if (span)
            add.action = onHost (ref, [s = *span] (RadialHost& h) {
                if (const auto id = h.radialDocument().addNote (s.first, s.second))
                {
                    // The new note becomes the whole selection, ready for editing.
                    h.setSelection ({ *id });
                    h.markEdited();
                    // The edit was already marked just above, so this call serves for the pruning
                    // and repainting.
                    h.commitEdit (false);
                }
            });
        auto selectAll = option ("Select all", "", 27, ! doc.getNotes().empty(), onHost (ref, [] (RadialHost& h) {
                                     // Starts from the existing selection and adds the document's
                                     // notes without testing visibility. This is no edit, so it
                                     // asks for a repaint instead of a commit.
                                     auto ids = h.selectedIds();
                                     for (const auto& note : h.radialDocument().getNotes())
                                         ids.insert (note.id);
                                     h.setSelection (std::move (ids));
                                     h.repaintRoll();
                                 }));
        selectAll.tooltip = "Every " + noun + ", the hidden ones too (" + "Ctrl" + "+A)";
        // Joining and splitting mean nothing off a note, so their options give way to the two
        // built here.
        splitJoin.options.clear();
        splitJoin.options.push_back (std::move (add));
        splitJoin.options.push_back (std::move (selectAll));
    }

    // The option the user chose last in each sector is the one offered for repeating.
    for (int s = 0; s < RadialModel::numSectors; ++s)
    {
        // Choices are remembered by text, not by index, since a sector's list can differ between
        // selections. If the remembered option is missing or disabled, the default set above
        // stands.
        const auto remembered = host.rememberedRadialOption (s);
        if (remembered.isEmpty())
            continue;
        auto& sector = model.sectors[(size_t) s];
        for (size_t i = 0; i < sector.options.size(); ++i)
            if (sector.options[i].enabled && sector.options[i].text == remembered)
                sector.defaultOption = (int32_t) i;
    }
    model.initialSector = host.lastRadialSector();

    // The model's links back to the roll: remembering choices, checking the menu is still valid, running options.
    model.rememberChoice = [ref] (int sector, const juce::String& text) {
        // The index comes from the caller, so it is checked against the sector range before it
        // reaches the host.
        if (auto* h = ref.get(); h != nullptr && sector >= 0 && sector < RadialModel::numSectors)
            h->rememberRadialChoice (sector, text);
    };
    // Combines id and hash, so a different source and changed content both make the open menu
    // invalid.
    const juce::String takeKey = doc.source.id + doc.source.hash;
    // Asks whether the notes still exist, not whether they are unchanged or still selected. Off
    // the notes the id list is empty, so only the host and source checks count.
    model.isStillValid = [ref, takeKey, targetIds] {
        auto* h = ref.get();
        if (h == nullptr || ! h->isShowingInManualMode())
            return false;
        auto& d = h->radialDocument();
        if (d.source.id + d.source.hash != takeKey)
            return false;
        return std::all_of (targetIds.begin(), targetIds.end(), [&] (int64_t id) { return d.indexOfNote (id) >= 0; });
    };
    model.showAllOptions = onHost (ref, [point] (RadialHost& h) { h.contextMenu (point); });
    // Builds afresh from the selection at that time but with the original point, which is how an
    // open menu catches up after an option that stays open. Once the roll is gone the result is an
    // empty model.
    model.rebuild = [ref, point, hasTarget] {
        if (auto* h = ref.get())
            return buildRadialModel (*h, point, hasTarget);
        return RadialModel();
    };
    // Returns whether the roll took the click, so the caller knows if it still has to deal with
    // it. The point arrives in the parent's coordinates and must be converted before the bounds
    // test. Right and bottom edges are exclusive: in a roll 800 wide, x = 800 is outside.
    model.redirectRightClick = [ref] (juce::Point<float> parentPoint) {
        auto* h = ref.get();
        if (h == nullptr)
            return false;
        const auto p = h->fromParent (parentPoint);
        const auto size = h->rollSize();
        if (p.x < 0.0f || p.y < 0.0f || p.x >= (float) size.x || p.y >= (float) size.y)
            return false;
        h->dispatchRightClick (p);
        return true;
    };
    // Passes nullopt, meaning no preview at all, as opposed to a preview with an empty list of
    // notes.
    model.clearPreview = onHost (ref, [] (RadialHost& h) { h.setPreviewNotes (std::nullopt); });
    return model;
}
} // namespace quillo::ui
