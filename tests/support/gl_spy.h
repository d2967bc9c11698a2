// The GL entry points a renderer test hands the renderer through the window
// lookup (import slot 51): the driver's own wrapped in counters, or, without
// a driver, stand-ins that do nothing. Answers can be overridden (a chosen
// glGetString or glGetIntegerv answer, an injected glGetError code) and
// names refused or replaced, to reach the renderer's fault paths.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "renderer/tr_local.h"

namespace xorm_test::glspy {

enum Index {
#define GL_SPY_INDEX(ret, name, args) k_##name,
  GL_CORE_FUNCTIONS(GL_SPY_INDEX)
#undef GL_SPY_INDEX
      kCount
};

struct Overrides {
  std::map<GLenum, std::string> strings;  // glGetString answers
  std::set<GLenum> nullStrings;           // glGetString answers NULL
  std::map<GLenum, GLint> integers;       // glGetIntegerv answers
  GLenum injectedError = GL_NO_ERROR;     // the next glGetError answer
  std::set<std::string> refused;          // names the lookup does not find
  // Extension names the lookup answers with a test's own function, which
  // reaches the driver's through RealEntryPoint.
  std::map<std::string, void *> replaced;
};

// What was asked of the driver beyond the counts.
struct Record {
  std::vector<GLbitfield> clears;  // glClear masks in order
  std::vector<GLenum> cullFaces;   // glCullFace faces in order
  int lookups = 0;                 // names looked up
};

// Calls of each core entry point since the last Reset.
extern int counts[kCount];
extern Overrides overrides;
extern Record record;
// Clears the counts and the overrides.
void Reset();
// Calls of every core entry point since the last Reset together.
int TotalCalls();
// The lookup: the driver's entry points through realLookup, counted and
// overridden; with realLookup NULL, stand-ins (vendor "null", no extensions,
// a texture limit of 4096).
void *Lookup(const char *name, void *(*realLookup)(const char *));
// The driver's entry point behind a replaced name, NULL without a driver.
void *RealEntryPoint(const std::string &name);

}  // namespace xorm_test::glspy
