// The sound layer: samples are decoded whole at load time with libmpg123,
// mixed on SDL's audio thread (44.1 kHz stereo float, 1024-frame blocks) and
// analysed with kissfft on the caller's thread.
//
// Threads: the SDL callback and the caller share the channel table, the
// levels and the ring of the latest mixed samples, all under one mutex. The
// FFT runs on a copy of the ring, outside the lock. Sample data is immutable
// once loaded, so the callback reads it without the lock.
#include "platform/fsound/fsound.h"

#include <SDL.h>
#include <dlfcn.h>
#include <kiss_fftr.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/safe_file.h"
#include "platform/fsound/fsound_internal.h"

struct FSOUND_SAMPLE {
  std::vector<float> pcm;  // interleaved stereo at the layer's mix rate
  size_t frames = 0;
  bool loop = false;
};

struct FSOUND_DSPUNIT {
  int unused = 0;
};

namespace {

struct Channel {
  const FSOUND_SAMPLE* sample = nullptr;  // null: free
  size_t position = 0;                    // next frame to mix
  int volume = 255;
  int serial = 0;  // part of the handle, so a handle dies with its play
  float levelLeft = 0.0f, levelRight = 0.0f;
};

struct Layer {
  std::mutex lock;
  // Guarded by lock.
  Channel channels[kFsoundMaxChannels];
  int channelCount = 0;  // 0 until FSOUND_Init: nothing can play
  int nextSerial = 1;
  float ring[kFsoundFftSize] = {};  // mono mix, written at ringPos
  int ringPos = 0;
  bool fftActive = false;

  // Caller's thread only.
  std::vector<FSOUND_SAMPLE*> samples;  // every loaded sample, kept for the whole run
  bool initialised = false;
  SDL_AudioDeviceID device = 0;
  int mixRate = 44100;
  FSOUND_DSPUNIT fftUnit;
  float spectrum[kFsoundBands] = {};
};

// Never destroyed: SDL's thread may still mix while the process exits.
Layer& layer() {
  static Layer* instance = new Layer();
  return *instance;
}

// Handles are (serial << 5) | index with serial >= 1, so every handle is >= 32
// and no valid handle is -1.
constexpr int kIndexBits = 5;
static_assert((1 << kIndexBits) == kFsoundMaxChannels, "handle layout");

// Caller holds the lock.
Channel* channelOf(Layer& l, int handle) {
  if (handle < 0) return nullptr;
  int index = handle & (kFsoundMaxChannels - 1);
  int serial = handle >> kIndexBits;
  if (index >= l.channelCount) return nullptr;
  Channel& c = l.channels[index];
  if (!c.sample || c.serial != serial) return nullptr;
  return &c;
}

void mix(void*, Uint8* stream, int len) {
  Layer& l = layer();
  float* out = reinterpret_cast<float*>(stream);
  const int frames = len / (int)(2 * sizeof(float));
  std::fill(out, out + 2 * frames, 0.0f);
  std::lock_guard<std::mutex> guard(l.lock);
  for (int ci = 0; ci < l.channelCount; ++ci) {
    Channel& c = l.channels[ci];
    if (!c.sample) continue;
    const float gain = (float)c.volume / 255.0f;
    const float* pcm = c.sample->pcm.data();
    float peakL = 0.0f, peakR = 0.0f;
    for (int f = 0; f < frames; ++f) {
      if (c.position >= c.sample->frames) {
        if (!c.sample->loop) {
          c.sample = nullptr;
          break;
        }
        c.position = 0;
      }
      float left = pcm[2 * c.position] * gain;
      float right = pcm[2 * c.position + 1] * gain;
      out[2 * f] += left;
      out[2 * f + 1] += right;
      peakL = std::max(peakL, std::fabs(left));
      peakR = std::max(peakR, std::fabs(right));
      ++c.position;
    }
    c.levelLeft = std::min(peakL, 1.0f);
    c.levelRight = std::min(peakR, 1.0f);
  }
  for (int f = 0; f < frames; ++f) {
    float left = std::clamp(out[2 * f], -1.0f, 1.0f);
    float right = std::clamp(out[2 * f + 1], -1.0f, 1.0f);
    out[2 * f] = left;
    out[2 * f + 1] = right;
    l.ring[l.ringPos] = 0.5f * (left + right);
    l.ringPos = (l.ringPos + 1) % kFsoundFftSize;
  }
}

SDL_AudioDeviceID openDevice(int rate) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kFsoundBlockFrames;
  want.callback = mix;
  // No allowed changes: SDL converts to the device, the callback always sees this format.
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return device;
}

// With no sound card libasound prints its own diagnostics on stderr, eight
// "ALSA lib ..." lines, before SDL gives up on it; our one-line notice below
// says what the user needs. SDL loads libasound at run time, so we load the same
// copy, keep it loaded, and give it an error handler that prints nothing.
// Without libasound there is nothing to silence.
void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsaErrors() {
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!alsa) return;
  auto setHandler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (setHandler) setHandler(silentAlsaError);
}

}  // namespace

bool FSOUND_Init(int mixRate, int maxChannels, unsigned) {
  Layer& l = layer();
  if (l.initialised) return l.device != 0;
  l.initialised = true;
  if (mixRate >= 8000 && mixRate <= 192000) l.mixRate = mixRate;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    l.channelCount = std::clamp(maxChannels, 1, kFsoundMaxChannels);
  }
  // Without this SDL turns SIGINT/SIGTERM into events nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  silenceAlsaErrors();
  l.device = openDevice(l.mixRate);
  if (l.device == 0) {
    // No sound card: the dummy driver still calls back in real time, so the
    // music, its spectrum and its levels run silently.
    fprintf(stderr, "Sound: no audio device (%s), playing silently\n", SDL_GetError());
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    l.device = openDevice(l.mixRate);
    if (l.device == 0) fprintf(stderr, "Sound: no audio output at all (%s)\n", SDL_GetError());
  }
  if (l.device != 0) SDL_PauseAudioDevice(l.device, 0);
  return l.device != 0;
}

FSOUND_DSPUNIT* FSOUND_DSP_GetFFTUnit() { return &layer().fftUnit; }

bool FSOUND_DSP_SetActive(FSOUND_DSPUNIT* unit, bool active) {
  Layer& l = layer();
  if (unit != &l.fftUnit) return false;
  std::lock_guard<std::mutex> guard(l.lock);
  l.fftActive = active;
  return true;
}

// 64 MiB of MP3 is over an hour of music, decoded whole into about 1.5 GB.
constexpr uint64_t kMaxSoundFileBytes = uint64_t(64) << 20;

// Offset and length select part of a file in the original interface; the
// player always passes 0, 0 (the whole file), and they are not supported.
FSOUND_SAMPLE* FSOUND_Sample_Load(int, const char* path, unsigned mode, int, int) {
  if (!path) return nullptr;
  // Regular files only, opened without blocking (a FIFO would hold the
  // start-up, a device never ends), and of a size whose decoding fits in memory.
  safefile::OpenStatus status;
  std::string reason;
  uint64_t fileSize = 0;
  int fd = safefile::openRegular(path, kMaxSoundFileBytes, status, reason, fileSize);
  if (fd < 0) {
    if (status != safefile::OpenStatus::cannotOpen) fprintf(stderr, "Sound: %s not loaded: %s\n", path, reason.c_str());
    return nullptr;
  }
  int err = MPG123_OK;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (!mh) {
    close(fd);
    return nullptr;
  }
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
  mpg123_format_none(mh);
  FSOUND_SAMPLE* sample = nullptr;
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_format(mh, layer().mixRate, MPG123_STEREO, MPG123_ENC_FLOAT_32) == MPG123_OK &&
      mpg123_open_fd(mh, fd) == MPG123_OK && mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK) {
    std::vector<float> pcm;
    float buffer[8192];
    for (int stalled = 0; stalled < 100;) {
      size_t bytes = 0;
      int r = mpg123_read(mh, buffer, sizeof buffer, &bytes);
      pcm.insert(pcm.end(), buffer, buffer + bytes / sizeof(float));
      // A damaged or truncated stream keeps what decoded before the fault.
      if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
      stalled = bytes ? 0 : stalled + 1;
    }
    // Levels feed the simulation: nothing from a damaged file may be NaN or infinite.
    for (float& v : pcm)
      if (!std::isfinite(v)) v = 0.0f;
    if (pcm.size() >= 2) {
      sample = new FSOUND_SAMPLE();
      sample->frames = pcm.size() / 2;
      pcm.resize(sample->frames * 2);
      sample->pcm = std::move(pcm);
      sample->loop = (mode & FSOUND_LOOP_NORMAL) != 0;
      layer().samples.push_back(sample);
    }
  }
  mpg123_close(mh);
  mpg123_delete(mh);
  close(fd);
  return sample;
}

int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample) {
  if (!sample) return -1;
  Layer& l = layer();
  std::lock_guard<std::mutex> guard(l.lock);
  int index = -1;
  if (channel == FSOUND_FREE) {
    for (int i = 0; i < l.channelCount && index < 0; ++i)
      if (!l.channels[i].sample) index = i;
  } else if (channel >= 0 && channel < l.channelCount) {
    index = channel;  // a named channel: whatever plays there is replaced
  }
  if (index < 0) return -1;
  Channel& c = l.channels[index];
  c = Channel();
  c.sample = sample;
  c.serial = l.nextSerial;
  l.nextSerial = l.nextSerial >= (1 << (31 - kIndexBits)) - 1 ? 1 : l.nextSerial + 1;
  return (c.serial << kIndexBits) | index;
}

bool FSOUND_SetVolume(int channel, int volume) {
  Layer& l = layer();
  std::lock_guard<std::mutex> guard(l.lock);
  Channel* c = channelOf(l, channel);
  if (!c) return false;
  c->volume = std::clamp(volume, 0, 255);
  return true;
}

float* FSOUND_DSP_GetSpectrum() {
  Layer& l = layer();
  float mono[kFsoundFftSize];
  bool active;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    active = l.fftActive;
    // Oldest first: the ring's write position holds the oldest sample.
    int tail = kFsoundFftSize - l.ringPos;
    std::copy(l.ring + l.ringPos, l.ring + kFsoundFftSize, mono);
    std::copy(l.ring, l.ring + l.ringPos, mono + tail);
  }
  if (active)
    fsoundSpectrumOf(mono, l.spectrum);
  else
    std::fill(l.spectrum, l.spectrum + kFsoundBands, 0.0f);
  return l.spectrum;
}

bool FSOUND_GetCurrentLevels(int channel, float* left, float* right) {
  Layer& l = layer();
  std::lock_guard<std::mutex> guard(l.lock);
  const Channel* c = channelOf(l, channel);
  if (!c) return false;
  if (left) *left = c->levelLeft;
  if (right) *right = c->levelRight;
  return true;
}

float fsoundBandValue(float amplitude) {
  // 20 log10(a) / range + 1, so -range dBFS reads 0 and 0 dBFS reads 1.
  if (!(amplitude > kFsoundFloorAmplitude)) return 0.0f;  // also silence and NaN
  float value = 1.0f + 20.0f * std::log10(amplitude) / kFsoundRangeDb;
  return std::min(value, 1.0f);
}

void fsoundSpectrumOf(const float* mono, float* bands) {
  static kiss_fftr_cfg plan = kiss_fftr_alloc(kFsoundFftSize, 0, nullptr, nullptr);
  static const std::vector<float> window = [] {
    std::vector<float> w(kFsoundFftSize);
    const double pi = 3.14159265358979323846;
    for (int n = 0; n < kFsoundFftSize; ++n) w[n] = (float)(0.5 - 0.5 * std::cos(2.0 * pi * n / kFsoundFftSize));
    return w;
  }();
  float in[kFsoundFftSize];
  kiss_fft_cpx out[kFsoundFftSize / 2 + 1];
  for (int n = 0; n < kFsoundFftSize; ++n) in[n] = mono[n] * window[n];
  kiss_fftr(plan, in, out);
  // The Hann window halves a sine's peak: 4/N restores its amplitude; the DC
  // bin has no mirror image, so it takes 2/N. That amplitude is shown in
  // decibels: music spreads its energy over hundreds of bands, each tens of
  // decibels below full scale, and a linear bar would be a few pixels tall.
  for (int k = 0; k < kFsoundBands; ++k) {
    float scale = (k == 0 ? 2.0f : 4.0f) / kFsoundFftSize;
    float m = std::sqrt(out[k].r * out[k].r + out[k].i * out[k].i) * scale;
    bands[k] = fsoundBandValue(m);
  }
}

int fsoundSampleFrames(const FSOUND_SAMPLE* sample) { return sample ? (int)sample->frames : 0; }

const float* fsoundSamplePcm(const FSOUND_SAMPLE* sample) { return sample ? sample->pcm.data() : nullptr; }

void fsoundStopAll() {
  Layer& l = layer();
  std::lock_guard<std::mutex> guard(l.lock);
  for (Channel& c : l.channels) c = Channel();
  std::fill(l.ring, l.ring + kFsoundFftSize, 0.0f);
}

const char* fsoundDriverName() {
  const char* name = layer().device ? SDL_GetCurrentAudioDriver() : nullptr;
  return name ? name : "";
}

void fsoundReleaseSamples() {
  Layer& l = layer();
  fsoundStopAll();  // nothing may mix a freed sample
  for (FSOUND_SAMPLE* sample : l.samples) delete sample;
  l.samples.clear();
}
