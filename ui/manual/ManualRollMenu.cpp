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
        if (auto face = typefaces->faces[0])
            setDefaultSansSerifTypeface (face);
    }

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override
    {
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
    static std::weak_ptr<juce::LookAndFeel> shared;
    const std::lock_guard<std::mutex> guard (lock);
    auto laf = shared.lock();
    if (laf == nullptr)
    {
        laf = std::make_shared<NoteMenuLookAndFeel>();
        shared = laf;
    }
    return laf;
}

void applyMenuColours (juce::LookAndFeel& laf)
{
    laf.setColour (juce::PopupMenu::backgroundColourId, theme::surface);
    laf.setColour (juce::PopupMenu::textColourId, theme::text);
    laf.setColour (juce::PopupMenu::headerTextColourId, theme::textMuted);
    laf.setColour (juce::PopupMenu::highlightedBackgroundColourId, theme::accentTint);
    laf.setColour (juce::PopupMenu::highlightedTextColourId, theme::accentText);
}

const char* const toolNames[] = { "Main", "Pitch", "Drift", "Modulation", "Formant",
                                  "Timing", "Separate", "Join", "Gain", "Transition" };
} // namespace

ManualRoll::ContextMenu ManualRoll::buildContextMenu (juce::Point<float> p)
{
    auto& doc = session.document;
    const auto hit = hitNote (p);
    if (hit && selection.count (*hit) == 0)
        selection = { *hit };
    repaint();

    ContextMenu result;
    auto& menu = result.menu;
    auto& state = result.state;
    state.point = p;
    state.selectionAtOpen = selection;
    state.takeKeyAtOpen = takeKeyNow();
    const double cursorTime = pointerTime (p.x);
    const bool one = selection.size() == 1;
    const auto analysis = doc.effectiveAnalysis();

    std::optional<Note> clicked;
    if (hit)
        clicked = doc.findNote (*hit);
    if (clicked)
    {
        menu.addSectionHeader (one ? formatPitchLabel (clicked->effectivePitch())
                                   : juce::String ((int) selection.size()) + " selected notes");

        juce::PopupMenu tools;
        for (int i = 0; i < 10; ++i)
            tools.addItem (100 + i, toolNames[i], true, (int) model.tool == i);
        menu.addSubMenu ("Drag tool", tools);

        juce::PopupMenu pitch;
        pitch.addItem (300, "Pitch centre (MIDI semitones)...", one);
        pitch.addItem (301, "Pitch shift (cents, relative)...");
        pitch.addSeparator();
        pitch.addItem (20, "Up one semitone");
        pitch.addItem (21, "Down one semitone");
        pitch.addItem (22, "Up 10 cents");
        pitch.addItem (23, "Down 10 cents");
        pitch.addSeparator();
        pitch.addItem (24, "Snap each note to current scale", scaleProvider && scaleProvider().has_value());
        pitch.addItem (47, "Correct pitch (macro)...");
        menu.addSubMenu ("Pitch tools", pitch);

        juce::PopupMenu drift;
        drift.addItem (302, "Pitch drift (%)...");
        drift.addItem (303, "Vibrato / modulation (%)...");
        drift.addItem (306, "Pitch transition (ms)...");
        menu.addSubMenu ("Drift / vibrato", drift);

        const bool regions = session.effectiveUnvoicedAnalysis() != nullptr;
        juce::PopupMenu gain;
        gain.addItem (304, "Formant (semitones)...");
        gain.addItem (305, "Gain (dB)...");
        gain.addItem (309, "Fade in (ms)...");
        gain.addItem (310, "Fade out (ms)...");
        gain.addItem (311, "Fade curve...");
        gain.addItem (315, "Level transition (ms)...");
        gain.addItem (313, "Sibilant level (dB)...", regions);
        gain.addItem (314, "Breath level (dB)...", regions);
        gain.addItem (31, "Raise selected gains by 1 dB");
        gain.addItem (32, "Lower selected gains by 1 dB");
        gain.addItem (33, "Level selected notes...", selection.size() >= 2 && analysis != nullptr);
        menu.addSubMenu ("Formant / gain", gain);

        juce::PopupMenu timing;
        bool attackRange = false;
        for (auto id : selection)
            if (const auto n = doc.findNote (id))
            {
                const auto [lo, hi] = n->attackSpeedRange();
                attackRange = attackRange || lo != hi;
            }
        timing.addItem (312, "Attack speed...", attackRange);
        timing.addItem (307, "Playback start (seconds)...", one);
        timing.addItem (308, "Playback end (seconds)...", one);
        if (one)
        {
            timing.addItem (34, "Add time handle at cursor",
                            clicked->timeHandles.size() < 16 && clicked->playbackStart() < cursorTime && cursorTime < clicked->playbackEnd());
            if (! clicked->timeHandles.empty())
            {
                juce::PopupMenu handles;
                const juce::String stretched (" (other handles would stretch past 4x)");
                for (size_t i = 0; i < clicked->timeHandles.size(); ++i)
                {
                    const juce::String name = "Handle " + juce::String ((int) i + 1);
                    handles.addItem (400 + (int) i, name + " position...");
                    auto reset = *clicked;
                    reset.timeHandles[i].playback = reset.timeHandles[i].source;
                    const bool resetValid = reset.isTimingValid();
                    const auto& h = clicked->timeHandles[i];
                    handles.addItem (420 + (int) i, name + ": reset to where it was sung" + (resetValid ? "" : stretched),
                                     resetValid && std::abs (h.playback - h.source) > 1e-9);
                    auto removed = *clicked;
                    removed.timeHandles.erase (removed.timeHandles.begin() + (long) i);
                    const bool removeValid = removed.isTimingValid();
                    handles.addItem (440 + (int) i, name + ": delete" + (removeValid ? "" : stretched), removeValid);
                    handles.addSeparator();
                }
                timing.addSubMenu ("Edit time handle", handles);
                timing.addItem (35, "Clear time handles");
            }
        }
        timing.addSeparator();
        juce::PopupMenu grid;
        const bool noTempo = gridTempoMap.points.size() < 2;
        for (size_t i = 0; i < gridOptions().size(); ++i)
        {
            const auto& o = gridOptions()[i];
            const bool musical = o.kind == 1;
            grid.addItem (500 + (int) i, o.label + (musical && noTempo ? " (no host tempo)" : ""), ! (musical && noTempo),
                          o.kind == gridKind && std::abs (o.value - gridValue) <= 1e-9);
        }
        timing.addSubMenu ("Grid (snap and quantize): " + gridLabel(), grid);
        const juce::String strengthText = juce::String (juce::roundToInt (quantizeStrength * 100.0)) + " %";
        juce::PopupMenu strength;
        for (int k = 0; k < 4; ++k)
            strength.addItem (520 + k, juce::String (100 - 25 * k) + " %", true,
                              std::abs ((1.0 - 0.25 * k) - quantizeStrength) <= 1e-9);
        timing.addSubMenu ("Quantize strength: " + strengthText, strength);
        timing.addItem (9, "Quantize onsets to " + gridLabel() + " at " + strengthText, gridTimeAt (0.0).has_value());
        const bool trimmable = one && clicked->timeHandles.empty() && std::abs (clicked->attackSpeed - 1.0) <= 1e-9;
        timing.addItem (10, "Trim source start to cursor", trimmable);
        timing.addItem (11, "Trim source end to cursor", trimmable);
        timing.addItem (4, "Split at cursor",
                        one && doc.previewSplit (clicked->id, splitTimeAt (clicked->id, p.x, false)).has_value());
        juce::PopupMenu separate;
        separate.addItem (40, "Coarse (1 semitone, 90 ms parts)");
        separate.addItem (41, "Normal (0.6 semitone, 60 ms parts)");
        separate.addItem (42, "Fine (0.35 semitone, 40 ms parts; splits wide vibrato too)");
        timing.addSubMenu ("Separate rapid movements (runs, trills)", separate, analysis != nullptr);
        bool neighbours = false;
        const auto notes = doc.getNotes();
        for (size_t i = 1; i < notes.size(); ++i)
            neighbours = neighbours || (selection.count (notes[i - 1].id) > 0 && selection.count (notes[i].id) > 0);
        timing.addItem (5, "Join selected neighbours (keep left correction)",
                        notes.size() >= 2 && neighbours && doc.previewJoin (selectedIds()).has_value());
        const auto firstIndex = doc.indexOfNote (*selection.begin());
        bool hardAllowed = false, hardOn = false;
        if (firstIndex > 0)
        {
            const auto f = doc.getNote (firstIndex);
            hardAllowed = std::abs (f.start - doc.getNote (firstIndex - 1).end) < 1e-6;
            hardOn = f.hardStart;
        }
        timing.addItem (48, "Hard separation from the previous note", hardAllowed, hardOn);
        menu.addSubMenu ("Timing / segmentation", timing);
        menu.addSeparator();

        juce::PopupMenu copy;
        copy.addItem (1, "Copy pitch / shape correction", one);
        copy.addItem (2, "Paste pitch / shape correction (keep timing)", clipboardNote.has_value());
        menu.addSubMenu ("Copy / paste corrections", copy);

        juce::PopupMenu restore;
        restore.addItem (3, "Reset all selected corrections");
        restore.addItem (25, "Restore original pitch only (move and macro)");
        restore.addItem (26, "Restore original drift only");
        restore.addItem (38, "Restore original timing only (moves, stretch, handles, attack)");
        restore.addItem (39, "Remove fades only");
        restore.addItem (27, "Restore original modulation only");
        restore.addItem (28, "Reset formant only");
        restore.addItem (29, "Reset gain and leveling only");
        restore.addItem (30, "Reset transition only");
        restore.addItem (36, "Reset attack speed only");
        restore.addItem (37, "Reset sibilant and breath levels");
        restore.addSeparator();
        if (session.replacedEditsSlot().isValid() || ! session.replacedEditsList().empty())
            restore.addItem (50, "Restore the earlier edits (from before the audio or algorithm changed)");
        restore.addItem (6, "Remove selected detection (keep audio)");
        restore.addSeparator();
        const bool pitchedKind = doc.algorithmCapabilities().pitched;
        restore.addItem (43, "Detected an octave too low: raise the detection", pitchedKind);
        restore.addItem (44, "Detected an octave too high: lower the detection", pitchedKind);
        restore.addItem (45, "Restore the detected octave", clicked->octaveFix != 0);
        menu.addSubMenu ("Restore / remove", restore);
        menu.addSeparator();
    }
    else
    {
        const double source = quillo::manual::warpTime (displayWarpMap(), cursorTime);
        if (const auto span = doc.addableNoteSpanAt (source))
        {
            state.addOffered = true;
            state.addStart = span->first;
            state.addEnd = span->second;
        }
        menu.addItem (46, "Add a note here (missed detection)", state.addOffered);
        menu.addSeparator();
    }
    const bool any = doc.notes.getNumChildren() > 0;
    menu.addItem (550, "Select All Notes (including hidden)", any);
    menu.addItem (551, "Delete All Notes (keep audio)", any);
    menu.addSeparator();
    menu.addItem (14, "Undo", doc.undoManager.canUndo());
    menu.addItem (15, "Redo", doc.undoManager.canRedo());

    if (noteMenuLookAndFeel == nullptr)
        noteMenuLookAndFeel = sharedNoteMenuLookAndFeel();
    applyMenuColours (*noteMenuLookAndFeel);
    menu.setLookAndFeel (noteMenuLookAndFeel.get());
    return result;
}

void ManualRoll::contextMenu (juce::Point<float> p)
{
    auto built = buildContextMenu (p);
    juce::Component::SafePointer<ManualRoll> safe (this);
    auto onResult = [safe, state = built.state] (int id)
    {
        if (safe != nullptr)
            safe->handleContextCommand (id, state);
    };
    if (showPopupMenu)
    {
        showPopupMenu (std::move (built.menu), onResult);
        return;
    }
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
    if (id == 0 || analysing() || takeKeyNow() != state.takeKeyAtOpen || selection != state.selectionAtOpen)
        return;
    const auto ids = selectedIds();
    const double cursorTime = pointerTime (state.point.x);
    const bool one = selection.size() == 1;
    auto onlyNote = [&]() -> std::optional<Note>
    {
        if (! one)
            return std::nullopt;
        return doc.findNote (*selection.begin());
    };

    if (id >= 100 && id <= 109)
    {
        setTool ((Tool) (id - 100));
        return;
    }
    if (id >= 420 && id <= 455)
    {
        const auto n = onlyNote();
        const auto k = (size_t) ((id - 420) % 20);
        if (! n || k >= n->timeHandles.size())
            return;
        auto handles = n->timeHandles;
        if (id > 439)
            handles.erase (handles.begin() + (long) k);
        else
            handles[k].playback = handles[k].source;
        commitEdit (doc.setTimeHandles (n->id, handles));
        return;
    }
    if (id >= 500 && id < 500 + (int) gridOptions().size())
    {
        const auto& o = gridOptions()[(size_t) (id - 500)];
        setGrid (o.kind, o.value);
        return;
    }
    if (id >= 520 && id <= 523)
    {
        setQuantizeStrength (1.0 - 0.25 * (id - 520));
        return;
    }
    switch (id)
    {
        case 1: copyCorrections(); break;
        case 2: pasteCorrections(); break;
        case 3: resetSelection(); break;
        case 4:
            if (const auto n = onlyNote())
                commitEdit (doc.splitNote (n->id, splitTimeAt (n->id, state.point.x, false)).has_value());
            break;
        case 5: joinSelection(); break;
        case 6: removeSelected(); break;
        case 9: quantizeSelection(); break;
        case 10:
        case 11:
            if (const auto n = onlyNote())
            {
                const double s = n->playbackToSource (cursorTime);
                commitEdit (id == 10 ? doc.moveNoteEdges (n->id, s, n->end) : doc.moveNoteEdges (n->id, n->start, s));
            }
            break;
        case 14: undo(); break;
        case 15: redo(); break;
        case 20: nudgePitch (1.0); break;
        case 21: nudgePitch (-1.0); break;
        case 22: nudgePitch (0.1); break;
        case 23: nudgePitch (-0.1); break;
        case 24:
            if (scaleProvider)
                if (const auto q = scaleProvider())
                    correctSelectionPitch (&*q, 1.0);
            break;
        case 25: commitEdit (doc.restorePitch (ids)); break;
        case 26: commitEdit (doc.restoreDrift (ids)); break;
        case 27: setSelectionValue (Shape::vibrato, 1.0); break;
        case 28: setSelectionValue (Shape::formant, 0.0); break;
        case 29: commitEdit (doc.restoreGain (ids)); break;
        case 30: setSelectionValue (Shape::glide, 0.04); break;
        case 31: commitEdit (doc.adjustRelativeGain (ids, 1.0)); break;
        case 32: commitEdit (doc.adjustRelativeGain (ids, -1.0)); break;
        case 34:
            if (const auto n = onlyNote())
            {
                const double s0 = n->start, s1 = n->end;
                TimeHandle h { (n->playbackToSource (cursorTime) - s0) / (s1 - s0),
                               (cursorTime - (s0 + n->timeOffset)) / ((s1 - s0) * n->durationScale) };
                auto handles = n->timeHandles;
                handles.push_back (h);
                std::sort (handles.begin(), handles.end(),
                           [] (const TimeHandle& a, const TimeHandle& b) { return a.source < b.source; });
                commitEdit (doc.setTimeHandles (n->id, handles));
            }
            break;
        case 35:
            if (const auto n = onlyNote())
                commitEdit (doc.setTimeHandles (n->id, {}));
            break;
        case 36: commitEdit (doc.setAttackSpeed (ids, 1.0)); break;
        case 37:
        {
            // Both levels in one step, as the user asked for one thing.
            doc.undoManager.beginNewTransaction ("Shape notes");
            doc.compoundEdit = true;
            const bool sibilant = doc.shapeNotes (ids, Shape::sibilantLevel, 0.0);
            const bool breath = doc.shapeNotes (ids, Shape::breathLevel, 0.0);
            doc.compoundEdit = false;
            commitEdit (sibilant || breath);
            break;
        }
        case 38: commitEdit (doc.restoreTiming (ids)); break;
        case 39: commitEdit (doc.restoreFades (ids)); break;
        case 40: commitEdit (doc.separateRapidMovements (ids, 1.0, 0.09)); break;
        case 41: commitEdit (doc.separateRapidMovements (ids, 0.6, 0.06)); break;
        case 42: commitEdit (doc.separateRapidMovements (ids, 0.35, 0.04)); break;
        case 43:
        case 44:
        case 45:
        {
            const auto first = ids.empty() ? std::nullopt : doc.findNote (ids.front());
            const int o = first ? first->octaveFix : 0;
            commitEdit (doc.repairOctave (ids, id == 43 ? o + 1 : (id == 44 ? o - 1 : 0)));
            break;
        }
        case 46:
            if (state.addOffered)
                if (const auto added = doc.addNote (state.addStart, state.addEnd))
                {
                    selection = { *added };
                    commitEdit (true);
                }
            break;
        case 48:
            if (! ids.empty())
                if (const auto f = doc.findNote (ids.front()))
                    commitEdit (doc.setHardStart (ids, ! f->hardStart));
            break;
        case 50:
            session.restoreEarlierEdits();
            repaint();
            break;
        case 550: runEditorCommand (0); break;
        case 551:
            runEditorCommand (0);
            removeSelected();
            break;
        case 33: showLeveling (state.point); break;
        case 47: showPitchMacro (state.point); break;
        default:
            if (id >= 300 && id <= 315)
                showInspector (id, state.point);
            else if (id >= 400 && id <= 415)
                showTimeHandle ((size_t) (id - 400), state.point);
            break;
    }
}
} // namespace quillo::ui
