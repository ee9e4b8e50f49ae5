/*
 * Feeds PCM to libmp3lame in chunks of 4096 frames, writes out what it returns, flushes the
 * encoder, then seeks back to replace the first frame with the finished tag. One flag carries an
 * encode or write failure past the remaining steps, so the file and encoder are released in one
 * place and a partial file is deleted.
 */
#include "tools/music/mp3_writer.h"

#include <lame/lame.h>

#include <cstdio>
#include <vector>

bool writeMp3(const char* path, const float* interleaved, int frames, int channels, int sampleRate, int kbps) {
  if (!path || !interleaved || frames < 0 || (channels != 1 && channels != 2)) return false;
  lame_t gf = lame_init();
  if (!gf) return false;
  lame_set_num_channels(gf, channels);
  lame_set_in_samplerate(gf, sampleRate);
  lame_set_out_samplerate(gf, sampleRate);
  lame_set_mode(gf, channels == 2 ? JOINT_STEREO : MONO);
  lame_set_brate(gf, kbps);
  lame_set_quality(gf, 2);
  // The Info frame carries delay and padding; no ID3 tag so it is the first frame.
  lame_set_bWriteVbrTag(gf, 1);
  lame_set_write_id3tag_automatic(gf, 0);
  if (lame_init_params(gf) < 0) {
    lame_close(gf);
    return false;
  }
  FILE* f = fopen(path, "wb");
  if (!f) {
    lame_close(gf);
    return false;
  }
  bool ok = true;
  const int chunk = 4096;
  // LAME's worst case per call is 1.25 bytes per sample plus 7200, here 12320 bytes for 4096
  // frames.
  std::vector<unsigned char> out(chunk * 5 / 4 + 7200);
  std::vector<float> left(chunk), right(chunk);
  for (int done = 0; ok && done < frames; done += chunk) {
    int n = frames - done < chunk ? frames - done : chunk;
    int bytes;
    if (channels == 2) {
      bytes =
          lame_encode_buffer_interleaved_ieee_float(gf, interleaved + (size_t)done * 2, n, out.data(), (int)out.size());
    } else {
      for (int i = 0; i < n; ++i) left[i] = right[i] = interleaved[done + i];
      bytes = lame_encode_buffer_ieee_float(gf, left.data(), right.data(), n, out.data(), (int)out.size());
    }
    ok = bytes >= 0 && fwrite(out.data(), 1, (size_t)bytes, f) == (size_t)bytes;
  }
  if (ok) {
    int bytes = lame_encode_flush(gf, out.data(), (int)out.size());
    ok = bytes >= 0 && fwrite(out.data(), 1, (size_t)bytes, f) == (size_t)bytes;
  }
  if (ok) {
    // Overwrite the placeholder frame lame put at the start with the final tag.
    unsigned char tag[2880];
    size_t n = lame_get_lametag_frame(gf, tag, sizeof tag);
    // When the buffer is too small, the call returns the size it needs without filling it, hence
    // the upper bound on n.
    ok = n > 0 && n <= sizeof tag && fseek(f, 0, SEEK_SET) == 0 && fwrite(tag, 1, n, f) == n;
  }
  // Buffered bytes may reach the disk only now, so a failed close counts as a failed write.
  if (fclose(f) != 0) ok = false;
  lame_close(gf);
  if (!ok) remove(path);
  return ok;
}
