// Entity deltas per entity, and whole snapshots of moving entities.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "network/msg.h"

namespace {

// The values double as benchmark arguments and are cast back from state.range(0).
enum Change { kUnchanged, kPositionOnly, kAllFields };

// Fields not set here stay zero. The number shifts the x position, so number 17 gives 529 and
// entities differ from one another.
entityState_t Base(int number) {
  entityState_t e{};
  e.number = number;
  e.eType = 1;
  e.pos.trType = 2;
  e.pos.trTime = 100000;
  e.pos.trBase[0] = 512.0f + number;
  e.pos.trBase[1] = -256.0f;
  e.pos.trBase[2] = 24.125f;
  e.modelindex = 3;
  return e;
}

// The generator is taken by reference, so successive calls draw different changes, while the
// callers' fixed seeds repeat them from run to run.
entityState_t Changed(const entityState_t &from, Change change, std::mt19937 &random) {
  entityState_t to = from;
  if (change == kPositionOnly) {
    // The x step is 1.5 to 8.5, never zero, so the result differs from its base in exactly three
    // fields.
    to.pos.trBase[0] += 1.5f + float(random() % 8);
    to.pos.trBase[1] -= 0.25f;
    to.pos.trDelta[0] = 320.0f;
  } else if (change == kAllFields) {
    for (const deltaField_t &f : entityStateFields) {
      uint32_t word = random();
      // A width of 0 marks a float field. It gets a value between about -1428.6 and 1428.4 instead
      // of random bits, which could form a NaN or an infinity.
      if (f.bits == 0) {
        float value = float(int(random() % 20000) - 10000) / 7.0f;
        memcpy(&word, &value, 4);
      }
      // Four bytes are copied whatever the field's width in bits, so every field in the table has
      // to occupy four bytes in the struct.
      memcpy(reinterpret_cast<byte *>(&to) + f.offset, &word, 4);
    }
  }
  return to;
}

void EntityEncode(benchmark::State &state) {
  std::mt19937 random(3);
  entityState_t from = Base(17), to = Changed(from, Change(state.range(0)), random);
  std::vector<byte> area(MAX_MSGLEN);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  for (auto _ : state) {
    // Emptying the message on each pass makes bitPos the cost of one entity.
    MSG_Empty(&msg);
    MSG_WriteDeltaEntity(&msg, &from, &to, 1);
    benchmark::DoNotOptimize(msg.bitPos);
  }
  state.counters["bits"] = msg.bitPos;
}

void EntityDecode(benchmark::State &state) {
  std::mt19937 random(3);
  entityState_t from = Base(17), to = Changed(from, Change(state.range(0)), random), back;
  std::vector<byte> area(MAX_MSGLEN);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  MSG_WriteDeltaEntity(&msg, &from, &to, 1);
  for (auto _ : state) {
    MSG_Rewind(&msg);
    // The number comes first in the message and has to be read before the delta, which takes it as
    // an argument.
    int number = MSG_GetBits(&msg, GENTITYNUM_BITS);
    MSG_ReadEntityDelta(&msg, &from, &back, number);
    benchmark::DoNotOptimize(back);
  }
}

void Changes(benchmark::internal::Benchmark *b) {
  b->ArgName("change")->Arg(kUnchanged)->Arg(kPositionOnly)->Arg(kAllFields);
}

// One snapshot message of n moving entities, as a delta against the last
// acknowledged one.
struct Snapshot {
  // from[i] and to[i] belong together. The modulo keeps entity numbers below MAX_GENTITIES for
  // larger counts.
  explicit Snapshot(int count) {
    std::mt19937 random(11);
    for (int i = 0; i < count; i++) {
      from.push_back(Base(i % MAX_GENTITIES));
      to.push_back(Changed(from.back(), kPositionOnly, random));
    }
  }
  void Encode(msg_t *msg) const {
    for (size_t i = 0; i < to.size(); i++) MSG_WriteDeltaEntity(msg, &from[i], &to[i], 0);
    // ENTITYNUM_NONE in place of an entity number ends the list; SnapshotDecode stops on it.
    MSG_WriteBits(msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
  }
  std::vector<entityState_t> from, to;
};

void SnapshotEncode(benchmark::State &state) {
  Snapshot snapshot(int(state.range(0)));
  std::vector<byte> area(1 << 20);
  msg_t msg;
  for (auto _ : state) {
    MSG_Attach(&msg, area.data(), int(area.size()));
    snapshot.Encode(&msg);
    benchmark::DoNotOptimize(msg.bitPos);
  }
  state.counters["bytes"] = msg.size;
}

void SnapshotDecode(benchmark::State &state) {
  Snapshot snapshot(int(state.range(0)));
  std::vector<byte> area(1 << 20);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  snapshot.Encode(&msg);
  entityState_t back;
  for (auto _ : state) {
    MSG_Rewind(&msg);
    // Bases are paired by position, not by entity number: entry i is decoded against from[i]. This
    // works because Encode writes in index order; an entity left out of the message would shift
    // all later pairs.
    for (size_t i = 0;; i++) {
      int number = MSG_GetBits(&msg, GENTITYNUM_BITS);
      if (number == ENTITYNUM_NONE) break;
      MSG_ReadEntityDelta(&msg, &snapshot.from[i], &back, number);
    }
    benchmark::DoNotOptimize(back);
  }
}

// The server frame's work: 64 clients, each sent 256 moving entities.
void ServerFrame64x256(benchmark::State &state) {
  // All 64 clients share this snapshot, so one iteration encodes 64 x 256 = 16,384 entity deltas.
  Snapshot snapshot(256);
  std::vector<byte> area(MAX_MSGLEN);
  msg_t msg;
  for (auto _ : state) {
    for (int client = 0; client < 64; client++) {
      MSG_Attach(&msg, area.data(), int(area.size()));
      snapshot.Encode(&msg);
      benchmark::DoNotOptimize(msg.bitPos);
    }
  }
  // The clients' messages are identical, so the last one stands for all. Read the size together
  // with the overflow flag, as the buffer here is MAX_MSGLEN and not the megabyte used above.
  state.counters["bytes/client"] = msg.size;
  state.counters["overflowed"] = msg.overflowed;
}

BENCHMARK(EntityEncode)->Apply(Changes);
BENCHMARK(EntityDecode)->Apply(Changes);
BENCHMARK(SnapshotEncode)->ArgName("entities")->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(SnapshotDecode)->ArgName("entities")->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(ServerFrame64x256)->Unit(benchmark::kMicrosecond);

}  // namespace
