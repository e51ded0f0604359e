// The roll's value panels: one exact value for the selected notes, the leveling panel and
// the pitch macro panel, each applying one named edit through the roll.
#include "ui/manual/ManualRoll.h"

#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace quillo::ui
{
using quillo::manual::ManualDocument;
using quillo::manual::ManualSession;
using Shape = ManualDocument::Shape;

// Lets the user type or drag exact values for selected notes and turns each Apply into one
// document edit. The roll methods at the end read the selection, work out the range and starting
// values, and pack the edit into a closure that a panel receives as its apply callback. On Apply
// the panel takes in half-typed text, reads its sliders, calls the closure and then dismisses its
// call-out box. By then the roll, the take or the notes may have changed, so the closure checks
// them again before it edits the session's document and hands the result to commitEdit. Amounts
// are stored in the document's units and shown in percent, cents or milliseconds, so each path
// converts on the way in and back on the way out.
void styleToggleButton (juce::Button& b)
{
    b.getProperties().set ("flat", true);
    b.getProperties().set ("accentOn", true);
    b.getProperties().set ("bold", true);
    b.setWantsKeyboardFocus (true);
    // The button can be reached by keyboard, but a mouse click leaves the focus where it was.
    b.setMouseClickGrabsKeyboardFocus (false);
}

namespace
{
void styleLabel (juce::Label& l, const juce::String& text, juce::Colour colour)
{
    l.setText (text, juce::dontSendNotification);
    l.setColour (juce::Label::textColourId, colour);
}

// Typed text that was not confirmed with Return still counts.
void closeTextEditors (juce::Component& panel)
{
    // Looks at direct children only, so a slider nested inside another component would keep its
    // unconfirmed text. Passing false keeps the typed text: the slider takes it as its value and
    // runs onValueChange before this returns, which is why Apply calls this before it reads a
    // slider.
    for (auto* child : panel.getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
            slider->hideTextBox (false);
}

// Does nothing when the panel sits in some other host, for example one supplied through showPanel.
// Dismissal is posted as a message, so the panel is still alive while the button handler that
// called this finishes.
void dismissBox (juce::Component& panel)
{
    if (auto* box = panel.findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

// Sets up one 0 to 100 % row. The callback keeps references to the caller's flag and label, so
// both must live as long as the slider; in TwoAmountPanel all three are members of the same panel.
struct PercentRow
{
    // Sets the slider to the shared amount, or to 0 with "mixed" when the notes differ.
    static void add (juce::Slider& slider, std::optional<double> v, juce::Label& valueLabel, bool& touched)
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 65, 24);
        slider.setRange (0.0, 100.0, 1.0);
        // A stored 0.35 shows as 35 %. The value is set silently and before onValueChange is
        // assigned, so filling the row does not count as the user touching it.
        slider.setValue (v ? *v * 100.0 : 0.0, juce::dontSendNotification);
        slider.setTextValueSuffix (" %");
        valueLabel.setText (v ? "" : "mixed", juce::dontSendNotification);
        // A shared amount counts as touched from the start, so Apply sends it again even if the
        // user leaves it alone. A mixed row starts untouched and reports -1 until its value
        // changes, so the placeholder 0 is not mistaken for a choice.
        touched = v.has_value();
        slider.onValueChange = [&touched, &valueLabel]
        {
            touched = true;
            valueLabel.setText ({}, juce::dontSendNotification);
        };
    }
};

class PanelBase : public juce::Component
{
public:
    void paint (juce::Graphics& g) override { g.fillAll (theme::surface); }
};

// Panel for a single number, in whatever unit the caller displays. It knows nothing of notes or
// documents: the caller converts the value back inside onApply.
class NoteValueInspector : public PanelBase
{
public:
    NoteValueInspector (const juce::String& name, const juce::String& help, double min, double max, double step,
                        double value, const juce::String& unit, std::function<void (double)> onApply)
    {
        styleLabel (nameLabel, name, theme::text);
        styleLabel (helpLabel, help, theme::textMuted);
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 100, 24);
        // The slider counts its steps from the minimum: a minimum on the step grid keeps whole
        // values (60 MIDI, 0 dB) reachable.
        if (step > 0.0)
            min = std::min (std::ceil (min / step - 1e-9) * step, max);
        // The minimum was rounded up to a multiple of the step: 35.996 with step 0.01 becomes
        // 36.00, so 60.00 is a whole number of steps away. The tiny 1e-9 stops a minimum already
        // on the grid from being pushed up one step by rounding error. The range must be set
        // before the value, because the slider limits a value to its current range.
        slider.setRange (min, max, step);
        slider.setValue (value, juce::dontSendNotification);
        slider.setTextValueSuffix (unit);
        slider.setTitle (name);
        slider.setTooltip (help);
        applyButton.onClick = [this, onApply]
        {
            // Must come before getValue, or a number still being typed would be left out of the
            // edit.
            closeTextEditors (*this);
            onApply (slider.getValue());
            dismissBox (*this);
        };
        addAndMakeVisible (nameLabel);
        addAndMakeVisible (helpLabel);
        addAndMakeVisible (slider);
        addAndMakeVisible (applyButton);
        // Setting the size calls resized, so it comes last, once the children have been added.
        setSize (320, 140);
    }
    void resized() override
    {
        const int w = getWidth();
        nameLabel.setBounds (10, 8, w - 20, 24);
        helpLabel.setBounds (10, 32, w - 20, 24);
        slider.setBounds (12, 62, w - 24, 28);
        applyButton.setBounds (w - 90, 100, 78, 28);
    }

private:
    juce::Label nameLabel, helpLabel;
    juce::Slider slider;
    juce::TextButton applyButton { "Apply" };
};

// Two percentage rows and Apply; -1 for a row left untouched.
class TwoAmountPanel : public PanelBase
{
protected:
    // Fills both rows but adds only the labels. The derived constructor may add its own controls
    // next and must then call addRest, otherwise the sliders and the Apply button never appear.
    void build (const juce::String& title, const juce::String& first, const juce::String& second,
                std::optional<double> a, std::optional<double> b, const juce::String& firstTip,
                const juce::String& secondTip)
    {
        styleLabel (titleLabel, title, theme::text);
        styleLabel (firstLabel, first, theme::text);
        styleLabel (secondLabel, second, theme::text);
        styleLabel (firstValue, {}, theme::textMuted);
        styleLabel (secondValue, {}, theme::textMuted);
        PercentRow::add (firstSlider, a, firstValue, firstTouched);
        PercentRow::add (secondSlider, b, secondValue, secondTouched);
        firstSlider.setTitle (first);
        secondSlider.setTitle (second);
        firstSlider.setTooltip (firstTip);
        secondSlider.setTooltip (secondTip);
        for (auto* l : { &titleLabel, &firstLabel, &secondLabel, &firstValue, &secondValue })
            addAndMakeVisible (*l);
    }
    void addRest()
    {
        addAndMakeVisible (firstSlider);
        addAndMakeVisible (secondSlider);
        addAndMakeVisible (applyButton);
    }
    // Turns percent back into a fraction, 35 % to 0.35. Since real amounts run from 0 to 1, -1
    // cannot be confused with a chosen value, not even with 0 %.
    double firstAmount() const { return firstTouched ? firstSlider.getValue() / 100.0 : -1.0; }
    double secondAmount() const { return secondTouched ? secondSlider.getValue() / 100.0 : -1.0; }
    // Places the title and both rows and ends at y = 144; derived panels put their own controls
    // below that.
    void layoutRows (int width)
    {
        titleLabel.setBounds (10, 8, width - 20, 24);
        firstLabel.setBounds (10, 38, 150, 22);
        firstValue.setBounds (200, 38, width - 210, 22);
        firstSlider.setBounds (10, 62, width - 20, 26);
        secondLabel.setBounds (10, 94, 150, 22);
        secondValue.setBounds (200, 94, width - 210, 22);
        secondSlider.setBounds (10, 118, width - 20, 26);
    }

    juce::Label titleLabel, firstLabel, secondLabel, firstValue, secondValue;
    juce::Slider firstSlider, secondSlider;
    juce::TextButton applyButton { "Apply" };
    bool firstTouched = false, secondTouched = false;
};

// Passes on both amounts as fractions, with -1 for a mixed row the user did not change.
class NoteLevelingPanel : public TwoAmountPanel
{
public:
    NoteLevelingPanel (std::optional<double> lift, std::optional<double> reduce, std::function<void (double, double)> onApply)
    {
        build ("Level selected notes", "Lift quiet notes", "Reduce loud notes", lift, reduce,
               "How much of the way quiet notes rise to the median sung level (at most +6 dB). Unreliable detections are skipped.",
               "How much of the way loud notes come down to the median sung level (at most -12 dB). Your own gain stays on top.");
        addRest();
        applyButton.onClick = [this, onApply]
        {
            closeTextEditors (*this);
            onApply (firstAmount(), secondAmount());
            dismissBox (*this);
        };
        // The width here matches the 340 given to layoutRows, and the button position is fixed as
        // well, so change them together.
        setSize (340, 190);
    }
    void resized() override
    {
        layoutRows (340);
        applyButton.setBounds (250, 152, 78, 28);
    }
};

// Adds two switches to the amounts: whether to aim at the key, and whether to include notes moved
// by hand.
class PitchMacroPanel : public TwoAmountPanel
{
public:
    PitchMacroPanel (std::optional<double> centre, std::optional<double> drift, bool keyAvailable,
                     std::function<void (double, double, bool, bool)> onApply)
    {
        build ("Correct pitch (macro)", "Pitch centre", "Pitch drift", centre, drift,
               "How far each note's centre moves to the target: 100 % lands on it. Changing it later never compounds.",
               "How much of the slow wander around each centre is flattened (vibrato is kept).");
        // With no key available the switch is both off and disabled, so Apply then always reports
        // false for it.
        keyToggle.setToggleState (keyAvailable, juce::dontSendNotification);
        keyToggle.setEnabled (keyAvailable);
        movedToggle.setTooltip ("Off: notes you moved keep your move and are left alone.");
        for (auto* t : { &keyToggle, &movedToggle })
        {
            t->setColour (juce::ToggleButton::textColourId, theme::text);
            addAndMakeVisible (*t);
        }
        addRest();
        applyButton.onClick = [this, onApply]
        {
            closeTextEditors (*this);
            onApply (firstAmount(), secondAmount(), keyToggle.getToggleState(), movedToggle.getToggleState());
            dismissBox (*this);
        };
        setSize (360, 250);
    }
    void resized() override
    {
        layoutRows (360);
        keyToggle.setBounds (10, 150, 340, 24);
        movedToggle.setBounds (10, 176, 340, 24);
        applyButton.setBounds (270, 210, 78, 28);
    }

private:
    juce::ToggleButton keyToggle { "Target the key (else the nearest semitone)" };
    juce::ToggleButton movedToggle { "Include notes I moved by hand" };
};

// The shared amount of the notes, or none when they differ by 0.005 or more.
std::optional<double> sharedAmount (const std::vector<double>& values)
{
    if (values.empty())
        return std::nullopt;
    for (double v : values)
        if (std::abs (v - values.front()) >= 0.005)
            return std::nullopt;
    return values.front();
}
} // namespace

//==============================================================================
void ManualRoll::openPanel (std::unique_ptr<juce::Component> panel, juce::Point<float> p)
{
    const juce::Point<int> at ((int) p.x, (int) p.y);
    if (showPanel)
    {
        showPanel (std::move (panel), at);
        return;
    }
    auto* top = getTopLevelComponent();
    // The call-out box becomes a child of the top-level component, so its target, a 1 by 1 area at
    // the click, has to be in that component's coordinates.
    const auto where = top->getLocalPoint (this, at);
    juce::CallOutBox::launchAsynchronously (std::move (panel), { where.x, where.y, 1, 1 }, top);
}

// Opens the single-value panel for one command. It works in three stages: find the range and
// starting value in displayed units, choose the help text, then build the closure that converts
// the number back and edits the notes. An unknown command, an empty selection or a range with no
// room opens nothing.
void ManualRoll::showInspector (int commandId, juce::Point<float> p)
{
    auto& doc = session.document;
    const auto ids = selectedIds();
    if (ids.empty())
        return;
    const auto first = doc.findNote (ids.front());
    // Centre, playback start and playback end are absolute positions that belong to one note, so
    // they are refused for a larger selection.
    if (! first || ((commandId == noteCommand::pitchCentre || commandId == noteCommand::playbackStart || commandId == noteCommand::playbackEnd) && ids.size() != 1))
        return;
    // The starting value comes from this first note even when the others differ; Apply then works
    // on the whole selection.
    const auto& F = *first;

    struct Row
    {
        const char* name;
        const char* unit;
        // Set when the value is a plain shape of the note, which then needs no case of its own for
        // range or edit. Rows without one are handled by the switches below.
        std::optional<Shape> shape;
        // Displayed units per stored unit: 1000 shows seconds as milliseconds, 100 shows a
        // fraction as percent. It is used only for rows with a shape; the attack speed and pitch
        // shift cases do their own scaling.
        double multiplier;
    };
    static const std::map<int, Row> rows {
        { noteCommand::pitchCentre, { "Pitch centre", " MIDI", std::nullopt, 1.0 } },   { noteCommand::pitchShift, { "Relative pitch shift", " c", std::nullopt, 1.0 } },
        { noteCommand::pitchDrift, { "Pitch drift", " %", Shape::drift, 100.0 } },     { noteCommand::modulation, { "Vibrato / modulation", " %", Shape::vibrato, 100.0 } },
        { noteCommand::formant, { "Formant", " st", Shape::formant, 1.0 } },        { noteCommand::gain, { "Gain", " dB", Shape::gain, 1.0 } },
        { noteCommand::pitchTransition, { "Pitch transition", " ms", Shape::glide, 1000.0 } }, { noteCommand::playbackStart, { "Playback start", " s", std::nullopt, 1.0 } },
        { noteCommand::playbackEnd, { "Playback end", " s", std::nullopt, 1.0 } },      { noteCommand::fadeIn, { "Fade in", " ms", Shape::fadeIn, 1000.0 } },
        { noteCommand::fadeOut, { "Fade out", " ms", Shape::fadeOut, 1000.0 } },    { noteCommand::fadeCurve, { "Fade curve", "", Shape::fadeCurve, 1.0 } },
        { noteCommand::attackSpeed, { "Attack speed", " %", std::nullopt, 1.0 } },      { noteCommand::sibilantLevel, { "Sibilant level", " dB", Shape::sibilantLevel, 1.0 } },
        { noteCommand::breathLevel, { "Breath level", " dB", Shape::breathLevel, 1.0 } }, { noteCommand::levelTransition, { "Level transition", " ms", Shape::levelTransition, 1000.0 } },
    };
    const auto found = rows.find (commandId);
    if (found == rows.end())
        return;
    const auto& row = found->second;
    // Rows scaled to percent or milliseconds move in whole units, the others in hundredths.
    // Several cases below replace this step.
    double min = 0.0, max = 0.0, step = row.multiplier > 1.0 ? 1.0 : 0.01, value = 0.0;
    if (row.shape)
    {
        const auto [lo, hi] = quillo::manual::shapeRange (*row.shape);
        min = lo * row.multiplier;
        max = hi * row.multiplier;
        value = F.shape (*row.shape) * row.multiplier;
    }
    // A note may play for at most twice its sung length and for no less than half of it, with a
    // floor of 30 ms. A 0.4 s note gives m = 0.2, a 0.04 s note gives 0.03.
    const double len = F.end - F.start, m = std::max (0.5 * len, 0.03);
    const double ps = F.playbackStart(), pe = F.playbackEnd();
    const auto notes = doc.getNotes();
    const int index = doc.indexOfNote (F.id);
    switch (commandId)
    {
        case noteCommand::pitchCentre:
            min = F.centre + quillo::manual::minimumTranspose();
            max = F.centre + 24.0;
            step = 0.01;
            value = F.effectivePitch();
            break;
        case noteCommand::pitchShift:
            // An oversized request makes the clamp return its own limit, here turned from
            // semitones into cents. The value stays 0 because this is a relative move.
            min = 100.0 * clampPitchDelta (-1000.0);
            max = 100.0 * clampPitchDelta (1000.0);
            step = 1.0;
            break;
        case noteCommand::playbackStart:
            // The start can move back until the note is twice its sung length or meets the end of
            // the previous note, whichever comes first. With len 0.4, pe 2.0 and a previous end of
            // 1.5, the range is 1.5 to 1.8.
            min = std::max (pe - 2.0 * len, index > 0 ? notes[(size_t) index - 1].playbackEnd() : 0.0);
            max = pe - m;
            step = 0.001;
            value = ps;
            break;
        case noteCommand::playbackEnd:
            min = ps + m;
            // The last note has no neighbour to stop it, so the end of the take is its limit.
            max = std::min (ps + 2.0 * len, index + 1 < (int) notes.size() ? notes[(size_t) index + 1].playbackStart()
                                                                           : takeDuration());
            step = 0.001;
            value = pe;
            break;
        case noteCommand::attackSpeed:
        {
            // Narrows the range to speeds that every selected note found here allows. Rounding
            // goes inward to whole percents, so 0.6251 to 1.378 becomes 63 to 137 and no offered
            // value lies outside a note's range. If the notes have no common range, min ends up at
            // or above max and no panel opens.
            double lo = 0.5, hi = 2.0;
            for (auto id : ids)
                if (const auto n = doc.findNote (id))
                {
                    const auto [a, b] = n->attackSpeedRange();
                    lo = std::max (lo, a);
                    hi = std::min (hi, b);
                }
            min = std::ceil (100.0 * lo);
            max = std::floor (100.0 * hi);
            step = 1.0;
            value = F.attackSpeed * 100.0;
            break;
        }
        // Replaces only the upper end and the step; the minimum and the value still come from the
        // shape.
        case noteCommand::pitchDrift: max = 100.0; step = 1.0; break;
        case noteCommand::modulation: max = 200.0; step = 1.0; break;
        default: break;
    }
    if (min >= max)
        return;

    juce::String help;
    const juce::String voiced ("; the sung notes keep their level");
    switch (commandId)
    {
        case noteCommand::attackSpeed: help = "Over 100 % the onset plays faster, under 100 % slower; the note keeps its length and handles stay put"; break;
        case noteCommand::sibilantLevel: help = "The s, sh, f and t sounds next to the selected notes" + voiced; break;
        case noteCommand::breathLevel: help = "The breaths next to the selected notes" + voiced; break;
        case noteCommand::levelTransition: help = "How long the gain takes to move into the selected notes from what comes before them"; break;
        default:
            if (ids.size() >= 2)
                help = commandId == noteCommand::pitchShift ? "Relative move; preserves pitch intervals" : "Sets the same value on all selected notes";
            else
                help = "Selected note: " + formatPitchLabel (F.effectivePitch());
    }

    // The panel can outlive the roll, so the closure holds a pointer that turns null when the roll
    // is deleted. The key recorded here ties the edit to the current take: if takeKeyNow returns
    // something else at Apply, the edit is dropped.
    juce::Component::SafePointer<ManualRoll> safe (this);
    const auto key = takeKeyNow();
    const auto shape = row.shape;
    const double multiplier = row.multiplier;
    auto apply = [safe, key, ids, commandId, shape, multiplier] (double x)
    {
        if (safe == nullptr || safe->analysing() || safe->takeKeyNow() != key)
            return;
        auto& d = safe->session.document;
        // All or nothing: if one of the notes is gone, the edit is dropped rather than applied to
        // the rest.
        for (auto id : ids)
            if (d.indexOfNote (id) < 0)
                return;
        // Read again at Apply, because pitch and timing may have been edited while the panel was
        // open.
        const auto n = *d.findNote (ids.front());
        bool changed = false;
        switch (commandId)
        {
            // Turns the absolute target into a move from the current pitch: from 59.8, entering 60
            // moves the note by +0.2.
            case noteCommand::pitchCentre: changed = d.movePitch (ids, x - n.effectivePitch()); break;
            case noteCommand::pitchShift:
            {
                // Clamped note by note, so that every note stays within the shift range.
                double delta = x / 100.0;
                for (auto id : ids)
                {
                    const double e = d.findNote (id)->effectiveTranspose();
                    // One shared delta is narrowed by each note in turn, which keeps the intervals
                    // between notes. With notes at +23 and 0, a request of 300 cents starts as 3
                    // and the first note cuts it to 1, so both move by 1 semitone.
                    delta = std::clamp (delta, quillo::manual::minimumTranspose() - e, 24.0 - e);
                }
                changed = d.movePitch (ids, delta);
                break;
            }
            // Only one edge changes; the other is passed back as it stands now.
            case noteCommand::playbackStart: changed = d.changeTiming (n.id, x, n.playbackEnd()); break;
            case noteCommand::playbackEnd: changed = d.changeTiming (n.id, n.playbackStart(), x); break;
            case noteCommand::attackSpeed: changed = d.setAttackSpeed (ids, x / 100.0); break;
            default:
                if (shape)
                    changed = d.shapeNotes (ids, *shape, x / multiplier);
                break;
        }
        safe->commitEdit (changed);
    };
    auto panel = std::make_unique<NoteValueInspector> (row.name, help, min, max, step, value, row.unit, apply);
    openPanel (std::move (panel), p);
}

// Edits one time handle of a single selected note. Handle positions are stored as fractions of the
// note's length and shown in milliseconds from its start.
void ManualRoll::showTimeHandle (size_t handleIndex, juce::Point<float> p)
{
    if (selection.size() != 1)
        return;
    const auto note = session.document.findNote (*selection.begin());
    if (! note || handleIndex >= note->timeHandles.size())
        return;
    const auto [lo, hi] = note->timeHandleRange ((int) handleIndex);
    // The handle has no room to move, so there is nothing to enter.
    if (lo == hi)
        return;
    // The note's length in milliseconds after scaling. A 0.5 s note with a scale of 1.2 gives 600,
    // so a handle at 0.25 shows as 150 ms, and entering 180 stores 0.3.
    const double L = (note->end - note->start) * note->durationScale * 1000.0;
    const auto& h = note->timeHandles[handleIndex];
    juce::Component::SafePointer<ManualRoll> safe (this);
    const auto key = takeKeyNow();
    // A copy of the note as it was when the panel opened, kept for comparison at Apply.
    const auto kept = *note;
    auto apply = [safe, key, kept, handleIndex, L] (double x)
    {
        if (safe == nullptr || safe->analysing() || safe->takeKeyNow() != key)
            return;
        auto& d = safe->session.document;
        const auto now = d.findNote (kept.id);
        if (! now || now->timeHandles.size() != kept.timeHandles.size())
            return;
        // The range offered was worked out from these handle positions. If any handle has moved
        // since, the entered value may no longer fit between its neighbours, so the edit is
        // dropped. Equal sizes, checked just before, also keep handleIndex valid.
        for (size_t i = 0; i < kept.timeHandles.size(); ++i)
            if (std::abs (now->timeHandles[i].source - kept.timeHandles[i].source) > 1e-9
                || std::abs (now->timeHandles[i].playback - kept.timeHandles[i].playback) > 1e-9)
                return;
        // The whole list is handed back with one playback position changed; source positions and
        // the other handles stay as they are.
        auto handles = now->timeHandles;
        handles[handleIndex].playback = x / L;
        safe->commitEdit (d.setTimeHandles (kept.id, handles));
    };
    auto panel = std::make_unique<NoteValueInspector> (
        "Time handle " + juce::String ((int) handleIndex + 1),
        "Sung at " + juce::String (h.source * L, 1) + " ms from the note start; other handles stay anchored", lo * L,
        hi * L, 0.01, h.playback * L, " ms", apply);
    openPanel (std::move (panel), p);
}

// Opens the leveling panel for two or more notes, starting from the amounts already stored on
// them, so reopening it shows the earlier setting.
void ManualRoll::showLeveling (juce::Point<float> p)
{
    const auto ids = selectedIds();
    if (ids.size() < 2)
        return;
    std::vector<double> lifts, reduces;
    for (auto id : ids)
        if (const auto n = session.document.findNote (id))
        {
            lifts.push_back (n->levelLift);
            reduces.push_back (n->levelReduce);
        }
    juce::Component::SafePointer<ManualRoll> safe (this);
    const auto key = takeKeyNow();
    auto apply = [safe, key, ids] (double lift, double reduce)
    {
        if (safe == nullptr || safe->analysing() || safe->takeKeyNow() != key)
            return;
        for (auto id : ids)
            if (safe->session.document.indexOfNote (id) < 0)
                return;
        // An amount may be -1 here, the mark for a mixed row left alone, so levelNotesMacro has to
        // be given it unchanged.
        safe->commitEdit (safe->session.document.levelNotesMacro (ids, lift, reduce));
    };
    auto panel = std::make_unique<NoteLevelingPanel> (sharedAmount (lifts), sharedAmount (reduces), apply);
    openPanel (std::move (panel), p);
}

// Works like showLeveling but accepts a single note and also offers the key as a target.
void ManualRoll::showPitchMacro (juce::Point<float> p)
{
    const auto ids = selectedIds();
    if (ids.empty())
        return;
    std::vector<double> centres, drifts;
    for (auto id : ids)
        if (const auto n = session.document.findNote (id))
        {
            centres.push_back (n->macroCentre);
            drifts.push_back (n->macroDrift);
        }
    // The scale is asked for once, on opening, and copied into the closure. The panel therefore
    // keeps the key it was opened with, even if the roll's key changes before Apply.
    const auto target = scaleProvider ? scaleProvider() : std::nullopt;
    juce::Component::SafePointer<ManualRoll> safe (this);
    const auto key = takeKeyNow();
    auto apply = [safe, key, ids, target] (double centre, double drift, bool useKey, bool includeMoved)
    {
        if (safe == nullptr || safe->analysing() || safe->takeKeyNow() != key)
            return;
        for (auto id : ids)
            if (safe->session.document.indexOfNote (id) < 0)
                return;
        // Points into the closure's own copy, which lasts for the whole call to correctPitch. Null
        // stands for no key, either because none was available or because the switch is off.
        const quillo::dsp::ScaleQuantizer* scale = (useKey && target) ? &*target : nullptr;
        safe->commitEdit (safe->session.document.correctPitch (ids, centre, drift, scale, includeMoved));
    };
    auto panel = std::make_unique<PitchMacroPanel> (sharedAmount (centres), sharedAmount (drifts), target.has_value(), apply);
    openPanel (std::move (panel), p);
}
} // namespace quillo::ui
