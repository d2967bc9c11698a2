// Genetic selection: two parents and a child among ranked bots by roulette,
// the parents favouring high rankings and the child low ones. A negative
// ranking marks a bot that takes no part.
#include <cstring>

#include "botlib/ai/ai_local.h"

namespace {

constexpr int MAX_RANKED_BOTS = 256;

bool Ranked(float ranking) { return ranking >= 0; }

void Put(void *out, int value) {
  if (out) *static_cast<int32_t *>(out) = value;
}

int Refuse(const char *message, void *parent1, void *parent2, void *child) {
  botImport.Print(PRT_WARNING, "%s", message);
  Put(parent1, 0);
  Put(parent2, 0);
  Put(child, 0);
  return 0;
}

}  // namespace

// One index, drawn with a chance in proportion to its ranking; when no
// ranking is above 0, the first ranked index from a random start.
int BotRouletteSelection(int count, const float *rankings) {
  if (count <= 0) return 0;
  float sum = 0;
  for (int i = 0; i < count; ++i) {
    if (Ranked(rankings[i])) sum += rankings[i];
  }
  if (sum > 0) {
    float threshold = sum * BotRandom();
    for (int i = 0; i < count; ++i) {
      if (!Ranked(rankings[i])) continue;
      sum -= rankings[i];
      if (sum <= threshold) return i;
    }
  }
  // A draw of exactly 1 would start one past the last index.
  int start = int(float(count) * BotRandom()) % count;
  for (int k = 0; k < count; ++k) {
    int i = (start + k) % count;
    if (Ranked(rankings[i])) return i;
  }
  return 0;
}

int GeneticParentsAndChildSelection(int count, void *rankingsIn, void *parent1, void *parent2,
                                    void *child) {
  if (count > MAX_RANKED_BOTS)
    return Refuse("GeneticParentsAndChildSelection: too many bots\n", parent1, parent2, child);
  const auto *rankings = static_cast<const float *>(rankingsIn);
  int valid = 0;
  for (int i = 0; rankings && i < count; ++i) valid += Ranked(rankings[i]);
  if (valid < 3)
    return Refuse("GeneticParentsAndChildSelection: too few valid bots\n", parent1, parent2, child);
  float copy[MAX_RANKED_BOTS];
  memcpy(copy, rankings, sizeof(float) * size_t(count));
  int p1 = BotRouletteSelection(count, copy);
  copy[p1] = -1;
  int p2 = BotRouletteSelection(count, copy);
  copy[p2] = -1;
  // The worst get the largest values, the best 0.
  float max = 0;
  for (int i = 0; i < count; ++i) {
    if (Ranked(copy[i]) && copy[i] > max) max = copy[i];
  }
  for (int i = 0; i < count; ++i) {
    if (Ranked(copy[i])) copy[i] = max - copy[i];
  }
  Put(parent1, p1);
  Put(parent2, p2);
  Put(child, BotRouletteSelection(count, copy));
  return 1;
}
