// Bit-stream writing shared by the message buffer and the delta encoders
// (private to the network).
#pragma once

#include "network/huffman.h"
#include "network/msg.h"

// The bits that a bit-stream write of value in `bits` (1..32) bits stores:
// the bits mod 8 low bits raw, then the code of each whole byte, lowest
// first. Returns the bit count (at most 51); *gathered receives the bits.
inline int MSG_GatherBits(uint32_t value, int bits, uint64_t *gathered) {
  if (bits < 32) value &= (1u << bits) - 1;
  int raw = bits & 7;
  uint64_t out = value & ((1u << raw) - 1);
  int total = raw;
  for (int shift = raw; shift < bits; shift += 8) {
    uint16_t entry = huffEncodeTable[(value >> shift) & 255];
    out |= uint64_t(entry >> 4) << total;
    total += entry & 15;
  }
  *gathered = out;
  return total;
}

// Appends values exactly as a series of MSG_WriteBits calls would (each one
// whole or, past the end, not at all and the message overflowed), but
// stores up to 56 bits at a time. The message's cursor and size are brought
// up to date by Flush, which the destructor calls.
class MsgBitWriter {
 public:
  explicit MsgBitWriter(msg_t *msg) : msg_(msg), start_(msg->bitPos) {}
  ~MsgBitWriter() { Flush(); }
  MsgBitWriter(const MsgBitWriter &) = delete;
  MsgBitWriter &operator=(const MsgBitWriter &) = delete;

  // bits 1..32, or -1..-31 (a negative count writes the same bits).
  void Put(int value, int bits) {
    if (msg_->outOfBand || bits == 0 || bits < -31 || bits > 32) {
      Flush();
      MSG_WriteBits(msg_, value, bits);  // its own checks and errors
      start_ = msg_->bitPos;
      return;
    }
    if (msg_->overflowed) return;
    if (bits < 0) bits = -bits;
    uint64_t gathered;
    int total = MSG_GatherBits(uint32_t(value), bits, &gathered);
    if (int64_t(start_) + count_ + total > msg_->maxBits) {
      Flush();
      msg_->overflowed = 1;
      return;
    }
    if (count_ + total > 56) Flush();
    pending_ |= gathered << count_;
    count_ += total;
  }

  void Flush() {
    if (!count_) return;
    Huff_StoreBits(msg_->data, start_, pending_, count_);
    start_ += count_;
    msg_->bitPos = start_;
    msg_->size = start_ / 8 + 1;
    pending_ = 0;
    count_ = 0;
  }

 private:
  msg_t *msg_;
  int start_;  // stream position of the first pending bit
  uint64_t pending_ = 0;
  int count_ = 0;
};
