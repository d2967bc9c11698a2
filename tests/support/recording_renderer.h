// A renderer for client tests: an export table whose 39 slots append the
// slot number and their arguments to a log and return scripted results. It
// is installed through the client's renderer seam; the exchange keeps the
// client's import table so a test can call the client's services.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "renderer/tr_public.h"

namespace xorm_test {

struct RendererCall {
  int slot;
  std::string args;  // the arguments as text; records by value, pixels as a hash
};

class RecordingRenderer {
 public:
  // Installs itself as the client's exchange; the window it reports is
  // 1024 x 768 until SetWindow.
  RecordingRenderer();
  ~RecordingRenderer();
  RecordingRenderer(const RecordingRenderer &) = delete;
  RecordingRenderer &operator=(const RecordingRenderer &) = delete;

  // What slot 1 copies out: the window size and its aspect.
  void SetWindow(int width, int height);
  // Handles slots 2 to 5 give: the scripted one for a name, else the next
  // number from 1 on, stable per name.
  void SetHandle(const std::string &name, assetHandle_t handle) { handles_[name] = handle; }
  // The exchange answers as a renderer of this interface version would
  // (the real exchange's checks run on it).
  void SetVersion(int version) { version_ = version; }

  const std::vector<RendererCall> &Calls() const { return calls_; }
  // Slot numbers in call order; the calls of one slot.
  std::vector<int> Slots() const;
  std::vector<std::string> ArgsOf(int slot) const;
  void ClearLog() { calls_.clear(); }
  int exchanges() const { return exchanges_; }
  // The import table of the last exchange.
  const rendererImport_t &imports() const { return imports_; }
  // Copies of the records handed over.
  std::vector<refEntity_t> entities;
  std::vector<sceneView_t> views;
  std::vector<polyVert_t> polyVerts;
  plane_t frustum[4] = {};
  gfxConfig_t config = {};

  // Called by the recording slots.
  static RecordingRenderer *current() { return current_; }
  void Record(int slot, const std::string &args) {
    calls_.push_back({slot, args});
    if (onCall) onCall(slot);
  }
  // Runs after each recorded call (a test's scripted side effect).
  std::function<void(int slot)> onCall;
  assetHandle_t HandleFor(const char *name);

 private:
  static rendererExport_t *Exchange(int version, const rendererImport_t *imports);
  static inline RecordingRenderer *current_;
  std::vector<RendererCall> calls_;
  std::map<std::string, assetHandle_t> handles_;
  assetHandle_t nextHandle_ = 1;
  int version_ = REF_API_VERSION;
  int exchanges_ = 0;
  rendererImport_t imports_ = {};
  rendererExport_t exports_ = {};
};

// FNV-1a of a byte range, for logging pixel data.
unsigned HashBytes(const void *data, size_t length);

}  // namespace xorm_test
