// The piano roll's keys, editor commands and selection operations.
#include "ui/manual/ManualRoll.h"

#include <algorithm>
#include <cmath>

namespace quillo::ui
{
using quillo::manual::ManualDocument;
using quillo::manual::ManualSession;

namespace
{
// Reads a running counter, not the clock of the day, so only the difference between two readings
// means anything; chooseToolKey uses it to time repeated presses.
double nowSeconds() { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

// The tool families a repeated tool key steps through.
const std::vector<std::vector<RollTool>>& toolFamilies()
{
    // The order inside a family is the order in which a repeated key steps, and the first entry is
    // where it wraps back to. A tool listed in no family never cycles.
    static const std::vector<std::vector<RollTool>> families {
        { RollTool::pitch, RollTool::drift, RollTool::modulation, RollTool::transition },
        { RollTool::timing, RollTool::separate, RollTool::join },
        { RollTool::gain, RollTool::formant }
    };
    return families;
}

// Returns a pointer into the static table, so it stays valid and two results can be compared by
// address to ask whether two tools share a family. A tool without a family gives null, which
// callers must test for.
const std::vector<RollTool>* familyOf (RollTool t)
{
    for (const auto& f : toolFamilies())
        if (std::find (f.begin(), f.end(), t) != f.end())
            return &f;
    return nullptr;
}

// Whether joining the two would drop the second note's own edits.
bool joinDropsEdits (const ManualDocument::Note& a, const ManualDocument::Note& b)
{
    // The small tolerance keeps rounding in stored values from counting as an edit.
    auto apart = [] (double x, double y) { return std::abs (x - y) > 1e-6; };
    return apart (a.effectiveTranspose(), b.effectiveTranspose()) || apart (effectiveGainDb (a), effectiveGainDb (b))
        || apart (a.formant, b.formant) || apart (a.vibrato, b.vibrato) || apart (a.drift, b.drift);
}
} // namespace

//==============================================================================
bool ManualRoll::canRunEditorCommand (int id) const
{
    auto& doc = session.document;
    // These ids must stay in step with the switch in runEditorCommand, which calls this check
    // before it acts.
    switch (id)
    {
        case 0: return doc.notes.getNumChildren() > 0;
        case 1: return ! selection.empty();
        case 2: return true;
        case 3: return ! model.viewHistory.empty();
        case 4: return true;
        case 5: return hasUsableSource();
        case 6: return doc.effectiveAnalysis() != nullptr;
        default: return false;
    }
}

bool ManualRoll::hasUsableSource() const { return SourceRecord::isValid (session.document.source); }

bool ManualRoll::isVocal() const { return session.document.isVocal(); }

void ManualRoll::runEditorCommand (int id)
{
    // The rule is checked again here, so the Ctrl+A key and the context menu can call this without
    // asking first; in an empty document command 0 then does nothing.
    if (! canRunEditorCommand (id))
        return;
    auto& doc = session.document;
    switch (id)
    {
        case 0:
            // Ids are added to the set, so notes already selected stay selected, and no visibility
            // test is made: hidden notes are selected too.
            for (const auto& n : doc.getNotes())
                selection.insert (n.id);
            repaint();
            break;
        case 1:
            selection.clear();
            repaint();
            break;
        case 2: fitSelection(); break;
        case 3: backToPreviousView(); break;
        case 4: fitVocalRange(); break;
        // The session is marked as edited only when setVocal returns true, but the pruning and
        // repaint below run either way.
        case 5:
            if (doc.setVocal (! doc.isVocal()))
                session.markEdited();
            pruneSelection (selection, doc);
            repaint();
            break;
        case 6: commitEdit (doc.restoreDetectedNotes()); break;
        default: break;
    }
}

void ManualRoll::copyCorrections()
{
    // The correction is taken from the selected note that plays first, not from the first id in
    // the set. Ids that the document no longer finds are skipped.
    std::optional<Note> first;
    for (auto id : selection)
        if (const auto n = session.document.findNote (id))
            if (! first || n->playbackStart() < first->playbackStart())
                first = n;
    // When no selected note is found, the earlier clipboard content is kept.
    if (first)
        clipboardNote = first;
}

void ManualRoll::pasteCorrections()
{
    // One copied note is applied to the whole selection, however many notes that is.
    if (clipboardNote)
        commitEdit (session.document.pasteNoteEdits (selectedIds(), *clipboardNote));
}

double ManualRoll::clampPitchDelta (double s) const
{
    return clampPitchDeltaFor (session.document, selection, s);
}

void ManualRoll::nudgePitch (double semitones)
{
    if (selection.empty() || ! session.document.algorithmCapabilities().transposable)
        return;
    // The clamp yields a single shift for the whole selection, so the notes move by the same
    // amount and keep their intervals.
    commitEdit (session.document.movePitch (selectedIds(), clampPitchDelta (semitones)));
}

void ManualRoll::removeSelected()
{
    if (! selection.empty())
        commitEdit (session.document.removeNotes (selectedIds()));
}

void ManualRoll::setSelectionValue (ManualDocument::Shape shape, double value)
{
    if (! selection.empty())
        commitEdit (session.document.shapeNotes (selectedIds(), shape, value));
}

void ManualRoll::correctSelectionPitch (const quillo::dsp::ScaleQuantizer* scale, double amount)
{
    if (selection.empty())
        return;
    bool known = true;
    // One id the document doesn't know is enough to refuse the whole correction, so the selection
    // is never corrected in part.
    for (auto id : selection)
        known = known && session.document.indexOfNote (id) >= 0;
    // The finite test is needed on its own, since a NaN would pass both range comparisons.
    if (! std::isfinite (amount) || amount < 0.0 || amount > 1.0 || ! known)
    {
        // A refused request is still reported through commitEdit as a failed edit, unlike the
        // silent return for an empty selection.
        commitEdit (false);
        return;
    }
    commitEdit (session.document.correctPitch (selectedIds(), amount, -1.0, scale, true));
}

void ManualRoll::joinSelection()
{
    auto& doc = session.document;
    const auto notes = doc.getNotes();
    bool drops = false;
    // Holds the first note of the current run of selected neighbours. An unselected note ends the
    // run. With A, B, D and E selected and C not, B is compared with A and E with D, but D is
    // never compared with A.
    std::optional<Note> runFirst;
    for (const auto& n : notes)
    {
        if (selection.count (n.id) == 0)
        {
            runFirst.reset();
            continue;
        }
        // Later notes are compared with the run's first note rather than with their direct
        // neighbour, because the first note's edits are the ones the joined note keeps.
        if (! runFirst)
            runFirst = n;
        else if (! drops)
            drops = joinDropsEdits (*runFirst, n);
    }
    // Nothing would be lost, so the join goes ahead without a question.
    if (! drops)
    {
        commitEdit (doc.joinNotes (selectedIds()));
        return;
    }
    // The answer may arrive after the roll has been deleted, hence the weak reference. The ids are
    // copied now, so the join applies to the notes that were asked about even if the selection
    // changes meanwhile.
    juce::WeakReference<ManualRoll> weak (this);
    const auto ids = selectedIds();
    auto onConfirm = [weak, ids]
    {
        if (auto* roll = weak.get())
            roll->commitEdit (roll->session.document.joinNotes (ids));
    };
    const juce::String title ("Join these notes?");
    const juce::String message ("The joined note keeps the first note's edits. The others' own pitch, gain or shape "
                                "changes are dropped (Undo brings them back).");
    // When the askToConfirm hook is set it replaces the message box, and it must call onConfirm
    // itself to carry out the join.
    if (askToConfirm)
        askToConfirm (title, message, "Join", onConfirm);
    else
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, title, message, "Join", "Cancel",
                                            nullptr,
                                            juce::ModalCallbackFunction::create ([onConfirm] (int result)
                                                                                 {
                                                                                     // The box returns at once because it is given a
                                                                                     // callback; result 1 is the Join button and 0 is
                                                                                     // Cancel.
                                                                                     if (result == 1)
                                                                                         onConfirm();
                                                                                 }));
}

//==============================================================================
void ManualRoll::cancelDrag()
{
    // The marquee changes the selection while it is dragged, so the set held before it is put
    // back. This test and the next must run before dragMode is reset below.
    if (dragMode == DragMode::marquee)
        selection = marqueeBase;
    if (dragMode == DragMode::pan)
    {
        // A pan has already moved the view, so the starting view is restored and the listener told
        // about it.
        model.view = panStartView;
        if (viewChanged)
            viewChanged();
    }
    // The document isn't touched here; clearing the mode and both deltas is all it takes to drop a
    // time or pitch drag.
    dragMode = DragMode::none;
    dragTimeDelta = 0.0;
    pitchDragDelta = 0.0;
    marquee = {};
    regionHit.reset();
    repaint();
}

void ManualRoll::chooseToolKey (int digit)
{
    // Keys 1 to 9 map to tools 0 to 8 and key 0 to tool 9, following the order of the Tool enum.
    const auto wanted = (Tool) (digit == 0 ? 9 : digit - 1);
    auto chosen = wanted;
    const double now = nowSeconds();
    // A second press of the same digit within a second steps on from the current tool, provided
    // that tool is in the key's family. Pressing 2 repeatedly gives pitch, drift, modulation,
    // transition, then pitch again. After a pause the key picks its own tool.
    if (lastToolKey == digit && now - lastToolKeySeconds < 1.0)
        if (const auto* family = familyOf (model.tool); family != nullptr && family == familyOf (wanted))
        {
            const auto at = std::find (family->begin(), family->end(), model.tool);
            chosen = (at + 1 == family->end()) ? family->front() : *(at + 1);
        }
    // Stored on each press, so the one-second limit runs from the latest press and not from the
    // first of a series.
    lastToolKey = digit;
    lastToolKeySeconds = now;
    setTool (chosen);
}

void ManualRoll::selectNextVisible (bool backwards)
{
    std::vector<Note> visible;
    for (const auto& n : session.document.getNotes())
        if (isNoteVisible (n.id))
            visible.push_back (n);
    if (visible.empty())
        return;
    // Moved notes may play in another order than the document holds them, so they are sorted by
    // playback start; the stable sort keeps document order for equal starts.
    std::stable_sort (visible.begin(), visible.end(),
                      [] (const Note& a, const Note& b) { return a.playbackStart() < b.playbackStart(); });
    std::optional<Note> anchor;
    // With several notes selected, the step starts from the first id in the set. The anchor is
    // looked up in the document, so it may itself be hidden.
    if (! selection.empty())
        anchor = session.document.findNote (*selection.begin());
    const Note* chosen = nullptr;
    if (anchor)
    {
        if (! backwards)
        {
            // The tiny margin stops rounding from letting the anchor be chosen as its own
            // successor.
            for (const auto& n : visible)
                if (n.playbackStart() > anchor->playbackStart() + 1e-9)
                {
                    chosen = &n;
                    break;
                }
        }
        else
            for (auto it = visible.rbegin(); it != visible.rend(); ++it)
                if (it->playbackStart() < anchor->playbackStart() - 1e-9)
                {
                    chosen = &*it;
                    break;
                }
    }
    // Reached with no anchor or at the end of the list: stepping wraps round, and a first Tab
    // picks the earliest visible note, or the latest when going backwards.
    if (chosen == nullptr)
        chosen = backwards ? &visible.back() : &visible.front();
    selection = { chosen->id };
    const auto& v = model.view;
    // The view moves only if the note isn't wholly inside it. The zoom is kept and the note's
    // start lands a quarter of the way in: a view of 10 to 18 s and a note at 30 s give 28 to 36
    // s.
    if (chosen->playbackStart() < v.t0 || chosen->playbackEnd() > v.t1)
    {
        const double span = v.t1 - v.t0;
        setTimeView (chosen->playbackStart() - span * 0.25, chosen->playbackStart() + span * 0.75);
    }
    repaint();
}

void ManualRoll::stepSelectionTiming (int d, bool fine)
{
    // The fallback step is 10 ms, or 1 ms when fine; d is -1 for earlier and 1 for later.
    double step = d * (fine ? 0.001 : 0.01);
    std::optional<Note> reference;
    for (auto id : selection)
        if (const auto n = session.document.findNote (id))
            if (! reference || n->playbackStart() < reference->playbackStart())
                reference = n;
    if (! fine && reference && gridTimeAt (reference->playbackStart()))
    {
        const double start = reference->playbackStart();
        // Probes outwards in 5 ms steps for less than 8 s until a grid time lies more than 0.1 ms
        // ahead in direction d. For a start of 1.02 s going right, a line at 1.00 is rejected and
        // one at 1.50 gives a step of 0.48 s. If none turns up, the 10 ms step stands.
        for (int n = 1; 0.005 * n < 8.0; ++n)
            if (const auto g = gridTimeAt (start + d * 0.005 * n); g && (*g - start) * d > 1e-4)
            {
                step = *g - start;
                break;
            }
    }
    // The earliest note's step is applied to the whole selection, so the spacing between notes is
    // kept and only that note is sure to land on the grid.
    commitEdit (session.document.moveTiming (selectedIds(), step));
}

bool ManualRoll::keyPressed (const juce::KeyPress& key)
{
    // Returning false leaves the key to the parent component; returning true consumes it.
    if (analysing())
        return false;
    const auto mods = key.getModifiers();
    const bool ctrl = mods.isCommandDown() || mods.isCtrlDown();
    const bool plain = ! mods.isShiftDown() && ! ctrl && ! mods.isAltDown();
    const int code = key.getKeyCode();
    const auto ch = key.getTextCharacter();
    // Takes a capital letter and accepts either case, from the key code or the typed character:
    // for 'B' it also tests 'B' - 'A' + 'a', which is 'b'.
    auto letter = [&] (char c) { return code == c || code == c - 'A' + 'a' || ch == c || ch == c - 'A' + 'a'; };
    // Commands that edit the selected notes wait until no drag is running, so they can't change
    // notes in the middle of one.
    const bool ready = ! selection.empty() && dragMode == DragMode::none;

    if (! ctrl && code >= '0' && code <= '9')
    {
        chooseToolKey (code - '0');
        return true;
    }
    if (! ctrl && (ch == '`' || code == '`'))
    {
        setTool (model.previousTool);
        return true;
    }
    // The key is consumed only if there was a view to go back to.
    if (! ctrl && letter ('B'))
        return backToPreviousView();
    if (! ctrl && (ch == '+' || ch == '=' || code == '+' || code == '='))
    {
        zoomTimeBy (false, 0.8);
        return true;
    }
    if (! ctrl && (ch == '-' || code == '-'))
    {
        // The reciprocal of the factor used for plus: 0.8 x 1.25 = 1.
        zoomTimeBy (false, 1.25);
        return true;
    }
    if (! ctrl && code == juce::KeyPress::tabKey)
    {
        selectNextVisible (mods.isShiftDown());
        return true;
    }
    if (! ctrl && letter ('F'))
    {
        if (mods.isShiftDown())
            fitAll();
        else
            fitSelection();
        return true;
    }
    if (ctrl && letter ('C'))
    {
        copyCorrections();
        return true;
    }
    if (ctrl && letter ('V'))
    {
        pasteCorrections();
        return true;
    }
    if (! ctrl && letter ('R') && ready)
    {
        resetSelection();
        return true;
    }
    // Asking for a grid time at 0 serves as the test for whether a grid is in force; without one
    // the key passes on.
    if (! ctrl && letter ('Q') && ready && gridTimeAt (0.0))
    {
        quantizeSelection();
        return true;
    }
    if ((code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) && ready)
    {
        stepSelectionTiming (code == juce::KeyPress::leftKey ? -1 : 1, mods.isAltDown());
        return true;
    }
    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && plain && ready)
    {
        removeSelected();
        return true;
    }
    if ((code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) && ready)
    {
        // One semitone per press, or 10 cents with Alt held.
        nudgePitch ((code == juce::KeyPress::upKey ? 1.0 : -1.0) * (mods.isAltDown() ? 0.1 : 1.0));
        return true;
    }
    if (code == juce::KeyPress::escapeKey && plain)
    {
        // Escape works in stages: the first press ends a drag, the next clears the selection, and
        // with neither it goes on to the parent.
        if (dragMode != DragMode::none)
        {
            cancelDrag();
            return true;
        }
        if (! selection.empty())
        {
            selection.clear();
            repaint();
            return true;
        }
        return false;
    }
    if (ctrl && letter ('Z'))
    {
        if (mods.isShiftDown())
            redo();
        else
            undo();
        return true;
    }
    if (ctrl && letter ('Y'))
    {
        redo();
        return true;
    }
    // With fewer than two notes selected there is nothing to join and the key is left unconsumed.
    if (ctrl && letter ('J') && selection.size() >= 2)
    {
        joinSelection();
        return true;
    }
    if (ctrl && letter ('A'))
    {
        runEditorCommand (0);
        return true;
    }
    return false;
}
} // namespace quillo::ui
