/*
 * Holds the single zero-initialised counter object behind the header's extern declaration.
 */
#include "collision/cm_counters.h"

cmCounters_t cmCounters;
