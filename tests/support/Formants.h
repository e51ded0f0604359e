#pragma once

#include <vector>

namespace signals
{
// Formant frequencies in Hz, lowest first, from an all-pole (LPC) fit of the spectral
// envelope: the signal is low-passed and decimated to about 11 kHz, pre-emphasised,
// cut into Hamming-windowed frames whose autocorrelations are summed, and fitted with
// a Levinson-Durbin recursion of the given order. The peaks of the fitted envelope
// between 150 Hz and 5 kHz are returned (at most `count`). Shares no code with the
// system under test.
std::vector<double> estimateFormants (const float* signal, int length, double sampleRate, int count = 2,
                                      int order = 12);

// How far (in semitones, positive = up) the spectral envelope of `other` lies from that
// of `reference`: both are fitted with the LPC model above (order `order`) and their
// log envelopes, sampled on a log-frequency axis from 250 Hz to 4.5 kHz, are
// correlated over shifts of -12..+12 semitones in steps of 0.05 semitone.
double estimateEnvelopeShiftSemitones (const float* reference, const float* other, int length, double sampleRate,
                                       int order = 16);
} // namespace signals
