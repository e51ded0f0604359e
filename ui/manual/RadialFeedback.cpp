/*
 * Fills a radial menu model with live feedback for a set of notes: the current value of a sector,
 * the text an option would lead to, a preview of that option and a step for the mouse wheel. The
 * texts are worked out once, from the target notes handed in, while previews and wheel steps are
 * closures that run later and reach the host through a weak reference. Previews hand changed notes
 * to the host as preview notes; wheel steps edit the document itself and then commit. The options
 * must already be in the model, since results and previews are attached to them by index.
 */
#include "ui/manual/RadialFeedback.h"

#include <algorithm>
#include <cmath>

namespace quillo::ui
{
using quillo::manual::ManualDocument;
using Note = ManualDocument::Note;
using Shape = ManualDocument::Shape;

namespace
{
// Built from UTF-8 bytes through CharPointer_UTF8 because the character is outside ASCII, which a
// plain char literal passed to juce::String must not be.
const juce::String minusSign (juce::CharPointer_UTF8 ("\xe2\x88\x92"));

std::vector<int64_t> idsOf (const std::set<int64_t>& ids) { return { ids.begin(), ids.end() }; }

// Keeps the order of the notes, whereas the set overload gives ascending ids.
std::vector<int64_t> idsOf (const std::vector<Note>& notes)
{
    std::vector<int64_t> ids;
    for (const auto& n : notes)
        ids.push_back (n.id);
    return ids;
}

juce::String semitoneText (double x) { return signedValueText (x, 1, " st"); }
juce::String decibelText (double x) { return signedValueText (x, 1, " dB"); }
juce::String millisecondText (double seconds) { return signedValueText (seconds * 1000.0, 0, " ms"); }

// The value shared by every note (within 1e-6 of the first), or none.
template <typename Quantity>
std::optional<double> sharedValue (const std::vector<Note>& target, Quantity quantity)
{
    if (target.empty())
        return std::nullopt;
    // The first note is the reference for the whole comparison, which is why an empty target has
    // to return before this line.
    const double first = quantity (target.front());
    for (const auto& n : target)
        if (std::abs (quantity (n) - first) > 1e-6)
            return std::nullopt;
    return first;
}

// An empty target gives empty text, so nothing is shown, while notes that differ give "mixed". The
// formatter is called only with a value that all the notes share.
template <typename Quantity>
juce::String valueOrMixed (const std::vector<Note>& target, Quantity quantity, juce::String (*text) (double))
{
    if (target.empty())
        return {};
    const auto v = sharedValue (target, quantity);
    return v ? text (*v) : juce::String ("mixed");
}

// What a step option leaves: the shared value, or "each" and the step.
template <typename Quantity>
juce::String stepResult (const std::vector<Note>& target, Quantity quantityAfterStep, juce::String (*text) (double),
                         double step, double scale, const char* unit)
{
    if (target.empty())
        return {};
    // The comparison is made after the step, so notes that differ now can still share a result
    // once clamped: vibrato 1.9 and 2.0 raised by 0.25 both end at 2.0 and read "200 %".
    if (const auto v = sharedValue (target, quantityAfterStep))
        return text (*v);
    // The scale turns the step into the unit shown: a drift step of -0.25 with scale 100 reads
    // "each −25 %".
    return "each " + signedValueText (scale * step, 0, unit);
}

// Keeps a value within the range the manual module gives for that shape, so a preview's fixed end
// is not set outside it.
double clampShape (Shape shape, double value)
{
    const auto range = quillo::manual::shapeRange (shape);
    return std::clamp (value, range.first, range.second);
}

// A preview that changes each selected note as the preview runs.
std::function<void()> notePreview (juce::WeakReference<RadialHost> ref, std::function<void (Note&)> change)
{
    // Notes and selection are read when the preview runs, not when the menu is built. The change
    // works on a copy of the notes, so the document keeps its values; unselected notes are passed
    // on unchanged because the host receives the full list.
    return onRadialHost (ref, [change] (RadialHost& h) {
        auto notes = h.radialDocument().getNotes();
        const auto selection = h.selectedIds();
        for (auto& n : notes)
            if (selection.count (n.id) > 0)
                change (n);
        h.setPreviewNotes (std::move (notes));
    });
}

// One wheel step: the operation on the selection of the moment, joined to the last undo step
// of the same name while `merge` is set.
std::function<bool (int, bool)> wheelStep (juce::WeakReference<RadialHost> ref,
                                           std::function<bool (RadialHost&, const std::vector<int64_t>&, int)> operation)
{
    return [ref, operation] (int notches, bool merge) {
        // The menu's closures can outlive the host; a null reference then means that nothing was
        // changed.
        auto* h = ref.get();
        if (h == nullptr)
            return false;
        auto& doc = h->radialDocument();
        struct MergeScope
        {
            // Puts the previous merge flag back on leaving the scope, even through an exception,
            // so one wheel step cannot make later, unrelated edits merge.
            ManualDocument& doc;
            bool saved;
            ~MergeScope() { doc.mergeEdits = saved; }
        } scope { doc, doc.mergeEdits };
        doc.mergeEdits = merge;
        const bool changed = operation (*h, idsOf (h->selectedIds()), notches);
        // Runs while the merge flag of this step is still set, as the scope ends only after it. It
        // is also called with false when the operation changed nothing.
        h->commitEdit (changed);
        return changed;
    };
}
} // namespace

juce::String signedValueText (double value, int decimals, const juce::String& unit)
{
    // Rounding comes before the sign is chosen, so a value that shows as zero gets no sign: -0.04
    // with one decimal becomes zero and reads "0.0", while -0.06 reads "−0.1".
    const double factor = std::pow (10.0, decimals);
    const double c = std::round (value * factor) / factor;
    const juce::String sign = c > 0.0 ? juce::String ("+") : c < 0.0 ? minusSign : juce::String();
    // The absolute value is used because the sign is added separately. With no decimals the
    // integer form avoids a decimal point, so 0.01 s passed as 10 ms gives "+10 ms".
    const juce::String digits = decimals <= 0 ? juce::String ((int64_t) std::abs (c)) : juce::String (std::abs (c), decimals);
    return sign + digits + unit;
}

juce::String percentText (double proportion)
{
    // nearbyint follows the current rounding mode, by default ties to even, so 0.125 reads "12 %"
    // and not "13 %".
    return juce::String ((int64_t) std::nearbyint (proportion * 100.0)) + " %";
}

void addRadialFeedback (RadialModel& model, RadialHost& host, const std::vector<Note>& target)
{
    auto& doc = host.radialDocument();
    const juce::WeakReference<RadialHost> ref (&host);
    const auto caps = doc.algorithmCapabilities();
    const auto count = target.size();
    const bool any = ! target.empty();
    auto& sectors = model.sectors;

    // The drift that remains after the macro's reduction: drift 0.8 with macroDrift 0.5 gives 0.4,
    // shown as "40 %".
    const auto effectiveDrift = [] (const Note& n) { return n.drift * (1.0 - n.macroDrift); };

    // Values.
    if (caps.pitched && count == 1)
        sectors[RadialModel::pitchSector].value = formatPitchLabel (target.front().effectivePitch());
    sectors[RadialModel::driftSector].value = valueOrMixed (target, effectiveDrift, percentText);
    sectors[RadialModel::vibratoSector].value = valueOrMixed (target, [] (const Note& n) { return n.vibrato; }, percentText);
    sectors[RadialModel::formantSector].value = valueOrMixed (target, [] (const Note& n) { return n.formant; }, semitoneText);
    sectors[RadialModel::gainSector].value = valueOrMixed (target, [] (const Note& n) { return n.gainDb; }, decibelText);
    sectors[RadialModel::timingSector].value = valueOrMixed (target, [] (const Note& n) { return n.timeOffset; }, millisecondText);

    // Gives null when a sector has fewer options than expected, so the blocks below skip it. The
    // pointer is valid only while the option list is not resized.
    auto optionAt = [&] (int sector, size_t index) -> RadialModel::Option* {
        auto& options = sectors[(size_t) sector].options;
        return index < options.size() ? &options[index] : nullptr;
    };

    // Pitch: the note it would become, or the move itself.
    for (const auto& [index, semitones] : { std::pair<size_t, double> { 1, -1.0 }, { 3, 1.0 } })
        if (auto* o = optionAt (RadialModel::pitchSector, index))
        {
            // The host turns the nominal semitone into the actual move. Text and preview share
            // this one result, fixed when the menu is filled, so they describe the same step.
            const double d = host.radialPitchDelta (semitones);
            if (caps.pitched && count == 1)
                o->result = formatPitchLabel (target.front().effectivePitch() + d);
            else if (any)
                o->result = (count != 1 ? "each " : "") + signedValueText (d, 0, " st");
            if (any)
                o->preview = notePreview (ref, [d] (Note& n) {
                    // The effective transpose is read before the macro fields are cleared, and the
                    // moved total is then held by transpose alone. The clamp caps it at 24: 23.5
                    // plus 1 gives 24.
                    n.transpose = std::clamp (n.effectiveTranspose() + d, quillo::manual::minimumTranspose(), 24.0);
                    n.macroCentre = 0.0;
                    n.macroTarget = 0.0;
                });
        }

    // Drift and vibrato: fixed ends and 25 % steps.
    struct ShapeSector
    {
        int sector;
        Shape shape;
        double flat, restore, limitHigh;
    };
    // Columns are flat, restore and upper limit. Drift stops at 1.0, while vibrato can be raised
    // to 2.0, twice its restored value.
    for (const auto& sh : { ShapeSector { RadialModel::driftSector, Shape::drift, 0.0, 1.0, 1.0 },
                            ShapeSector { RadialModel::vibratoSector, Shape::vibrato, 0.0, 1.0, 2.0 } })
    {
        const bool drift = sh.shape == Shape::drift;
        if (auto* o = optionAt (sh.sector, 0))
        {
            o->result = percentText (sh.flat);
            if (any)
                o->preview = notePreview (ref, [sh] (Note& n) { n.setShape (sh.shape, clampShape (sh.shape, sh.flat)); });
        }
        // The lambdas below copy the step with "step = step" because a structured binding cannot
        // be captured by name before C++20.
        for (const auto& [index, step] : { std::pair<size_t, double> { 1, -0.25 }, { 2, 0.25 } })
            if (auto* o = optionAt (sh.sector, index))
            {
                const double high = sh.limitHigh;
                // The step acts on the note's own drift and the macro's reduction is applied
                // afterwards, to match the sector value. Drift 0.65 with macroDrift 0.5 and a step
                // of -0.25 gives 0.5 * 0.4 = 0.2, so "20 %".
                o->result = drift ? stepResult (target, [step = step] (const Note& n) {
                    return (1.0 - n.macroDrift) * std::clamp (n.drift + step, 0.0, 1.0);
                }, percentText, step, 100.0, " %")
                                  : stepResult (target, [step = step, high] (const Note& n) {
                                        return std::clamp (n.vibrato + step, 0.0, high);
                                    }, percentText, step, 100.0, " %");
                if (any)
                    o->preview = notePreview (ref, [sh, step = step] (Note& n) {
                        // Writes the stepped shape only and leaves macroDrift as it is, which is
                        // why the drift text above still includes the reduction.
                        n.setShape (sh.shape, std::clamp (n.shape (sh.shape) + step, 0.0, sh.limitHigh));
                    });
            }
        if (auto* o = optionAt (sh.sector, 3))
        {
            o->result = percentText (sh.restore);
            if (any)
                o->preview = notePreview (ref, [sh, drift] (Note& n) {
                    // Without clearing the macro, a restored drift of 1.0 would still be reduced
                    // and would not match the 100 % shown.
                    if (drift)
                        n.macroDrift = 0.0;
                    n.setShape (sh.shape, clampShape (sh.shape, sh.restore));
                });
        }
    }

    // Formant.
    if (auto* o = optionAt (RadialModel::formantSector, 0))
    {
        o->result = semitoneText (0.0);
        if (any)
            o->preview = notePreview (ref, [] (Note& n) { n.formant = 0.0; });
    }
    for (const auto& [index, step] : { std::pair<size_t, double> { 1, -1.0 }, { 2, 1.0 } })
        if (auto* o = optionAt (RadialModel::formantSector, index))
        {
            // Text and preview use the same limits of -12 and 12 semitones; they must be changed
            // together or the option would promise a value the preview does not show.
            o->result = stepResult (target, [step = step] (const Note& n) { return std::clamp (n.formant + step, -12.0, 12.0); },
                                    semitoneText, step, 1.0, " st");
            if (any)
                o->preview = notePreview (ref, [step = step] (Note& n) { n.formant = std::clamp (n.formant + step, -12.0, 12.0); });
        }

    // Gain.
    if (auto* o = optionAt (RadialModel::gainSector, 0))
        o->result = decibelText (0.0);
    // The gain steps sit at options 2 and 3, not at 1 and 2 as in the formant sector.
    for (const auto& [index, step] : { std::pair<size_t, double> { 2, -1.0 }, { 3, 1.0 } })
        if (auto* o = optionAt (RadialModel::gainSector, index))
        {
            // Near a limit the clamp can unite different gains: 23.5 and 24 dB raised by 1 both
            // read "+24.0 dB".
            o->result = stepResult (target, [step = step] (const Note& n) { return std::clamp (n.gainDb + step, -60.0, 24.0); },
                                    decibelText, step, 1.0, " dB");
            if (any)
                o->preview = notePreview (ref, [step = step] (Note& n) { n.gainDb = std::clamp (n.gainDb + step, -60.0, 24.0); });
        }

    // Timing: the moved notes as the document would place them.
    for (const auto& [index, delta] : { std::pair<size_t, double> { 1, -0.01 }, { 2, 0.01 } })
        if (auto* o = optionAt (RadialModel::timingSector, index); o != nullptr && any)
        {
            // The document works out the move and may return nothing, in which case no preview is
            // attached and a single note gets no result text.
            const auto moved = doc.previewMoveTiming (idsOf (target), delta);
            if (count == 1 && moved)
            {
                // The note is looked up by id in the returned list, so the text shows the offset
                // the document settled on, which need not be the full 10 ms.
                for (const auto& n : *moved)
                    if (n.id == target.front().id)
                        o->result = millisecondText (n.timeOffset);
            }
            else if (count >= 2)
                o->result = "each " + signedValueText (delta * 1000.0, 0, " ms");
            // Holds the notes computed here, unlike the other previews, which change the notes of
            // the moment when they run.
            if (moved)
                o->preview = onRadialHost (ref, [notes = *moved] (RadialHost& h) { h.setPreviewNotes (notes); });
        }

    // Wheel steps, with their hints.
    if (! any)
        return;
    using Operation = std::function<bool (RadialHost&, const std::vector<int64_t>&, int)>;
    // Builds the wheel operation for a plain shape. The notch count is signed and multiplies the
    // step, so three notches at 0.05 change the shape by 0.15.
    const auto adjust = [] (Shape shape, double perNotch) -> Operation {
        return [shape, perNotch] (RadialHost& h, const std::vector<int64_t>& ids, int n) {
            return h.radialDocument().adjustNotes (ids, shape, n * perNotch);
        };
    };
    // The hint is separate text and must agree by hand with the amount per notch beside it, for
    // instance 0.05 with "5 %".
    const std::tuple<int, Operation, const char*> wheels[] = {
        { RadialModel::pitchSector,
          [] (RadialHost& h, const std::vector<int64_t>& ids, int n) {
              // The host may reduce the move to nothing; the step then reports no change and
              // movePitch is not called.
              const double d = h.radialPitchDelta (n * 0.1);
              return std::abs (d) > 1e-9 && h.radialDocument().movePitch (ids, d);
          },
          "10 c" },
        { RadialModel::driftSector, adjust (Shape::drift, 0.05), "5 %" },
        { RadialModel::vibratoSector, adjust (Shape::vibrato, 0.05), "5 %" },
        { RadialModel::formantSector, adjust (Shape::formant, 0.1), "0.1 st" },
        { RadialModel::gainSector,
          [] (RadialHost& h, const std::vector<int64_t>& ids, int n) {
              return h.radialDocument().adjustRelativeGain (ids, n * 0.5);
          },
          "0.5 dB" },
        { RadialModel::timingSector,
          [] (RadialHost& h, const std::vector<int64_t>& ids, int n) {
              return h.radialDocument().moveTiming (ids, n * 0.001);
          },
          "1 ms" },
    };
    for (const auto& [sector, operation, hint] : wheels)
    {
        sectors[(size_t) sector].step = wheelStep (ref, operation);
        // The hint is appended, so the tooltip's main text must be set beforehand, and filling the
        // same model twice would repeat the hint.
        sectors[(size_t) sector].tooltip << " Scroll over it for " << hint << " steps.";
    }
}
} // namespace quillo::ui
