// Seeded mutations of a good cinematic: whatever the damage, decoding ends,
// keeps its state sane and writes only inside the frame buffers (the
// sanitizers watch the rest).
#include <random>

#include "client/cin_fixture.h"
#include "support/byte_mutation.h"

using namespace cin_test;

namespace {

class CinMutationTest : public CinPictureTest {
 protected:
  // Two sizes of frame, every code, motion, sound of both kinds, a
  // container and the chunks without data.
  static std::string GoodFile() {
    RoqWriter w;
    w.Stereo({1, 2, 3, 4}, 0x1234);
    w.Info(48, 32);
    LabelledCodebook(w);
    for (int f = 0; f < 6; f++) {
      VqStream s;
      for (int cell = 0; cell < 24; cell++) {
        switch ((cell + f) % 4) {
          case 0:
            s.Code(0);
            break;
          case 1:
            s.Code(1).Byte(0x88 + f);
            break;
          case 2:
            s.Code(2).Byte(cell % 16);
            break;
          default:
            s.Code(3)
                .Code(1)
                .Byte(0x77)
                .Code(2)
                .Byte(3)
                .Code(3)
                .Byte(1)
                .Byte(2)
                .Byte(3)
                .Byte(4)
                .Code(0);
        }
      }
      w.Video(s, f - 3, 3 - f);
      w.Mono({10, 20, 200}, 500);
      if (f == 2) {
        RoqWriter inner = RoqWriter::Inner();
        inner.Chunk(0x1013, "").Mono({1, 2}, 7).Video(VqStream().Repeat(24, 2, {5}));
        w.Container(inner, 3);
      }
    }
    w.Chunk(0x1012, "skip me");
    return w.Bytes();
  }

  // 24-bit chunk sizes and identifiers set to telling values among the
  // other damage.
  static std::string Mutate(const std::string &good, std::mt19937 &rng) {
    return xorm_test::MutateBytes(good, rng,
                                  {0, 1, 0xffffff, 0x10000, 0x10001, 0x1084, 0x1030, 0xffff}, 3);
  }
};

}  // namespace

TEST_F(CinMutationTest, DamagedFilesDecodeSafely) {
  const std::string good = GoodFile();
  ASSERT_TRUE(Open(good));
  DecodeUntil(100);
  ASSERT_EQ(slot.status, CIN_AT_END);
  ASSERT_EQ(slot.frameCount, 7);  // six frames and the one inside the container

  std::mt19937 rng(20261227);
  std::vector<uint8_t> reduced(256 * 256 * 4);
  for (int round = 0; round < 400; round++) {
    SCOPED_TRACE(round);
    int flags = (int)(rng() % 16) & (CIN_LOOP | CIN_HOLD | CIN_SILENT);
    if (!Open(Mutate(good, rng), flags)) continue;
    for (int step = 0, restarts = 0; step < 2000 && restarts < 2; step++) {
      if (slot.status == CIN_LOOPED) {
        restarts++;
        slot.status = CIN_PLAYING;
      }
      if (slot.status != CIN_PLAYING) break;
      CIN_ReadChunk(&slot, now);
      ASSERT_GE(slot.frameCount, -1);
      ASSERT_LE(slot.bytesPlayed, slot.fileLength + ROQ_MAX_CHUNK + 16);
    }
    EXPECT_TRUE(slot.status == CIN_IDLE || slot.status == CIN_AT_END || slot.status == CIN_LOOPED ||
                slot.status == CIN_PLAYING);
    if (!slot.image) continue;
    ASSERT_GE(slot.image, cinArea.frames);
    ASSERT_LE(slot.image + slot.frameBytes, cinArea.frames + sizeof(cinArea.frames));
    ASSERT_LE(slot.frameBytes, CIN_MAX_FRAME_BYTES);
    CIN_ResampleFrame(&slot, reduced.data());
  }
}
