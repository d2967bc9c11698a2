// Analytic test signals and measurements on sampled output: sines,
// constants and ramps to write into sound files, and a one-bin DFT, RMS and
// silence, onset and offset finders to read played samples back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xorm_test {

// frames samples of amplitude x sin(2 pi frequency t / rate + phase).
std::vector<int16_t> Sine(int frames, double frequency, int rate, double amplitude,
                          double phase = 0);
std::vector<int16_t> Constant(int frames, int16_t value);
// start, start + step, ... (wrapping in 16 bits).
std::vector<int16_t> Ramp(int frames, int start = 0, int step = 1);
// Left and right samples interleaved into frames (the shorter is padded with 0).
std::vector<int16_t> Interleave(const std::vector<int16_t> &left,
                                const std::vector<int16_t> &right);
// Channel `channel` of interleaved samples.
std::vector<double> Channel(const std::vector<int16_t> &interleaved, int channels, int channel);
std::vector<double> ToDouble(const std::vector<int16_t> &samples);

struct Tone {
  double amplitude;
  double phase;  // radians, of the window's first sample
};
// The one-bin DFT at frequency over count samples from start, the window cut
// to a whole number of periods (at least one).
Tone DetectTone(const std::vector<double> &samples, int rate, double frequency, size_t start,
                size_t count);
// The frequency near nominal, from the phase drift between two windows of
// whole periods at the start and the end of samples[start, start + count).
double MeasureFrequency(const std::vector<double> &samples, int rate, double nominal, size_t start,
                        size_t count);
double Rms(const std::vector<double> &samples, size_t start, size_t count);
// Whether every sample in [start, start + count) is exactly 0.
bool Silent(const std::vector<double> &samples, size_t start, size_t count);
// Index of the first / one past the last non-zero sample; -1 / 0 for none.
long Onset(const std::vector<double> &samples);
long Offset(const std::vector<double> &samples);

}  // namespace xorm_test
