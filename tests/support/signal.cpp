#include "support/signal.h"

#include <algorithm>
#include <cmath>

namespace xorm_test {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// The window's length cut to whole periods of frequency.
size_t WholePeriods(int rate, double frequency, size_t count) {
  // At rate 22050 and 1000 Hz a period is 22.05 samples, so a count of 450 holds 20 periods and
  // gives 441. Whole periods let the unwanted terms of the correlation cancel.
  double period = rate / frequency;
  double periods = std::floor(count / period);
  if (periods < 1) periods = 1;
  return std::min(count, (size_t)std::llround(periods * period));
}

}  // namespace

std::vector<int16_t> Sine(int frames, double frequency, int rate, double amplitude, double phase) {
  std::vector<int16_t> out((size_t)frames);
  for (int i = 0; i < frames; i++)
    out[(size_t)i] =
        (int16_t)std::lround(amplitude * std::sin(kTwoPi * frequency * i / rate + phase));
  return out;
}

std::vector<int16_t> Constant(int frames, int16_t value) {
  return std::vector<int16_t>((size_t)frames, value);
}

std::vector<int16_t> Ramp(int frames, int start, int step) {
  std::vector<int16_t> out((size_t)frames);
  for (int i = 0; i < frames; i++) out[(size_t)i] = (int16_t)(start + i * step);
  return out;
}

std::vector<int16_t> Interleave(const std::vector<int16_t> &left,
                                const std::vector<int16_t> &right) {
  size_t frames = std::max(left.size(), right.size());
  std::vector<int16_t> out(frames * 2);
  for (size_t i = 0; i < frames; i++) {
    out[2 * i] = i < left.size() ? left[i] : 0;
    out[2 * i + 1] = i < right.size() ? right[i] : 0;
  }
  return out;
}

std::vector<double> Channel(const std::vector<int16_t> &interleaved, int channels, int channel) {
  std::vector<double> out;
  // Starts at the channel's own index and steps a frame at a time: channel 1 of 2 reads samples 1,
  // 3, 5.
  for (size_t i = (size_t)channel; i < interleaved.size(); i += (size_t)channels)
    out.push_back(interleaved[i]);
  return out;
}

std::vector<double> ToDouble(const std::vector<int16_t> &samples) {
  return std::vector<double>(samples.begin(), samples.end());
}

Tone DetectTone(const std::vector<double> &samples, int rate, double frequency, size_t start,
                size_t count) {
  // A start past the end leaves a count of 0, which ends in the {0, 0} result below instead of a
  // division by zero.
  count = std::min(count, samples.size() - std::min(start, samples.size()));
  size_t n = WholePeriods(rate, frequency, count);
  double re = 0, im = 0;
  for (size_t i = 0; i < n; i++) {
    // The angle counts from the window's start, not from sample 0, so the phase belongs to
    // samples[start].
    double angle = kTwoPi * frequency * (double)i / rate;
    re += samples[start + i] * std::cos(angle);
    im += samples[start + i] * std::sin(angle);
  }
  if (n == 0) return {0, 0};
  // x = A sin(w t + p) gives re = A N sin(p) / 2 and im = A N cos(p) / 2.
  return {2 * std::hypot(re, im) / (double)n, std::atan2(re, im)};
}

double MeasureFrequency(const std::vector<double> &samples, int rate, double nominal, size_t start,
                        size_t count) {
  // First from two close windows, so the phase turn between them cannot
  // wrap, then refined over the whole span.
  double estimate = nominal;
  // The first baseline is 20 ms, which resolves errors up to 25 Hz either side of nominal. The
  // second, three quarters of the span, is more precise but wraps sooner, so it relies on the
  // first estimate.
  for (size_t baseline : {(size_t)(rate / 50), count - count / 4}) {
    size_t window = WholePeriods(rate, nominal, std::min(count / 4, (size_t)rate / 100));
    // Keeps the second window inside a span too short for the 20 ms baseline.
    if (baseline + window > count) baseline = count - window;
    Tone a = DetectTone(samples, rate, nominal, start, window);
    Tone b = DetectTone(samples, rate, nominal, start + baseline, window);
    double nominalTurn = kTwoPi * nominal * (double)baseline / rate;
    double turn = kTwoPi * (estimate - nominal) * (double)baseline / rate;
    // The turn predicted from the estimate is removed before wrapping to half a turn either way,
    // then added back. For 1010 Hz against a nominal 1000, a 0.75 s baseline drifts 7.5 turns,
    // which wrapping alone would lose.
    double drift = std::remainder(b.phase - a.phase - nominalTurn - turn, kTwoPi) + turn;
    estimate = nominal + drift * rate / (kTwoPi * (double)baseline);
  }
  return estimate;
}

// Averages over the samples actually present, so a range running past the end is not diluted; an
// empty one gives 0.
double Rms(const std::vector<double> &samples, size_t start, size_t count) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = start; i < start + count && i < samples.size(); i++, n++)
    sum += samples[i] * samples[i];
  return n ? std::sqrt(sum / (double)n) : 0;
}

// Samples past the end are not compared, so an empty range counts as silent.
bool Silent(const std::vector<double> &samples, size_t start, size_t count) {
  for (size_t i = start; i < start + count && i < samples.size(); i++)
    if (samples[i] != 0) return false;
  return true;
}

long Onset(const std::vector<double> &samples) {
  for (size_t i = 0; i < samples.size(); i++)
    if (samples[i] != 0) return (long)i;
  return -1;
}

// Being one past the last non-zero sample, it gives a length when Onset is subtracted: for 0, 0,
// 5, 7, 0 that is 4 - 2 = 2.
long Offset(const std::vector<double> &samples) {
  for (size_t i = samples.size(); i > 0; i--)
    if (samples[i - 1] != 0) return (long)i;
  return 0;
}

}  // namespace xorm_test
