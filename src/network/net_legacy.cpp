// The legacy payload encoding of protocol-68 peers, shared by both ends of
// the channel.
#include "network/net.h"

namespace {

// A key-text character as the walk counts it.
int KeyCharacter(unsigned char c) { return c == '%' || c >= 128 ? '.' : c; }

}  // namespace

void Netchan_LegacyWalk(byte *payload, int length, int start, int key, const char *keyText) {
  if (!payload || !keyText || start < 0) return;
  int index = 0;
  byte k = byte(key);
  for (int i = start; i < length; ++i) {
    if (!keyText[index]) index = 0;
    k ^= byte(KeyCharacter((unsigned char)keyText[index]) << (i & 1));
    if (keyText[index]) ++index;
    payload[i] ^= k;
  }
}
