// Challenges: a stateless answer to "getchallenge" that a later "connect"
// must echo. The value is a keyed hash of the sender and a 16384 ms time
// slot, so the server keeps nothing per request and a challenge dies with
// the secret at every shutdown.
#include <climits>

#include "core/hash.h"
#include "server/sv_local.h"

namespace {

constexpr int CHALLENGE_SLOT_SHIFT = 14;  // slots of 16384 ms

int AddressBytes(const netaddress_t *a) {
  switch (a->type) {
    case ADDR_BROADCAST:
    case ADDR_IP4:
      return 4;
    case ADDR_IP6:
    case ADDR_MULTICAST6:
      return 16;
    default:
      return 0;
  }
}

// The challenge of an address for one time slot: bit 31 the slot's lowest
// bit, the rest the keyed hash.
int32_t ChallengeForSlot(const netaddress_t *from, int32_t slot) {
  uint32_t hash = Com_KeyedAddressHash(from->ip, AddressBytes(from), from->port, uint32_t(slot));
  return int32_t((uint32_t(slot) << 31) | (hash & 0x7FFFFFFFu));
}

int32_t CurrentSlot() { return svs.time >> CHALLENGE_SLOT_SHIFT; }

}  // namespace

int32_t SV_MakeChallenge(const netaddress_t *from) { return ChallengeForSlot(from, CurrentSlot()); }

int SV_ChallengeValid(const netaddress_t *from, int32_t challenge) {
  int32_t slot = CurrentSlot();
  // A challenge from the previous slot carries that slot's lowest bit.
  if (((uint32_t(challenge) >> 31) & 1u) != (uint32_t(slot) & 1u)) slot -= 1;
  return ChallengeForSlot(from, slot) == challenge;
}

void SV_GetChallenge(const netaddress_t *from) {
  if (SinglePlayer()) return;
  if (SV_AddressRateLimit(from, 10, 1000)) {
    Com_DevPrint("SV_GetChallenge: rate limit from %s exceeded, dropping request\n",
                 NET_AddressTextWithPort(from));
    return;
  }
  int32_t challenge = SV_MakeChallenge(from);
  if (Cmd_ArgCount() > 1) {
    NET_SendConnectionless(NS_SERVER, from, "challengeResponse %i %i %i", challenge,
                           Com_ParseInt(Cmd_ArgAt(1)), PROTOCOL_CURRENT);
  } else {
    NET_SendConnectionless(NS_SERVER, from, "challengeResponse %i", challenge);
  }
}
