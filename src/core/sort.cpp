// Sorting of name lists for listings and completion.
#include <algorithm>
#include <cstring>

#include "core/common.h"

namespace {

// Whether b sorts before a in the simple mode: at the first differing
// position within the shorter length, b's byte (signed) is greater.
bool LaterIsGreater(const char *a, const char *b) {
  for (; *a && *b; a++, b++) {
    if (*a != *b) return (signed char)*b > (signed char)*a;
  }
  return false;
}

}  // namespace

void Com_SortStrings(char **list, int count, int quick) {
  if (count < 2) return;
  if (quick) {
    std::sort(list, list + count, [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    return;
  }
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int i = 0; i + 1 < count; i++) {
      if (LaterIsGreater(list[i], list[i + 1])) {
        std::swap(list[i], list[i + 1]);
        swapped = true;
      }
    }
  }
}
