// Bit-stream writing shared by the message buffer and the delta encoders
// (private to the network).
#pragma once

#include <cstring>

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

  // count 0-bits, each written as its own value would be.
  void PutZeros(int count) {
    for (int i = 0; i < count; i++) Put(0, 1);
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

// The same bits as MsgBitWriter, for a caller that has made sure the
// message has room for everything it will put (MSG_HasRoomFor): no check per
// value, and the stream is stored four whole bytes at a time. The first
// byte keeps the bits already in it, as a store at an unaligned position
// does; bytes past the last bit written are not touched.
class MsgFastBitWriter {
 public:
  explicit MsgFastBitWriter(msg_t *msg)
      : msg_(msg), out_(msg->data + (msg->bitPos >> 3)), count_(msg->bitPos & 7) {
    pending_ = count_ ? *out_ : 0;
  }
  ~MsgFastBitWriter() { Flush(); }
  MsgFastBitWriter(const MsgFastBitWriter &) = delete;
  MsgFastBitWriter &operator=(const MsgFastBitWriter &) = delete;

  // bits 1..32, or -1..-31 (a negative count writes the same bits).
  void Put(int value, int bits) {
    if (bits < 0) bits = -bits;
    uint32_t v = bits < 32 ? uint32_t(value) & ((1u << bits) - 1) : uint32_t(value);
    int raw = bits & 7;
    pending_ |= uint64_t(v & ((1u << raw) - 1)) << count_;
    count_ += raw;
    Spill();
    for (int shift = raw; shift < bits; shift += 8) {
      PutCode((v >> shift) & 255);
      Spill();
    }
  }

  void PutZeros(int count) {
    count_ += count;  // the pending bits above the last one are all 0
    while (count_ >= 32) Spill();
  }

  // count (1..32) bits as they are, already coded.
  void PutCoded(uint32_t bits, int count) {
    if (count < 32) bits &= (1u << count) - 1;
    pending_ |= uint64_t(bits) << count_;
    count_ += count;
    Spill();
  }

  // One byte as its code alone.
  void PutByte(int value) {
    PutCode(value & 255);
    Spill();
  }

  // Stores what is pending and brings the message's cursor and size up to
  // date when anything was written.
  void Flush() {
    int bytes = (count_ + 7) >> 3;
    for (int i = 0; i < bytes; i++) out_[i] = byte(pending_ >> (8 * i));
    int bitPos = int(out_ - msg_->data) * 8 + count_;
    if (bitPos != msg_->bitPos) {
      msg_->bitPos = bitPos;
      msg_->size = bitPos / 8 + 1;
    }
  }

 private:
  void PutCode(int symbol) {
    uint16_t entry = huffEncodeTable[symbol];
    pending_ |= uint64_t(entry >> 4) << count_;
    count_ += entry & 15;
  }
  // Keeps fewer than 32 bits pending; at most 31 + 11 come before it.
  void Spill() {
    if (count_ < 32) return;
    uint32_t word = uint32_t(pending_);
    memcpy(out_, &word, 4);
    out_ += 4;
    pending_ >>= 32;
    count_ -= 32;
  }

  msg_t *msg_;
  byte *out_;  // the byte that holds the first pending bit
  int count_;  // pending bits, from bit 0 of *out_
  uint64_t pending_;
};

// Whether a bit-stream message can take bits more bits without running past
// its end: the fast writer may then be used.
inline bool MSG_HasRoomFor(const msg_t *msg, int64_t bits) {
  return !msg->outOfBand && !msg->overflowed && msg->bitPos + bits <= msg->maxBits;
}
