/*
 * Counts the GL calls made through the pointers Lookup hands out and lets a test change some
 * answers. For a core name, Lookup stores the driver's pointer in real, null without a driver, and
 * returns a function that counts and forwards to it. Spy does just that; the handwritten functions
 * also consult overrides or append to record. This state is global and unlocked, and refused and
 * replaced names act only during Lookup, so they must be set before the renderer asks.
 */
#include "support/gl_spy.h"

#include <cstring>
#include <type_traits>

namespace xorm_test::glspy {

int counts[kCount];
Overrides overrides;
Record record;

namespace {

void *real[kCount];
std::map<std::string, void *> realReplaced;

template <int I, typename F>
struct Spy;
template <int I, typename R, typename... A>
struct Spy<I, R(APIENTRY *)(A...)> {
  static R APIENTRY Call(A... args) {
    counts[I]++;
    if (real[I]) return reinterpret_cast<R(APIENTRY *)(A...)>(real[I])(args...);
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

const GLubyte *APIENTRY GetString(GLenum name) {
  counts[k_glGetString]++;
  if (overrides.nullStrings.count(name)) return nullptr;
  auto it = overrides.strings.find(name);
  if (it != overrides.strings.end()) return (const GLubyte *)it->second.c_str();
  if (real[k_glGetString])
    return reinterpret_cast<decltype(glEntryPoints_t::glGetString)>(real[k_glGetString])(name);
  return (const GLubyte *)(name == GL_EXTENSIONS ? "" : "null");
}

// With neither override nor driver, a name other than GL_MAX_TEXTURE_SIZE leaves *out as the
// caller set it.
void APIENTRY GetIntegerv(GLenum name, GLint *out) {
  counts[k_glGetIntegerv]++;
  auto it = overrides.integers.find(name);
  if (it != overrides.integers.end()) {
    *out = it->second;
  } else if (real[k_glGetIntegerv]) {
    reinterpret_cast<decltype(glEntryPoints_t::glGetIntegerv)>(real[k_glGetIntegerv])(name, out);
  } else if (name == GL_MAX_TEXTURE_SIZE) {
    *out = 4096;
  }
}

void APIENTRY Clear(GLbitfield mask) {
  counts[k_glClear]++;
  record.clears.push_back(mask);
  if (real[k_glClear]) reinterpret_cast<decltype(glEntryPoints_t::glClear)>(real[k_glClear])(mask);
}

void APIENTRY CullFace(GLenum face) {
  counts[k_glCullFace]++;
  record.cullFaces.push_back(face);
  if (real[k_glCullFace])
    reinterpret_cast<decltype(glEntryPoints_t::glCullFace)>(real[k_glCullFace])(face);
}

GLenum APIENTRY GetError() {
  counts[k_glGetError]++;
  GLenum injected = overrides.injectedError;
  if (injected != GL_NO_ERROR) {
    // Cleared before returning, so a loop that reads until GL_NO_ERROR ends; a pending driver
    // error waits for the next call.
    overrides.injectedError = GL_NO_ERROR;
    return injected;
  }
  if (real[k_glGetError])
    return reinterpret_cast<decltype(glEntryPoints_t::glGetError)>(real[k_glGetError])();
  return GL_NO_ERROR;
}

#define GL_SPY_NAME(ret, name, args) #name,
// Expanded from the same list as Index and kSpies, so one number means the same function in all
// three.
const char *const kNames[] = {GL_CORE_FUNCTIONS(GL_SPY_NAME)};
#undef GL_SPY_NAME

#define GL_SPY_CALL(ret, name, args) \
  reinterpret_cast<void *>(&Spy<k_##name, decltype(glEntryPoints_t::name)>::Call),
void *const kSpies[] = {GL_CORE_FUNCTIONS(GL_SPY_CALL)};
#undef GL_SPY_CALL

}  // namespace

// Leaves real and realReplaced alone, so pointers handed out earlier still reach the driver.
void Reset() {
  memset(counts, 0, sizeof(counts));
  overrides = {};
  record = {};
}

void *RealEntryPoint(const std::string &name) {
  auto it = realReplaced.find(name);
  return it == realReplaced.end() ? nullptr : it->second;
}

int TotalCalls() {
  int total = 0;
  for (int c : counts) total += c;
  return total;
}

void *Lookup(const char *name, void *(*realLookup)(const char *)) {
  record.lookups++;
  if (overrides.refused.count(name)) return nullptr;
  auto swapped = overrides.replaced.find(name);
  if (swapped != overrides.replaced.end()) {
    realReplaced[name] = realLookup ? realLookup(name) : nullptr;
    return swapped->second;
  }
  for (int i = 0; i < kCount; i++) {
    if (strcmp(kNames[i], name)) continue;
    real[i] = realLookup ? realLookup(name) : nullptr;
    // A core function the driver lacks is reported missing rather than covered by a spy.
    if (realLookup && !real[i]) return nullptr;
    if (i == k_glGetString) return reinterpret_cast<void *>(&GetString);
    if (i == k_glGetIntegerv) return reinterpret_cast<void *>(&GetIntegerv);
    if (i == k_glGetError) return reinterpret_cast<void *>(&GetError);
    if (i == k_glClear) return reinterpret_cast<void *>(&Clear);
    if (i == k_glCullFace) return reinterpret_cast<void *>(&CullFace);
    return kSpies[i];
  }
  return realLookup ? realLookup(name) : nullptr;
}

}  // namespace xorm_test::glspy
