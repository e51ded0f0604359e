/*
 * Turns successive analysis snapshots into the analyser's animated state and formats its note and
 * cents texts. stepAura() smooths level, confidence, cents and presence, then shapes a 128-point
 * ring from recent level history, and reports whether a compared value changed. stepTrail()
 * separately keeps the glows and a ring buffer of recent needle positions. Both carry state from
 * call to call, so they expect to be run once per frame with the elapsed time.
 */
#include "ui/AnalyserState.h"

#include "ui/Theme.h"

#include <cmath>

namespace quillo::ui
{
namespace
{

// Moves value towards target with time constant tau over dt, snapping when within 0.0001.
void follow (float& value, float target, double dt, double tau)
{
    // The exponential makes the motion independent of frame rate: a step of one tau covers about
    // 63% of the distance, whether taken at once or in halves. The snap below ends the endless
    // tail, so that stepAura() can eventually report no change.
    value += (float) (1.0 - std::exp (-dt / tau)) * (target - value);
    if (std::abs (target - value) < 0.0001f)
        value = target;
}

bool differs (float a, float b) { return std::abs (a - b) > 0.000001f; }
} // namespace

float centsToDialAngle (float cents)
{
    // Tested first because clamping does not remove a NaN.
    if (! std::isfinite (cents))
        return 0.0f;
    // The factor is 3 degrees per cent in radians, so the 50-cent limits lie 150 degrees to either
    // side.
    return juce::jlimit (-50.0f, 50.0f, cents) * 0.05235988f;
}

juce::String analyserNoteLabel (int midiNote)
{
    static const char* names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // The second modulo keeps negative notes in range: -1 gives pitch class 11 and, with the
    // floored octave, "B-2". Note 60 gives "C4".
    const int pc = ((midiNote % 12) + 12) % 12;
    const int octave = (int) std::floor (midiNote / 12.0) - 1;
    return juce::String (names[pc]) + juce::String (octave);
}

juce::String dialCentsText (float centsError)
{
    const auto rounded = (int) std::nearbyint (centsError); // ties to even in the default rounding mode
    // The plus sign appears only when the rounded value is at least 1: 0.5 gives "0 c" and 0.6
    // gives "+1 c".
    return (centsError > 0.5f ? "+" : "") + juce::String (rounded) + " c";
}

bool stepAura (AuraState& st, const AnalyserSnapshot& s, double dt, bool reduce, float bypass)
{
    const AuraState before = st;
    // A stalled frame counts as at most 0.1 s, so the animation cannot leap after a pause.
    const double dtc = std::isfinite (dt) ? juce::jlimit (0.0, 0.1, dt) : 0.0;

    const float level = std::isfinite (s.inputLevel) ? juce::jlimit (0.0f, 1.0f, s.inputLevel) : 0.0f;
    const bool hasInput = level > 0.0001f;
    const float conf = std::isfinite (s.confidence) ? juce::jlimit (0.0f, 1.0f, s.confidence) : 0.0f;

    // The finite checks keep a NaN out of the smoothed values, where it would persist from frame
    // to frame.
    st.active = s.voiced && s.nearestNote >= 0 && s.nearestNote <= 127 && conf >= 0.4f && std::isfinite (s.pitch)
             && std::isfinite (s.correctedPitch) && std::isfinite (s.centsError) && std::abs (s.centsError) <= 12000.0f;

    // Maps -60 dB to 0 and -6 dB to 1; a level of 0.1 is -20 dB and gives 40 / 54, about 0.74. The
    // hasInput test also avoids the logarithm of zero.
    const float levelTarget = hasInput ? juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (level) + 60.0f) / 54.0f) : 0.0f;
    follow (st.level, levelTarget, dtc, levelTarget > st.level ? 0.025 : 0.2);
    follow (st.confidence, st.active ? conf : 0.0f, dtc, 0.07);

    if (st.active)
    {
        // Cents are relative to the nearest note, so smoothing is valid only within one held note.
        // Going from +49 on C to -49 on C# is a 2-cent move, yet smoothing it would sweep the
        // needle across the dial.
        if (! reduce && st.lastNote == s.nearestNote && before.active)
            follow (st.cents, s.centsError, dtc, 0.035);
        else
            st.cents = s.centsError;
        st.rawCents = s.centsError;
        st.lastNote = s.nearestNote;
        st.unvoicedTime = 0.0;
        st.targetNote = (s.targetNote >= 0 && s.targetNote <= 127) ? s.targetNote : -1;
        if (reduce)
            st.presence = 1.0f;
        else
            follow (st.presence, 1.0f, dtc, 0.06);
    }
    else
    {
        st.targetNote = -1;
        st.unvoicedTime += dtc;
        // Presence holds through gaps of up to 0.1 s and then fades; at 0.35 s the note is
        // forgotten altogether.
        if (st.unvoicedTime > 0.1)
        {
            if (reduce)
                st.presence = 0.0f;
            else
                follow (st.presence, 0.0f, dtc, 0.08);
        }
        if (st.unvoicedTime >= 0.35)
        {
            st.lastNote = -1;
            st.cents = st.rawCents = st.presence = 0.0f;
        }
    }

    // Uses the unsmoothed cents, so the flag does not lag behind the pitch.
    st.outOfRange = st.active && std::abs (st.rawCents) > 50.0f;

    st.silenceTime = (! hasInput && ! st.active) ? st.silenceTime + dtc : 0.0;
    const bool silent = st.silenceTime >= 0.45;
    if (silent)
    {
        st.level = st.confidence = 0.0f;
        // Clearing the history stops levels from before the silence from shaping the ring when
        // sound returns.
        st.levelHistory.fill (0.0f);
    }

    st.historyTimer += dtc;
    if (st.historyTimer >= 1.0 / 30.0)
    {
        // Keeps the remainder so that sampling averages 30 entries a second at faster frame rates.
        // A call adds at most one entry, even after a long frame.
        st.historyTimer = std::fmod (st.historyTimer, 1.0 / 30.0);
        st.historyIndex = (st.historyIndex + 1) % 128;
        st.levelHistory[(size_t) st.historyIndex] = st.level;
    }

    float sum = 0.0f;
    for (auto h : st.levelHistory)
        sum += h;
    const float mean = sum * (1.0f / 128.0f);

    const auto h = [&st] (uint64_t k) { return st.levelHistory[(size_t) (k % 128)]; };
    const float angle = centsToDialAngle (st.cents);
    for (int i = 0; i < 128; ++i)
    {
        if (reduce || silent)
        {
            st.ringOffset[(size_t) i] = 0.0f;
            continue;
        }
        const uint64_t n = st.historyIndex + (uint64_t) i + 128; // +128 keeps n - 2 non-negative
        // Weights of 1, 2, 3, 2, 1 sum to 9. Point 0 is centred on the newest entry and point 1 on
        // the oldest.
        const float w = (h (n - 2) + 2.0f * h (n - 1) + 3.0f * h (n) + 2.0f * h (n + 1) + h (n + 2)) / 9.0f;
        const float phase = (float) i * juce::MathConstants<float>::twoPi / 128.0f;
        // Whole numbers of cycles let the sines meet without a seam, and subtracting the mean
        // leaves only the variation in level.
        const float v = (0.15f * std::sin (5.0f * phase + angle) + 0.25f * std::sin (3.0f * phase) + 0.65f * (w - mean))
                      * st.level;
        follow (st.ringOffset[(size_t) i], juce::jlimit (-1.0f, 1.0f, v), dtc, 0.08);
    }

    st.mode = bypass > 0.5f ? 3 : st.active ? 2 : (hasInput || st.level > 0.001f || st.lastNote >= 0) ? 1 : 0;

    // The timers are left out of these comparisons, as they advance even when nothing visible
    // does.
    if (st.lastNote != before.lastNote || st.targetNote != before.targetNote || st.active != before.active
        || st.outOfRange != before.outOfRange || st.mode != before.mode)
        return true;
    if (differs (st.level, before.level) || differs (st.confidence, before.confidence) || differs (st.cents, before.cents)
        || differs (st.rawCents, before.rawCents) || differs (st.presence, before.presence))
        return true;
    for (size_t i = 0; i < 128; ++i)
        if (differs (st.ringOffset[i], before.ringOffset[i]))
            return true;
    return false;
}

void stepTrail (DialTrail& trail, const AnalyserSnapshot& shown, float x, double now, double frameDelta, bool reduce)
{
    const float voiceTarget = shown.voiced ? 1.0f : 0.0f;
    const bool inTune = shown.voiced && std::abs (shown.centsError) <= 5.0f
                     && (shown.targetNote < 0 || shown.targetNote == shown.nearestNote);
    const float tuneTarget = inTune ? 1.0f : 0.0f;
    if (reduce)
    {
        trail.voiceGlow = voiceTarget;
        trail.inTuneGlow = tuneTarget;
        trail.count = 0;
        return;
    }
    trail.voiceGlow += theme::approachFactor (0.65f, frameDelta) * (voiceTarget - trail.voiceGlow);
    trail.inTuneGlow += theme::approachFactor (0.75f, frameDelta) * (tuneTarget - trail.inTuneGlow);

    constexpr int cap = DialTrail::capacity;
    // The oldest point lies count places behind writeIndex, and adding twice the capacity keeps
    // the index positive: writeIndex 3 with count 5 gives capacity - 2.
    while (trail.count > 0 && now - trail.points[(size_t) ((trail.writeIndex - trail.count + 2 * cap) % cap)].time > 0.6)
        --trail.count;

    if (! shown.voiced)
        return;

    const auto& last = trail.points[(size_t) ((trail.writeIndex + cap - 1) % cap)];
    // A gap of 0.1 s or a jump of over 20 starts a separate stroke. The count test matters because
    // an expired slot still holds old data.
    const bool joined = trail.count > 0 && now - last.time < 0.1 && std::abs (x - last.cents) <= 20.0f;
    trail.points[(size_t) trail.writeIndex] = { now, x, joined };
    trail.writeIndex = (trail.writeIndex + 1) % cap;
    trail.count = juce::jmin (trail.count + 1, cap);
}

bool DialRepaintKey::sameAs (const DialRepaintKey& o) const
{
    // A NaN is never near anything, so it counts as a difference.
    const auto near = [] (float a, float b) { return std::abs (a - b) <= 0.001f; };
    return voiced == o.voiced && inTune == o.inTune && hasLevel == o.hasLevel && nearestNote == o.nearestNote
        && roundedCents == o.roundedCents && targetNote == o.targetNote && near (needleCents, o.needleCents)
        && near (voiceGlow, o.voiceGlow) && near (inTuneGlow, o.inTuneGlow) && near (bypassFade, o.bypassFade)
        && near (confidence, o.confidence);
}
} // namespace quillo::ui
