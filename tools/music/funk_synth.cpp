// funk_synth <out.mp3>: renders the editor's music, a four-bar funk loop in E
// dorian at 105 BPM (drums, slap-style synth bass, brassy chord stabs with a
// ping-pong echo), and writes it as a gapless MP3.
//
// The loop is rendered on a circle: every note, tail and echo that runs past
// the end of the loop is added back at its start, so the last sample leads
// into the first exactly as in the middle of the loop. Everything is
// deterministic (own noise generator, no clocks).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/music/mp3_writer.h"

namespace {

constexpr int kRate = 44100;
constexpr int kStep = 6300;  // one 16th note at 105 BPM, in samples
constexpr int kStepsPerBar = 16;
constexpr int kBars = 4;
constexpr int kLoop = kStep * kStepsPerBar * kBars;  // 403200 samples, 9.14 s
constexpr double kPi = 3.14159265358979323846;
constexpr int kSwing = 450;  // off-beat 16ths land a little late

struct Stereo {
  std::vector<float> l, r;
  explicit Stereo(size_t n = 0) : l(n, 0.0f), r(n, 0.0f) {}
};

// Adds a rendered voice at `start`, wrapping past the loop end.
void addWrapped(Stereo& mix, const std::vector<float>& voice, long start, float gainL, float gainR) {
  for (size_t i = 0; i < voice.size(); ++i) {
    size_t at = (size_t)((start + (long)i) % kLoop + kLoop) % kLoop;
    mix.l[at] += voice[i] * gainL;
    mix.r[at] += voice[i] * gainR;
  }
}

// Constant-power pan, p in [-1, 1].
void panGains(float p, float& gl, float& gr) {
  double a = (p + 1.0) * kPi / 4.0;
  gl = (float)std::cos(a);
  gr = (float)std::sin(a);
}

long stepTime(int bar, int step) { return (long)(bar * kStepsPerBar + step) * kStep + ((step & 1) ? kSwing : 0); }

double midiHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

struct Noise {
  uint32_t s;
  explicit Noise(uint32_t seed) : s(seed) {}
  float next() {  // xorshift32, uniform in [-1, 1)
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return (float)((double)s / 2147483648.0 - 1.0);
  }
};

// Topology-preserving state-variable filter: stable under fast cutoff sweeps.
struct Svf {
  double ic1 = 0, ic2 = 0;
  double low = 0, band = 0, high = 0;
  void run(double x, double cutoff, double q) {
    cutoff = std::clamp(cutoff, 20.0, 0.45 * kRate);
    double g = std::tan(kPi * cutoff / kRate), k = 1.0 / q;
    double a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1, a3 = g * a2;
    double v3 = x - ic2;
    double v1 = a1 * ic1 + a2 * v3;
    double v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2 * v1 - ic1;
    ic2 = 2 * v2 - ic2;
    low = v2;
    band = v1;
    high = x - k * v1 - v2;
  }
};

// Band-limited sawtooth (polyBLEP), phase in [0, 1).
struct Saw {
  double phase = 0;
  double next(double hz) {
    double dt = hz / kRate;
    double v = 2.0 * phase - 1.0;
    if (phase < dt) {
      double t = phase / dt;
      v -= t + t - t * t - 1.0;
    } else if (phase > 1.0 - dt) {
      double t = (phase - 1.0) / dt;
      v -= t * t + t + t + 1.0;
    }
    phase += dt;
    if (phase >= 1.0) phase -= 1.0;
    return v;
  }
};

double softClip(double x) { return std::tanh(x); }

// ---- drums ----

std::vector<float> kick(float vel) {
  std::vector<float> v((size_t)(0.45 * kRate));
  double phase = 0;
  Noise n(7);
  Svf click;
  for (size_t i = 0; i < v.size(); ++i) {
    double t = (double)i / kRate;
    double hz = 48.0 + 120.0 * std::exp(-t / 0.025);
    phase += hz / kRate;
    double body = std::sin(2 * kPi * phase) * std::exp(-t / 0.28);
    click.run(n.next(), 3500, 0.7);
    double c = click.band * std::exp(-t / 0.004) * 0.6;
    v[i] = (float)(vel * softClip(1.6 * (body + c)));
  }
  return v;
}

std::vector<float> snare(float vel, uint32_t seed) {
  std::vector<float> v((size_t)(0.3 * kRate));
  Noise n(seed);
  Svf hp, bp;
  double phase = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    double t = (double)i / kRate;
    phase += (185.0 + 40.0 * std::exp(-t / 0.01)) / kRate;
    double body = std::sin(2 * kPi * phase) * std::exp(-t / 0.06) * 0.7;
    double x = n.next();
    hp.run(x, 1800, 0.7);
    bp.run(hp.high, 5200, 0.9);
    double rattle = (0.4 * hp.high + 0.4 * bp.band) * std::exp(-t / 0.11);
    v[i] = (float)(vel * softClip(1.2 * (body + rattle)));
  }
  return v;
}

std::vector<float> hat(float vel, double decay, size_t length, uint32_t seed) {
  std::vector<float> v(length);
  Noise n(seed);
  Svf hp, bp;
  // A few square partials at clashing ratios give the metallic ring of a cymbal.
  static const double partials[6] = {2.0 * 205.3, 2.0 * 304.4, 2.0 * 369.6, 2.0 * 522.7, 2.0 * 540.0, 2.0 * 800.0};
  for (size_t i = 0; i < v.size(); ++i) {
    double t = (double)i / kRate;
    double metal = 0;
    for (double p : partials) metal += std::fmod(t * p, 1.0) < 0.5 ? 1.0 : -1.0;
    double x = 0.5 * n.next() + 0.12 * metal;
    hp.run(x, 7500, 0.8);
    bp.run(hp.high, 10000, 0.6);
    double env = std::exp(-t / decay) * std::min(1.0, t / 0.0005);
    // A short fade at the end so a choked open hat does not click.
    double fade = std::min(1.0, (double)(v.size() - i) / 200.0);
    v[i] = (float)(vel * (0.7 * hp.high + 0.5 * bp.band) * env * fade);
  }
  return v;
}

// ---- bass ----

struct BassNote {
  int step;       // 0..63 over the loop
  int note;       // MIDI
  double length;  // in steps
  float vel;
  bool pop;  // octave "pop": brighter, snappier
};

std::vector<float> bassVoice(const BassNote& b) {
  const double hz = midiHz(b.note);
  const size_t held = (size_t)(b.length * kStep * 0.92);
  const size_t release = (size_t)(0.03 * kRate);
  std::vector<float> v(held + release);
  Saw saw, sub;
  Svf filter;
  double subPhase = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    double t = (double)i / kRate;
    double amp = std::min(1.0, t / 0.002) * (0.55 + 0.45 * std::exp(-t / (b.pop ? 0.08 : 0.18)));
    if (i >= held) amp *= 1.0 - (double)(i - held) / release;
    double env = std::exp(-t / (b.pop ? 0.05 : 0.09));
    double cutoff = hz * (b.pop ? 2.5 : 1.6) + (b.pop ? 4200.0 : 1700.0) * env * b.vel;
    subPhase += hz / kRate;
    double x = 0.7 * saw.next(hz) + 0.45 * sub.next(hz * 1.003) + 0.5 * std::sin(2 * kPi * subPhase);
    filter.run(x, cutoff, b.pop ? 2.2 : 1.4);
    v[i] = (float)(b.vel * amp * softClip(1.4 * filter.low));
  }
  return v;
}

// A dead (muted) note: a short percussive thump with little pitch.
std::vector<float> bassGhost(float vel, uint32_t seed) {
  std::vector<float> v((size_t)(0.05 * kRate));
  Noise n(seed);
  Svf f;
  double phase = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    double t = (double)i / kRate;
    phase += 82.0 / kRate;
    f.run(n.next(), 900, 0.8);
    double x = 0.6 * std::sin(2 * kPi * phase) + 0.8 * f.low;
    v[i] = (float)(vel * x * std::exp(-t / 0.012));
  }
  return v;
}

// ---- chord stabs ----

std::vector<float> stabVoice(const std::vector<int>& notes, double lengthSteps, float vel, float detune,
                             double brightness) {
  const size_t held = (size_t)(lengthSteps * kStep * 0.7);
  const size_t release = (size_t)(0.06 * kRate);
  std::vector<float> v(held + release);
  std::vector<Saw> saws(notes.size() * 2);
  for (size_t k = 0; k < saws.size(); ++k) saws[k].phase = 0.137 * (double)k - std::floor(0.137 * (double)k);
  Svf filter;
  for (size_t i = 0; i < v.size(); ++i) {
    double t = (double)i / kRate;
    double x = 0;
    for (size_t k = 0; k < notes.size(); ++k) {
      double hz = midiHz(notes[k]);
      x += saws[2 * k].next(hz * (1.0 + detune)) + saws[2 * k + 1].next(hz * (1.0 - detune));
    }
    x /= (double)saws.size();
    double env = std::exp(-t / 0.07);
    filter.run(x, 700.0 + brightness * env, 1.1);
    double amp = std::min(1.0, t / 0.004) * (0.6 + 0.4 * std::exp(-t / 0.1));
    if (i >= held) amp *= std::exp(-(double)(i - held) / (0.015 * kRate));
    v[i] = (float)(vel * amp * filter.low);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: funk_synth <out.mp3>\n");
    return 2;
  }
  Stereo drums(kLoop), bass(kLoop), stabs(kLoop);
  Noise human(12345);
  auto jitter = [&](float amount) { return 1.0f + amount * human.next(); };

  // Drums: kick and backbeat, ghost snares, 16th hats with an open hat on the "and" of 4.
  for (int bar = 0; bar < kBars; ++bar) {
    std::vector<int> kicks = {0, 6, 10};
    if (bar == 1) kicks = {0, 3, 6, 10};
    if (bar == 3) kicks = {0, 6, 10, 13};
    for (int s : kicks) addWrapped(drums, kick(s == 0 ? 1.0f : 0.85f * jitter(0.05f)), stepTime(bar, s), 0.7f, 0.7f);
    for (int s : {4, 12})
      addWrapped(drums, snare(0.8f * jitter(0.04f), 100 + bar * 16 + s), stepTime(bar, s), 0.62f, 0.7f);
    std::vector<int> ghosts = {7, 9, 15};
    if (bar == 3) ghosts = {7, 9, 14, 15};
    for (int s : ghosts)
      addWrapped(drums, snare(0.2f * jitter(0.2f), 300 + bar * 16 + s), stepTime(bar, s), 0.6f, 0.66f);
    for (int s = 0; s < kStepsPerBar; ++s) {
      if (s == 14) continue;
      float vel = (s % 4 == 0) ? 0.55f : (s % 2 == 0) ? 0.4f : 0.22f;
      long len = stepTime(bar, s + 1) - stepTime(bar, s);
      addWrapped(drums, hat(vel * jitter(0.1f), 0.035, (size_t)std::max(len, 1L), 500 + bar * 16 + s), stepTime(bar, s),
                 0.2f, 0.28f);
    }
    // The open hat rings until the next closed hat chokes it.
    long openLen = stepTime(bar, 16) - stepTime(bar, 14);
    addWrapped(drums, hat(0.4f, 0.18, (size_t)openLen, 900 + bar), stepTime(bar, 14), 0.17f, 0.28f);
  }

  // Bass: E1 = 28, A1 = 33, B1 = 35, D2 = 38, E2 = 40.
  const std::vector<BassNote> bassLine = {
      // Bar 1: Em9
      {0, 28, 2, 1.0f, false},
      {3, 40, 1, 0.8f, true},
      {6, 38, 1, 0.75f, true},
      {7, 40, 1, 0.8f, true},
      {10, 31, 1, 0.8f, false},
      {11, 33, 2, 0.85f, false},
      {14, 35, 1, 0.75f, false},
      {15, 38, 1, 0.7f, false},
      // Bar 2: Em9, walk up to A
      {16, 28, 2, 1.0f, false},
      {19, 40, 1, 0.8f, true},
      {22, 38, 1, 0.75f, true},
      {23, 40, 1, 0.8f, true},
      {26, 31, 1, 0.8f, false},
      {28, 31, 1, 0.75f, false},
      {29, 32, 1, 0.75f, false},
      {30, 33, 1, 0.8f, false},
      {31, 35, 1, 0.7f, false},
      // Bar 3: A13
      {32, 33, 2, 1.0f, false},
      {35, 45, 1, 0.8f, true},
      {38, 43, 1, 0.75f, true},
      {39, 45, 1, 0.8f, true},
      {42, 36, 1, 0.8f, false},
      {43, 37, 2, 0.85f, false},
      {46, 40, 1, 0.75f, false},
      {47, 43, 1, 0.7f, false},
      // Bar 4: Em9 then the B7#9 turnaround
      {48, 28, 2, 1.0f, false},
      {51, 40, 1, 0.8f, true},
      {54, 38, 1, 0.75f, true},
      {55, 40, 1, 0.8f, true},
      {56, 35, 2, 0.95f, false},
      {59, 47, 1, 0.8f, true},
      {61, 33, 1, 0.75f, false},
      {62, 34, 1, 0.75f, false},
      {63, 35, 1, 0.8f, false},
  };
  for (const BassNote& b : bassLine)
    addWrapped(bass, bassVoice(b), stepTime(b.step / 16, b.step % 16), 0.5f * jitter(0.03f), 0.5f);
  for (int s : {5, 13, 21, 25, 37, 45, 53})
    addWrapped(bass, bassGhost(0.35f, 700 + s), stepTime(s / 16, s % 16), 0.5f, 0.5f);

  // Chord stabs (rootless voicings): Em9 = G B D F#, A13 = G B C# F#, B7#9 = D# A D.
  const std::vector<int> em9 = {55, 59, 62, 66}, a13 = {55, 59, 61, 66}, b7s9 = {51, 57, 62};
  struct Stab {
    int step;
    const std::vector<int>* chord;
    double length;
    float vel;
  };
  const std::vector<Stab> stabLine = {
      {2, &em9, 1, 0.9f},  {6, &em9, 1, 0.7f},   {11, &em9, 2, 0.85f},  {18, &em9, 1, 0.9f},  {22, &em9, 1, 0.7f},
      {27, &em9, 1, 0.8f}, {30, &a13, 1, 0.75f}, {34, &a13, 1, 0.9f},   {38, &a13, 1, 0.7f},  {43, &a13, 2, 0.85f},
      {50, &em9, 1, 0.9f}, {54, &em9, 1, 0.7f},  {56, &b7s9, 3, 0.95f}, {62, &b7s9, 1, 0.8f},
  };
  for (size_t k = 0; k < stabLine.size(); ++k) {
    const Stab& s = stabLine[k];
    float gl, gr;
    panGains(k % 2 ? 0.25f : -0.25f, gl, gr);
    addWrapped(stabs, stabVoice(*s.chord, s.length, s.vel, 0.004f, 3200.0), stepTime(s.step / 16, s.step % 16),
               1.1f * gl, 1.1f * gr);
  }
  // Ping-pong echo of the stabs at a dotted eighth, summed on the circle.
  {
    Stereo echo(kLoop);
    const long delay = 3 * kStep;
    float gain = 0.32f;
    for (int tap = 1; tap <= 5; ++tap, gain *= 0.55f) {
      for (long i = 0; i < kLoop; ++i) {
        long from = ((i - tap * delay) % kLoop + kLoop) % kLoop;
        float mono = 0.5f * (stabs.l[from] + stabs.r[from]);
        (tap % 2 ? echo.r : echo.l)[i] += gain * mono;
      }
    }
    // Darken the echoes so they sit behind the dry stabs (filter run twice round the loop for a steady state).
    for (int side = 0; side < 2; ++side) {
      std::vector<float>& e = side ? echo.r : echo.l;
      Svf f;
      for (int pass = 0; pass < 2; ++pass)
        for (long i = 0; i < kLoop; ++i) {
          f.run(e[i], 2500, 0.7);
          if (pass == 1) e[i] = (float)f.low;
        }
      std::vector<float>& s = side ? stabs.r : stabs.l;
      for (long i = 0; i < kLoop; ++i) s[i] += e[i];
    }
  }

  // Master: sum, gentle saturation, normalise to -1.5 dBFS.
  std::vector<float> out((size_t)kLoop * 2);
  double peak = 0;
  for (long i = 0; i < kLoop; ++i) {
    double l = softClip(1.1 * (drums.l[i] + bass.l[i] + stabs.l[i]));
    double r = softClip(1.1 * (drums.r[i] + bass.r[i] + stabs.r[i]));
    out[2 * i] = (float)l;
    out[2 * i + 1] = (float)r;
    peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
  }
  const double target = 0.84;
  for (float& s : out) s = (float)(s * target / peak);

  // Several build trees may make the same file at once: write aside, then rename.
  std::string tmp = std::string(argv[1]) + ".tmp" + std::to_string((long)getpid());
  if (!writeMp3(tmp.c_str(), out.data(), kLoop, 2, kRate, 192) || rename(tmp.c_str(), argv[1]) != 0) {
    fprintf(stderr, "funk_synth: cannot write %s\n", argv[1]);
    remove(tmp.c_str());
    return 1;
  }
  return 0;
}
