// The piano roll's note context menu: every note command, grouped, with its enabled rules,
// and the dispatch of the chosen command after checking that the menu is not stale.
#include "ui/manual/ManualRoll.h"

#include "ui/SkinPainter.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace quillo::ui
{
using quillo::manual::ManualDocument;
using quillo::manual::ManualSession;
using Shape = ManualDocument::Shape;

namespace
{
// The menu's own small look: the palette's field colours and the skin's sans-serif face.
class NoteMenuLookAndFeel : public juce::LookAndFeel_V4
{
public:
    NoteMenuLookAndFeel()
    {
        // The face may be missing, in which case the framework's own default stays in use.
        if (auto face = typefaces->faces[0])
            setDefaultSansSerifTypeface (face);
    }

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override
    {
        // The fill comes from the colour table that applyMenuColours sets, while the border is
        // read straight from the theme.
        g.fillAll (findColour (juce::PopupMenu::backgroundColourId));
        g.setColour (theme::border);
        g.drawRect (0, 0, width, height, 1);
    }

    juce::Font getPopupMenuFont() override { return makeSkinFont (typefaces->faces[0], 12.0f); }

private:
    SkinTypefaceHolder typefaces;
};

// One look for all open editors, freed with the last of them rather than at process exit,
// after the framework has shut down.
std::shared_ptr<juce::LookAndFeel> sharedNoteMenuLookAndFeel()
{
    static std::mutex lock;
    // The weak pointer lets this function find a living look without keeping it alive; the owners
    // are the rolls that store the returned pointer.
    static std::weak_ptr<juce::LookAndFeel> shared;
    // The lock covers both the lookup and the creation, so two simultaneous calls can't each make
    // a look.
    const std::lock_guard<std::mutex> guard (lock);
    auto laf = shared.lock();
    if (laf == nullptr)
    {
        laf = std::make_shared<NoteMenuLookAndFeel>();
        shared = laf;
    }
    return laf;
}

// Runs on each menu build, so the shared look takes its colours from the theme afresh each time.
void applyMenuColours (juce::LookAndFeel& laf)
{
    laf.setColour (juce::PopupMenu::backgroundColourId, theme::surface);
    laf.setColour (juce::PopupMenu::textColourId, theme::text);
    laf.setColour (juce::PopupMenu::headerTextColourId, theme::textMuted);
    laf.setColour (juce::PopupMenu::highlightedBackgroundColourId, theme::accentTint);
    laf.setColour (juce::PopupMenu::highlightedTextColourId, theme::accentText);
}

// Indexed by the Tool value, both for the tick in the menu and for the id that
// handleContextCommand turns back into a tool. The order must follow the enum, and the loop that
// reads it expects ten names.
const char* const toolNames[] = { "Main", "Pitch", "Drift", "Modulation", "Formant",
                                  "Timing", "Separate", "Join", "Gain", "Transition" };
} // namespace

// Builds the menu for a click at p and the ContextState that handleContextCommand later uses to
// decide whether the choice still applies. It may change the selection, but it doesn't edit the
// document: split, join and handle rules are tried on previews or copies.
ManualRoll::ContextMenu ManualRoll::buildContextMenu (juce::Point<float> p)
{
    auto& doc = session.document;
    const auto hit = hitNote (p);
    // Clicking an unselected note selects it alone; clicking one that is already selected keeps
    // the whole selection, so the commands apply to all of it. A click on empty space leaves the
    // selection as it was.
    if (hit && selection.count (*hit) == 0)
        selection = { *hit };
    repaint();

    ContextMenu result;
    auto& menu = result.menu;
    auto& state = result.state;
    state.point = p;
    // Taken after the click has adjusted the selection. Taken before, it would differ from the
    // current selection and the handler would discard the chosen command.
    state.selectionAtOpen = selection;
    state.takeKeyAtOpen = takeKeyNow();
    const double cursorTime = pointerTime (p.x);
    const bool one = selection.size() == 1;
    const auto analysis = doc.effectiveAnalysis();

    std::optional<Note> clicked;
    if (hit)
        clicked = doc.findNote (*hit);
    // From here on the selection can't be empty: a clicked note was either in it already or has
    // just become it.
    if (clicked)
    {
        menu.addSectionHeader (one ? formatPitchLabel (clicked->effectivePitch())
                                   : juce::String ((int) selection.size()) + " selected notes");

        juce::PopupMenu tools;
        // The tool's number is added to the first tool id, and the handler subtracts it again.
        for (int i = 0; i < 10; ++i)
            tools.addItem (noteCommand::firstTool + i, toolNames[i], true, (int) model.tool == i);
        menu.addSubMenu ("Drag tool", tools);

        juce::PopupMenu pitch;
        // An absolute pitch makes sense for one note only, whereas the relative shift below is
        // open to any number.
        pitch.addItem (noteCommand::pitchCentre, "Pitch centre (MIDI semitones)...", one);
        pitch.addItem (noteCommand::pitchShift, "Pitch shift (cents, relative)...");
        pitch.addSeparator();
        pitch.addItem (noteCommand::upOneSemitone, "Up one semitone");
        pitch.addItem (noteCommand::downOneSemitone, "Down one semitone");
        pitch.addItem (noteCommand::upTenCents, "Up 10 cents");
        pitch.addItem (noteCommand::downTenCents, "Down 10 cents");
        pitch.addSeparator();
        // Disabled both when no provider is set and when the provider has no scale to offer at the
        // moment.
        pitch.addItem (noteCommand::snapToScale, "Snap each note to current scale", scaleProvider && scaleProvider().has_value());
        pitch.addItem (noteCommand::pitchMacro, "Correct pitch (macro)...");
        menu.addSubMenu ("Pitch tools", pitch);

        juce::PopupMenu drift;
        drift.addItem (noteCommand::pitchDrift, "Pitch drift (%)...");
        drift.addItem (noteCommand::modulation, "Vibrato / modulation (%)...");
        drift.addItem (noteCommand::pitchTransition, "Pitch transition (ms)...");
        menu.addSubMenu ("Drift / vibrato", drift);

        // Sibilant and breath levels need the unvoiced analysis, so both entries are greyed out
        // without it.
        const bool regions = session.effectiveUnvoicedAnalysis() != nullptr;
        juce::PopupMenu gain;
        gain.addItem (noteCommand::formant, "Formant (semitones)...");
        gain.addItem (noteCommand::gain, "Gain (dB)...");
        gain.addItem (noteCommand::fadeIn, "Fade in (ms)...");
        gain.addItem (noteCommand::fadeOut, "Fade out (ms)...");
        gain.addItem (noteCommand::fadeCurve, "Fade curve...");
        gain.addItem (noteCommand::levelTransition, "Level transition (ms)...");
        gain.addItem (noteCommand::sibilantLevel, "Sibilant level (dB)...", regions);
        gain.addItem (noteCommand::breathLevel, "Breath level (dB)...", regions);
        gain.addItem (noteCommand::raiseGain, "Raise selected gains by 1 dB");
        gain.addItem (noteCommand::lowerGain, "Lower selected gains by 1 dB");
        // Levelling compares notes with each other, so it needs at least two, as well as the
        // analysis.
        gain.addItem (noteCommand::levelNotes, "Level selected notes...", selection.size() >= 2 && analysis != nullptr);
        menu.addSubMenu ("Formant / gain", gain);

        juce::PopupMenu timing;
        // One selected note whose range has any width is enough to enable the command; a range
        // with equal ends leaves nothing to adjust.
        bool attackRange = false;
        for (auto id : selection)
            if (const auto n = doc.findNote (id))
            {
                const auto [lo, hi] = n->attackSpeedRange();
                attackRange = attackRange || lo != hi;
            }
        timing.addItem (noteCommand::attackSpeed, "Attack speed...", attackRange);
        timing.addItem (noteCommand::playbackStart, "Playback start (seconds)...", one);
        timing.addItem (noteCommand::playbackEnd, "Playback end (seconds)...", one);
        if (one)
        {
            // A note holds at most 16 handles, and the cursor must lie strictly inside it: a
            // handle on either end is not offered.
            timing.addItem (noteCommand::addTimeHandle, "Add time handle at cursor",
                            clicked->timeHandles.size() < 16 && clicked->playbackStart() < cursorTime && cursorTime < clicked->playbackEnd());
            if (! clicked->timeHandles.empty())
            {
                juce::PopupMenu handles;
                const juce::String stretched (" (other handles would stretch past 4x)");
                for (size_t i = 0; i < clicked->timeHandles.size(); ++i)
                {
                    const juce::String name = "Handle " + juce::String ((int) i + 1);
                    handles.addItem (noteCommand::firstTimeHandlePosition + (int) i, name + " position...");
                    // The reset is tried on a copy to see whether the remaining timing would still
                    // be valid. A handle with source 0.25 and playback 0.5 would get playback
                    // 0.25, which alters the stretch on both sides of it.
                    auto reset = *clicked;
                    reset.timeHandles[i].playback = reset.timeHandles[i].source;
                    const bool resetValid = reset.isTimingValid();
                    const auto& h = clicked->timeHandles[i];
                    // Also disabled when the handle already sits at its source position, as the
                    // reset would change nothing.
                    handles.addItem (noteCommand::firstTimeHandleReset + (int) i, name + ": reset to where it was sung" + (resetValid ? "" : stretched),
                                     resetValid && std::abs (h.playback - h.source) > 1e-9);
                    // Deleting merges the two stretches beside the handle into one, so this too is
                    // tried on a copy first.
                    auto removed = *clicked;
                    removed.timeHandles.erase (removed.timeHandles.begin() + (long) i);
                    const bool removeValid = removed.isTimingValid();
                    handles.addItem (noteCommand::firstTimeHandleDelete + (int) i, name + ": delete" + (removeValid ? "" : stretched), removeValid);
                    handles.addSeparator();
                }
                timing.addSubMenu ("Edit time handle", handles);
                timing.addItem (noteCommand::clearTimeHandles, "Clear time handles");
            }
        }
        timing.addSeparator();
        juce::PopupMenu grid;
        // Grids of the musical kind need a tempo map with at least two points; with fewer they are
        // shown but can't be chosen.
        const bool noTempo = gridTempoMap.points.size() < 2;
        for (size_t i = 0; i < gridOptions().size(); ++i)
        {
            const auto& o = gridOptions()[i];
            const bool musical = o.kind == 1;
            // The option's index is carried in the id, so the handler must read the same
            // gridOptions list. The tick needs an equal kind and value, as two kinds could share a
            // number.
            grid.addItem (noteCommand::firstGridOption + (int) i, o.label + (musical && noTempo ? " (no host tempo)" : ""), ! (musical && noTempo),
                          o.kind == gridKind && std::abs (o.value - gridValue) <= 1e-9);
        }
        timing.addSubMenu ("Grid (snap and quantize): " + gridLabel(), grid);
        const juce::String strengthText = juce::String (juce::roundToInt (quantizeStrength * 100.0)) + " %";
        juce::PopupMenu strength;
        // Offers 100, 75, 50 and 25 %. The tick compares fractions: k = 2 stands for 1.0 - 0.5 =
        // 0.5. The handler uses the same formula to turn the id back into a strength.
        for (int k = 0; k < 4; ++k)
            strength.addItem (noteCommand::firstQuantizeStrength + k, juce::String (100 - 25 * k) + " %", true,
                              std::abs ((1.0 - 0.25 * k) - quantizeStrength) <= 1e-9);
        timing.addSubMenu ("Quantize strength: " + strengthText, strength);
        timing.addItem (noteCommand::quantizeOnsets, "Quantize onsets to " + gridLabel() + " at " + strengthText, gridTimeAt (0.0).has_value());
        // The trim commands are offered only for a single note without time handles and with a
        // normal attack speed of 1.0.
        const bool trimmable = one && clicked->timeHandles.empty() && std::abs (clicked->attackSpeed - 1.0) <= 1e-9;
        timing.addItem (noteCommand::trimSourceStart, "Trim source start to cursor", trimmable);
        timing.addItem (noteCommand::trimSourceEnd, "Trim source end to cursor", trimmable);
        // Uses the same splitTimeAt call as the handler, so the entry is enabled for exactly the
        // position that would be split.
        timing.addItem (noteCommand::splitAtCursor, "Split at cursor",
                        one && doc.previewSplit (clicked->id, splitTimeAt (clicked->id, p.x, false)).has_value());
        juce::PopupMenu separate;
        separate.addItem (noteCommand::separateCoarse, "Coarse (1 semitone, 90 ms parts)");
        separate.addItem (noteCommand::separateNormal, "Normal (0.6 semitone, 60 ms parts)");
        separate.addItem (noteCommand::separateFine, "Fine (0.35 semitone, 40 ms parts; splits wide vibrato too)");
        timing.addSubMenu ("Separate rapid movements (runs, trills)", separate, analysis != nullptr);
        // Looks for at least one pair of selected notes that stand next to each other in document
        // order. Starting at 1 means a document with no notes or one note simply finds no pair.
        bool neighbours = false;
        const auto notes = doc.getNotes();
        for (size_t i = 1; i < notes.size(); ++i)
            neighbours = neighbours || (selection.count (notes[i - 1].id) > 0 && selection.count (notes[i].id) > 0);
        // Having neighbours is not enough: the document is also asked, through a preview, whether
        // it would accept the join.
        timing.addItem (noteCommand::joinNeighbours, "Join selected neighbours (keep left correction)",
                        notes.size() >= 2 && neighbours && doc.previewJoin (selectedIds()).has_value());
        // The tick and the enabled state follow the first id in the selection, the same note whose
        // flag the handler flips.
        const auto firstIndex = doc.indexOfNote (*selection.begin());
        bool hardAllowed = false, hardOn = false;
        // Index 0 has no previous note and a negative index means not found, so both leave the
        // command disabled.
        if (firstIndex > 0)
        {
            const auto f = doc.getNote (firstIndex);
            // Hard separation is offered only where the two notes touch, within a microsecond;
            // across a gap there is no shared boundary to harden.
            hardAllowed = std::abs (f.start - doc.getNote (firstIndex - 1).end) < 1e-6;
            hardOn = f.hardStart;
        }
        timing.addItem (noteCommand::hardSeparation, "Hard separation from the previous note", hardAllowed, hardOn);
        menu.addSubMenu ("Timing / segmentation", timing);
        menu.addSeparator();

        juce::PopupMenu copy;
        copy.addItem (noteCommand::copyCorrection, "Copy pitch / shape correction", one);
        copy.addItem (noteCommand::pasteCorrection, "Paste pitch / shape correction (keep timing)", clipboardNote.has_value());
        menu.addSubMenu ("Copy / paste corrections", copy);

        juce::PopupMenu restore;
        restore.addItem (noteCommand::resetSelection, "Reset all selected corrections");
        restore.addItem (noteCommand::restorePitch, "Restore original pitch only (move and macro)");
        restore.addItem (noteCommand::restoreDrift, "Restore original drift only");
        restore.addItem (noteCommand::restoreTiming, "Restore original timing only (moves, stretch, handles, attack)");
        restore.addItem (noteCommand::removeFades, "Remove fades only");
        restore.addItem (noteCommand::restoreModulation, "Restore original modulation only");
        restore.addItem (noteCommand::resetFormant, "Reset formant only");
        restore.addItem (noteCommand::resetGain, "Reset gain and leveling only");
        restore.addItem (noteCommand::resetTransition, "Reset transition only");
        restore.addItem (noteCommand::resetAttackSpeed, "Reset attack speed only");
        restore.addItem (noteCommand::resetUnvoicedLevels, "Reset sibilant and breath levels");
        restore.addSeparator();
        // The entry is left out altogether unless one of the two stores of replaced edits holds
        // something.
        if (session.replacedEditsSlot().isValid() || ! session.replacedEditsList().empty())
            restore.addItem (noteCommand::restoreEarlierEdits, "Restore the earlier edits (from before the audio or algorithm changed)");
        restore.addItem (noteCommand::removeDetection, "Remove selected detection (keep audio)");
        restore.addSeparator();
        const bool pitchedKind = doc.algorithmCapabilities().pitched;
        restore.addItem (noteCommand::octaveUp, "Detected an octave too low: raise the detection", pitchedKind);
        restore.addItem (noteCommand::octaveDown, "Detected an octave too high: lower the detection", pitchedKind);
        // Judged by the clicked note alone, even when several are selected.
        restore.addItem (noteCommand::restoreOctave, "Restore the detected octave", clicked->octaveFix != 0);
        menu.addSubMenu ("Restore / remove", restore);
        menu.addSeparator();
    }
    else
    {
        // The cursor time is a playback position and notes are added in source time, so it goes
        // through the display warp map first.
        const double source = quillo::manual::warpTime (displayWarpMap(), cursorTime);
        if (const auto span = doc.addableNoteSpanAt (source))
        {
            // The offered span is kept in the state, so the handler adds the note just where the
            // menu promised it and doesn't work out a new one.
            state.addOffered = true;
            state.addStart = span->first;
            state.addEnd = span->second;
        }
        menu.addItem (noteCommand::addNote, "Add a note here (missed detection)", state.addOffered);
        menu.addSeparator();
    }
    // These entries appear for a click on a note and on empty space alike, and depend only on the
    // document having notes.
    const bool any = doc.notes.getNumChildren() > 0;
    menu.addItem (noteCommand::selectAllNotes, "Select All Notes (including hidden)", any);
    menu.addItem (noteCommand::deleteAllNotes, "Delete All Notes (keep audio)", any);
    menu.addSeparator();
    menu.addItem (noteCommand::undo, "Undo", doc.undoManager.canUndo());
    menu.addItem (noteCommand::redo, "Redo", doc.undoManager.canRedo());

    // Fetched for the first menu and then held by the roll, which keeps the shared look alive.
    if (noteMenuLookAndFeel == nullptr)
        noteMenuLookAndFeel = sharedNoteMenuLookAndFeel();
    applyMenuColours (*noteMenuLookAndFeel);
    // The menu doesn't own its look, so the roll's member has to outlive the open menu.
    menu.setLookAndFeel (noteMenuLookAndFeel.get());
    return result;
}

void ManualRoll::contextMenu (juce::Point<float> p)
{
    auto built = buildContextMenu (p);
    // The menu answers later, when this component may be gone; the safe pointer then reads as null
    // and the choice is dropped.
    juce::Component::SafePointer<ManualRoll> safe (this);
    // The state is copied into the callback, as built no longer exists by the time a command is
    // chosen.
    auto onResult = [safe, state = built.state] (int id)
    {
        if (safe != nullptr)
            safe->handleContextCommand (id, state);
    };
    // When the showPopupMenu hook is set it receives the menu and the callback, and the native
    // popup is not shown.
    if (showPopupMenu)
    {
        showPopupMenu (std::move (built.menu), onResult);
        return;
    }
    // An empty rectangle at the pointer makes the menu open there. It is set after the target
    // component because setting the component also sets the target area to that component's
    // bounds.
    const auto mouse = juce::Desktop::getMousePosition();
    built.menu.showMenuAsync (juce::PopupMenu::Options()
                                  .withTargetComponent (this)
                                  .withStandardItemHeight (22)
                                  .withMaximumNumColumns (1)
                                  .withTargetScreenArea ({ mouse.x, mouse.y, 0, 0 }),
                              onResult);
}

void ManualRoll::handleContextCommand (int id, const ContextState& state)
{
    auto& doc = session.document;
    // Id 0 means the menu was dismissed. The other tests drop a choice whose ground has shifted:
    // an analysis is running, the take is another one, or the selection is no longer the one the
    // menu was built for.
    if (id == 0 || analysing() || takeKeyNow() != state.takeKeyAtOpen || selection != state.selectionAtOpen)
        return;
    const auto ids = selectedIds();
    const double cursorTime = pointerTime (state.point.x);
    const bool one = selection.size() == 1;
    // Looks the note up afresh for commands meant for exactly one. Callers must handle an empty
    // result, which also covers a note the document no longer has.
    auto onlyNote = [&]() -> std::optional<Note>
    {
        if (! one)
            return std::nullopt;
        return doc.findNote (*selection.begin());
    };

    // Commands that carry a number in their id are handled first as ranges; single commands follow
    // in the switch.
    if (id >= noteCommand::firstTool && id <= noteCommand::lastTool)
    {
        setTool ((Tool) (id - noteCommand::firstTool));
        return;
    }
    if (id >= noteCommand::firstTimeHandleReset && id <= noteCommand::lastTimeHandleDelete)
    {
        const auto n = onlyNote();
        // The reset and delete ids form two blocks of equal size, so the remainder gives the
        // handle's index in either. With a block size B, the id firstTimeHandleReset + B + 2
        // leaves 2 and falls in the delete block: delete the third handle.
        const auto k = (size_t) ((id - noteCommand::firstTimeHandleReset) % (noteCommand::firstTimeHandleDelete - noteCommand::firstTimeHandleReset));
        // The index is checked against the note as it is now, not as it was when the menu opened.
        if (! n || k >= n->timeHandles.size())
            return;
        // The change is made on a copy of the list and handed over whole, so the document receives
        // it as one edit.
        auto handles = n->timeHandles;
        if (id >= noteCommand::firstTimeHandleDelete)
            handles.erase (handles.begin() + (long) k);
        else
            handles[k].playback = handles[k].source;
        commitEdit (doc.setTimeHandles (n->id, handles));
        return;
    }
    // The upper limit is taken from the list itself, so added options are covered, provided the
    // ids behind them stay free.
    if (id >= noteCommand::firstGridOption && id < noteCommand::firstGridOption + (int) gridOptions().size())
    {
        const auto& o = gridOptions()[(size_t) (id - noteCommand::firstGridOption)];
        setGrid (o.kind, o.value);
        return;
    }
    if (id >= noteCommand::firstQuantizeStrength && id <= noteCommand::lastQuantizeStrength)
    {
        setQuantizeStrength (1.0 - 0.25 * (id - noteCommand::firstQuantizeStrength));
        return;
    }
    switch (id)
    {
        case noteCommand::copyCorrection: copyCorrections(); break;
        case noteCommand::pasteCorrection: pasteCorrections(); break;
        case noteCommand::resetSelection: resetSelection(); break;
        case noteCommand::splitAtCursor:
            // The split time is worked out again from the stored click point, not from where the
            // mouse is now.
            if (const auto n = onlyNote())
                commitEdit (doc.splitNote (n->id, splitTimeAt (n->id, state.point.x, false)).has_value());
            break;
        case noteCommand::joinNeighbours: joinSelection(); break;
        case noteCommand::removeDetection: removeSelected(); break;
        case noteCommand::quantizeOnsets: quantizeSelection(); break;
        case noteCommand::trimSourceStart:
        case noteCommand::trimSourceEnd:
            if (const auto n = onlyNote())
            {
                // Note edges are in source time while the cursor is in playback time, so it is
                // converted first. One edge then moves to the cursor and the other is passed back
                // unchanged.
                const double s = n->playbackToSource (cursorTime);
                commitEdit (id == noteCommand::trimSourceStart ? doc.moveNoteEdges (n->id, s, n->end) : doc.moveNoteEdges (n->id, n->start, s));
            }
            break;
        case noteCommand::undo: undo(); break;
        case noteCommand::redo: redo(); break;
        case noteCommand::upOneSemitone: nudgePitch (1.0); break;
        case noteCommand::downOneSemitone: nudgePitch (-1.0); break;
        case noteCommand::upTenCents: nudgePitch (0.1); break;
        case noteCommand::downTenCents: nudgePitch (-0.1); break;
        case noteCommand::snapToScale:
            // The provider is asked again because the scale may have changed while the menu was
            // open. The local q keeps the scale alive for as long as the correction uses the
            // pointer to it.
            if (scaleProvider)
                if (const auto q = scaleProvider())
                    correctSelectionPitch (&*q, 1.0);
            break;
        case noteCommand::restorePitch: commitEdit (doc.restorePitch (ids)); break;
        case noteCommand::restoreDrift: commitEdit (doc.restoreDrift (ids)); break;
        case noteCommand::restoreModulation: setSelectionValue (Shape::vibrato, 1.0); break;
        case noteCommand::resetFormant: setSelectionValue (Shape::formant, 0.0); break;
        case noteCommand::resetGain: commitEdit (doc.restoreGain (ids)); break;
        case noteCommand::resetTransition: setSelectionValue (Shape::glide, 0.04); break;
        case noteCommand::raiseGain: commitEdit (doc.adjustRelativeGain (ids, 1.0)); break;
        case noteCommand::lowerGain: commitEdit (doc.adjustRelativeGain (ids, -1.0)); break;
        case noteCommand::addTimeHandle:
            if (const auto n = onlyNote())
            {
                // Both positions are stored as fractions of the note. A note from 2 to 4 s with
                // offset 0.5 and scale 2 plays from 2.5 to 6.5 s. A cursor at 3.5 s gives playback
                // (3.5 - 2.5) / 4 = 0.25, and with no other handles and normal attack speed the
                // source is 2.5 s, also 0.25. The new handle so lies on the existing timing and
                // moves nothing by itself.
                const double s0 = n->start, s1 = n->end;
                TimeHandle h { (n->playbackToSource (cursorTime) - s0) / (s1 - s0),
                               (cursorTime - (s0 + n->timeOffset)) / ((s1 - s0) * n->durationScale) };
                auto handles = n->timeHandles;
                handles.push_back (h);
                // The new handle was appended at the end, so the list is put back in source order
                // before it is handed over.
                std::sort (handles.begin(), handles.end(),
                           [] (const TimeHandle& a, const TimeHandle& b) { return a.source < b.source; });
                commitEdit (doc.setTimeHandles (n->id, handles));
            }
            break;
        case noteCommand::clearTimeHandles:
            if (const auto n = onlyNote())
                commitEdit (doc.setTimeHandles (n->id, {}));
            break;
        case noteCommand::resetAttackSpeed: commitEdit (doc.setAttackSpeed (ids, 1.0)); break;
        case noteCommand::resetUnvoicedLevels:
        {
            // Both levels in one step, as the user asked for one thing.
            doc.undoManager.beginNewTransaction ("Shape notes");
            // The flag spans both calls and must be cleared again before the commit, or later
            // edits would still count as part of this one.
            doc.compoundEdit = true;
            // The two results are kept in variables because calling both inside the || would skip
            // the breath level whenever the sibilant level had changed.
            const bool sibilant = doc.shapeNotes (ids, Shape::sibilantLevel, 0.0);
            const bool breath = doc.shapeNotes (ids, Shape::breathLevel, 0.0);
            doc.compoundEdit = false;
            commitEdit (sibilant || breath);
            break;
        }
        case noteCommand::restoreTiming: commitEdit (doc.restoreTiming (ids)); break;
        case noteCommand::removeFades: commitEdit (doc.restoreFades (ids)); break;
        // The arguments are semitones and seconds, and must agree with the menu text: 1.0 and 0.09
        // are the "1 semitone, 90 ms" of the coarse entry.
        case noteCommand::separateCoarse: commitEdit (doc.separateRapidMovements (ids, 1.0, 0.09)); break;
        case noteCommand::separateNormal: commitEdit (doc.separateRapidMovements (ids, 0.6, 0.06)); break;
        case noteCommand::separateFine: commitEdit (doc.separateRapidMovements (ids, 0.35, 0.04)); break;
        case noteCommand::octaveUp:
        case noteCommand::octaveDown:
        case noteCommand::restoreOctave:
        {
            // The new octave value is worked out from the first note and given to the whole
            // selection. If the first note stands at -1, raising gives 0 for all; restoring passes
            // 0 whatever the note holds.
            const auto first = ids.empty() ? std::nullopt : doc.findNote (ids.front());
            const int o = first ? first->octaveFix : 0;
            commitEdit (doc.repairOctave (ids, id == noteCommand::octaveUp ? o + 1 : (id == noteCommand::octaveDown ? o - 1 : 0)));
            break;
        }
        case noteCommand::addNote:
            if (state.addOffered)
                if (const auto added = doc.addNote (state.addStart, state.addEnd))
                {
                    // The new note becomes the selection before the commit, so the next command
                    // acts on it. If the document refuses the note, neither happens.
                    selection = { *added };
                    commitEdit (true);
                }
            break;
        case noteCommand::hardSeparation:
            // The first note decides the direction: all selected notes get the opposite of its
            // flag, so a mixed selection ends up uniform.
            if (! ids.empty())
                if (const auto f = doc.findNote (ids.front()))
                    commitEdit (doc.setHardStart (ids, ! f->hardStart));
            break;
        case noteCommand::restoreEarlierEdits:
            // The session does the restoring itself, so only a repaint follows and not commitEdit.
            session.restoreEarlierEdits();
            repaint();
            break;
        case noteCommand::selectAllNotes: runEditorCommand (0); break;
        case noteCommand::deleteAllNotes:
            // Selecting everything first means hidden notes are deleted too; the deletion is then
            // the same edit as removing a selection.
            runEditorCommand (0);
            removeSelected();
            break;
        case noteCommand::levelNotes: showLeveling (state.point); break;
        case noteCommand::pitchMacro: showPitchMacro (state.point); break;
        default:
            // Commands that open the inspector rely on their ids lying between pitchCentre and
            // levelTransition. An id in that range with its own case above never gets here, and an
            // id outside both ranges does nothing.
            if (id >= noteCommand::pitchCentre && id <= noteCommand::levelTransition)
                showInspector (id, state.point);
            else if (id >= noteCommand::firstTimeHandlePosition && id <= noteCommand::lastTimeHandlePosition)
                showTimeHandle ((size_t) (id - noteCommand::firstTimeHandlePosition), state.point);
            break;
    }
}
} // namespace quillo::ui
