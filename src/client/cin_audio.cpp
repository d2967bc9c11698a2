// Sound chunks: DPCM into 16-bit samples for the raw-sample stream.
#include "client/cin_local.h"
#include "core/core.h"
#include "sound/sound.h"

namespace {

constexpr int ROQ_SOUND_RATE = 22050;

// The sum is cut back to 16 bits, so overshoot wraps instead of clamping: 32767 + 1 becomes
// -32768.
int16_t Step(int16_t sample, uint8_t code) { return (int16_t)(sample + cinArea.dpcm[code]); }

}  // namespace

void CIN_DecodeMonoAudio(const uint8_t *data, int length, int start, int16_t *out) {
  int16_t sample = (int16_t)start;
  for (int i = 0; i < length; i++) out[i] = sample = Step(sample, data[i]);
}

void CIN_DecodeStereoAudio(const uint8_t *data, int length, int argument, int16_t *out) {
  // Each channel starts from one byte of the argument, used as its high byte: 0x1234 starts left
  // at 0x1200 and right at 0x3400.
  int16_t left = (int16_t)(argument & 0xff00);
  int16_t right = (int16_t)((argument << 8) & 0xffff);
  // An odd last byte is dropped, which matches the length / 2 frames that CIN_PlayAudio submits.
  for (int i = 0; i + 1 < length; i += 2) {
    out[i] = left = Step(left, data[i]);
    out[i + 1] = right = Step(right, data[i + 1]);
  }
}

void CIN_PlayAudio(cinematicSlot_t *slot, int id, const uint8_t *data, int length, int argument) {
  // Skipping a chunk upsets no later one, since each brings its own starting samples in argument.
  if (slot->silent) return;
  float volume = Cvar_FloatValue("s_volume");
  if (id == ROQ_MONO) {
    CIN_DecodeMonoAudio(data, length, argument, cinArea.audio);
    S_Main_RawSamples(length, ROQ_SOUND_RATE, 2, 1, (const uint8_t *)cinArea.audio, volume);
    return;
  }
  if (slot->frameCount == -1) {
    // Sound ahead of the first frame starts the stream afresh.
    S_Main_Update(333);
    S_Main_RestartRawSamples();
  }
  CIN_DecodeStereoAudio(data, length, argument, cinArea.audio);
  S_Main_RawSamples(length / 2, ROQ_SOUND_RATE, 2, 2, (const uint8_t *)cinArea.audio, volume);
}
