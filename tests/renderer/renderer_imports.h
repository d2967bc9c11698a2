// A renderer test without a window: the engine's memory, variables and
// commands behind the import table, a pretend window of 640 x 480, and
// records of what the renderer printed, raised, swapped and captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/core.h"
#include "renderer/renderer.h"
#include "renderer/tr_local.h"
#include "support/gl_spy.h"
#include "support/print_capture.h"

namespace xorm_test {

// What import slot 1 raised; the renderer never sees it return.
struct RendererRaised {
  int code;
  std::string text;
};

struct RendererImportLog {
  std::vector<std::pair<int, std::string>> prints;  // level, text
  int windowOpens = 0, windowCloses = 0, swaps = 0, minimized = 0, clock = 0;
  int charWidth = 0, charHeight = 0;
  int videoLength = -1;
  unsigned videoSum = 0;

  // Everything printed since the last call, levels dropped.
  std::string Take() {
    std::string all;
    for (auto &p : prints) all += p.second;
    prints.clear();
    return all;
  }
};

class RendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool once;
    if (once) return;
    once = true;
    Com_ResetMemory(16 << 20, 64 << 20);
    Cvar_Startup();
  }

  void SetUp() override {
    log = &log_;
    glspy::Reset();
    Cvar_ResetStore();
    Cvar_Get("sv_cheats", "1", CVAR_ROM);
    {
      PrintCapture quiet;
      Hunk_Clear();
    }
    FillImports(&imports_);
    re_ = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
  }

  void TearDown() override {
    re_ = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
    re_->Shutdown(REF_UNLOAD_VIDEO);
    log = nullptr;
  }

  // Slot 1 with a record to fill.
  void Start() {
    gfxConfig_t config;
    re_->StartLevelAssets(&config);
    log_.Take();
  }

  // The text of the error the call raised, with its code.
  template <typename F>
  static RendererRaised RaisedBy(F &&call) {
    try {
      call();
    } catch (const RendererRaised &raised) {
      return raised;
    }
    return {-1, "<none>"};
  }

  static void FillImports(rendererImport_t *ri) {
    *ri = {};
    ri->RendererPrint = Print;
    ri->Raise = Raise;
    ri->TimescaledMilliseconds = [] { return log->clock; };
    ri->Hunk_Alloc = Hunk_Alloc;
    ri->Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
    ri->Hunk_FreeTempMemory = Hunk_FreeTempMemory;
    ri->RendererMalloc = [](int size) { return Z_TagMalloc(size, TAG_RENDERER); };
    ri->Z_Free = Z_Free;
    ri->RendererFreeAll = [] { Z_FreeTags(TAG_RENDERER); };
    ri->Cvar_Get = Cvar_Get;
    ri->Cvar_SetString = Cvar_SetString;
    ri->Cvar_SetFloat = Cvar_SetFloat;
    ri->Cvar_SetValidation = [](cvar_t *var, const char *mins, const char *maxs,
                                cvarValidate_t type) { Cvar_SetValidation(var, type, mins, maxs); };
    ri->Cvar_AttachDescription = Cvar_AttachDescription;
    ri->Cvar_AssignGroup = Cvar_AssignGroup;
    ri->Cvar_GroupModified = Cvar_GroupModified;
    ri->Cvar_ClearGroupModified = Cvar_ClearGroupModified;
    ri->Cvar_StringValueBuffer = Cvar_StringValueBuffer;
    ri->Cvar_StringValue = Cvar_StringValue;
    ri->Cvar_IntegerValue = Cvar_IntegerValue;
    ri->Cmd_AddCommand = Cmd_AddCommand;
    // No files: the start's special shaders and images find nothing.
    ri->FS_ReadFile = [](const char *, void **buffer) {
      if (buffer) *buffer = nullptr;
      return -1;
    };
    ri->FS_FreeFile = [](void *) {};
    ri->LoadJPG = [](const char *, byte **pixels, int *, int *) { *pixels = nullptr; };
    ri->FS_ListFilesByExtension = [](const char *, const char *, int *count) -> char ** {
      *count = 0;  // no script files
      return nullptr;
    };
    ri->Cmd_Unregister = Cmd_Unregister;
    ri->Cmd_ArgCount = Cmd_ArgCount;
    ri->Cmd_ArgAt = Cmd_ArgAt;
    ri->CL_AviWriteVideoFrame = [](const byte *data, int length) {
      log->videoLength = length;
      for (int i = 0; i < length; i++) log->videoSum += data[i];
    };
    ri->IsWindowMinimized = [] { return log->minimized; };
    ri->SetConsoleCharSize = [](int w, int h, float) {
      log->charWidth = w;
      log->charHeight = h;
    };
    ri->GLimp_Init = [](gfxConfig_t *config) {
      log->windowOpens++;
      config->vidWidth = 640;
      config->vidHeight = 480;
      config->colorBits = 32;
    };
    ri->GLimp_CloseWindow = [](int) { log->windowCloses++; };
    ri->GLimp_SwapFrame = [] { log->swaps++; };
    // GL stand-ins that draw nothing: no window, no driver.
    ri->GLimp_LookupProc = [](const char *name) { return glspy::Lookup(name, nullptr); };
    ri->GLimp_SetupGamma = [](gfxConfig_t *) {};
  }

  static void Print(int level, const char *fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    log->prints.push_back({level, text});
  }

  [[noreturn]] static void Raise(errorCode_t code, const char *fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    throw RendererRaised{code, text};
  }

  static inline RendererImportLog *log;
  RendererImportLog log_;
  rendererImport_t imports_;
  rendererExport_t *re_ = nullptr;
};

// One record of the command list.
struct QueuedCommand {
  int id;
  int offset;
  const byte *record;
};

// The records of the list from its start to its end marker (after an
// issue) or to its used size (before one). Fails the test on a record off
// its 8-byte boundary or an unknown number.
inline std::vector<QueuedCommand> QueuedCommands(bool toEndMarker = false) {
  std::vector<QueuedCommand> out;
  const renderCommandList_t &list = backEndData->commands;
  for (int at = 0; toEndMarker || at < list.used;) {
    EXPECT_EQ(at % 8, 0) << "record off its boundary";
    int id = *(const int32_t *)(list.cmds + at);
    if (id == RC_END_OF_LIST) break;
    int size = R_CommandSize(id);
    EXPECT_GT(size, 0) << "unknown command " << id;
    if (size <= 0) break;
    out.push_back({id, at, list.cmds + at});
    at += size;
  }
  return out;
}

inline std::vector<int> CommandIds(const std::vector<QueuedCommand> &commands) {
  std::vector<int> ids;
  for (auto &c : commands) ids.push_back(c.id);
  return ids;
}

}  // namespace xorm_test
