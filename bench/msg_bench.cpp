// Throughput of the fixed Huffman code through the message buffer.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "network/msg.h"

namespace {

// The values double as benchmark arguments, cast back from state.range(0).
enum Kind { kZeroHeavy, kTextLike, kRandom };

// The fixed seed gives the same bytes for a kind on every call, so the encoding and decoding
// benchmarks work on equal data.
std::vector<byte> Payload(Kind kind, int size) {
  std::mt19937 random(7);
  std::vector<byte> bytes(size);
  static const char kText[] =
      "cs 1 \"\\sv_hostname\\Xorm server\\g_gametype\\0\\mapname\\q3dm17\" ";
  for (int i = 0; i < size; i++) {
    switch (kind) {
      case kZeroHeavy:
        // Seven draws in eight give zero; the eighth gives a random byte, which may itself be
        // zero.
        bytes[i] = random() % 8 ? 0 : byte(random());
        break;
      case kTextLike:
        // The length less one leaves out the terminating null, so the text repeats with no zero
        // bytes between copies.
        bytes[i] = byte(kText[i % (sizeof(kText) - 1)]);
        break;
      case kRandom:
        bytes[i] = byte(random());
        break;
    }
  }
  return bytes;
}

// This must stay a multiple of 4: the word benchmarks step through it as 2,048 whole words.
constexpr int kPayloadBytes = 8192;

void Encode(benchmark::State &state) {
  std::vector<byte> input = Payload(Kind(state.range(0)), kPayloadBytes);
  // The area needs room beyond the payload, since no prefix code averages under 8 bits on
  // uniformly random bytes.
  std::vector<byte> area(MAX_MSGLEN * 2);
  msg_t msg;
  for (auto _ : state) {
    MSG_Attach(&msg, area.data(), int(area.size()));
    MSG_PutBytes(&msg, input.data(), int(input.size()));
    benchmark::DoNotOptimize(msg.bitPos);
  }
  state.SetBytesProcessed(state.iterations() * kPayloadBytes);
  // Eight means no gain; 4 would mean the payload was halved.
  state.counters["bits/byte"] = double(msg.bitPos) / kPayloadBytes;
}

void Decode(benchmark::State &state) {
  std::vector<byte> input = Payload(Kind(state.range(0)), kPayloadBytes);
  std::vector<byte> area(MAX_MSGLEN * 2);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  MSG_PutBytes(&msg, input.data(), int(input.size()));
  std::vector<byte> output(kPayloadBytes);
  for (auto _ : state) {
    MSG_Rewind(&msg);
    MSG_GetBytes(&msg, output.data(), kPayloadBytes);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(state.iterations() * kPayloadBytes);
}

// Whole 32-bit values: four codes per call.
void EncodeWords(benchmark::State &state) {
  std::vector<byte> input = Payload(Kind(state.range(0)), kPayloadBytes);
  std::vector<byte> area(MAX_MSGLEN * 2);
  msg_t msg;
  for (auto _ : state) {
    MSG_Attach(&msg, area.data(), int(area.size()));
    for (int i = 0; i < kPayloadBytes; i += 4) {
      // The first byte becomes the lowest: 1, 2, 3, 4 make 0x04030201.
      int word = input[i] | input[i + 1] << 8 | input[i + 2] << 16 | input[i + 3] << 24;
      MSG_PutInt32(&msg, word);
    }
    benchmark::DoNotOptimize(msg.bitPos);
  }
  state.SetBytesProcessed(state.iterations() * kPayloadBytes);
}

void DecodeWords(benchmark::State &state) {
  std::vector<byte> input = Payload(Kind(state.range(0)), kPayloadBytes);
  std::vector<byte> area(MAX_MSGLEN * 2);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  // The message is written as bytes but read back as words, which relies on a word being coded as
  // its four bytes in turn.
  MSG_PutBytes(&msg, input.data(), int(input.size()));
  for (auto _ : state) {
    MSG_Rewind(&msg);
    int sum = 0;
    for (int i = 0; i < kPayloadBytes; i += 4) sum += MSG_GetInt32(&msg);
    benchmark::DoNotOptimize(sum);
  }
  // Throughput counts decoded payload, not coded bits, so the kinds compare directly.
  state.SetBytesProcessed(state.iterations() * kPayloadBytes);
}

void Kinds(benchmark::internal::Benchmark *b) {
  b->ArgName("data")->Arg(kZeroHeavy)->Arg(kTextLike)->Arg(kRandom);
}

BENCHMARK(Encode)->Apply(Kinds);
BENCHMARK(Decode)->Apply(Kinds);
BENCHMARK(EncodeWords)->Apply(Kinds);
BENCHMARK(DecodeWords)->Apply(Kinds);

}  // namespace
