// Stand-ins for the bot intelligence: every set-up succeeds and every
// operation does nothing and answers 0.
#include "botlib/ai/ai_local.h"

int BotSelectLongTermItem(int, void *, void *, int) { return 0; }
int BotSelectNearbyItem(int, void *, void *, int, void *, float) { return 0; }
int GeneticParentsAndChildSelection(int, void *, void *, void *, void *) { return 0; }
