// The codec list: finding the codec for a sound name (with the fallback to
// each codec's extension) and the stream records the codecs share.
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "sound/snd_local.h"

namespace {

// Keeps a linked list of codecs and finds one that can load or open a sound name. The codec
// matching the name's extension is tried first, then the others with their own extension appended.
// Loading and opening share this search, and a null info selects opening. An opened stream
// remembers its codec, so reads and closes go straight to it without another search.
soundCodec_t *codecs;

constexpr int kNameSize = SOUND_NAME_SIZE;

void *LoadOrOpen(soundCodec_t *codec, const char *name, soundFileInfo_t *info) {
  if (info) return codec->load(name, info);
  return codec->open(name);
}

}  // namespace

void S_CodecsStart() {
  s_wavCodec.next = nullptr;
  codecs = &s_wavCodec;
}

// With an empty list every later lookup fails with the warning; streams already open keep their
// codec pointer.
void S_CodecShutdown() { codecs = nullptr; }

void *S_CodecLoadOrOpen(const char *name, soundFileInfo_t *info) {
  const char *verb = info ? "load" : "open";
  // A longer name would be cut into another file's name: it is missing.
  if (strlen(name) >= (size_t)kNameSize) {
    Com_DevPrint("^3WARNING: Failed to %s sound %s!\n", verb, name);
    return nullptr;
  }
  char local[kNameSize];
  Orv_strncpyz(local, name, sizeof(local));
  const char *extension = Com_ExtensionOf(local);

  soundCodec_t *excluded = nullptr;
  bool requestedFailed = false;
  if (*extension) {
    for (soundCodec_t *codec = codecs; codec; codec = codec->next) {
      if (Orv_stricmp(extension, codec->extension)) continue;
      if (void *result = LoadOrOpen(codec, local, info)) return result;
      // The extension is cut only when a codec claimed it. A name with an unknown extension keeps
      // it, so "a.xyz" is next tried as "a.xyz.wav" if the codec's extension is "wav".
      Com_DropExtension(local, local, sizeof(local));
      excluded = codec;
      requestedFailed = true;
      break;
    }
  }

  for (soundCodec_t *codec = codecs; codec; codec = codec->next) {
    if (codec == excluded) continue;
    char altName[kNameSize];
    // snprintf returns the length it needed, so a result of the buffer size or more means the name
    // was cut and could match another file.
    if (snprintf(altName, sizeof(altName), "%s.%s", local, codec->extension) >=
        (int)sizeof(altName))
      continue;
    void *result = LoadOrOpen(codec, altName, info);
    if (!result) continue;
    // A name given without a known extension reaches its file this way normally, so no warning is
    // printed for it.
    if (requestedFailed)
      Com_DevPrint("^3WARNING: %s not present, using %s instead\n", name, altName);
    return result;
  }

  Com_DevPrint("^3WARNING: Failed to %s sound %s!\n", verb, name);
  return nullptr;
}

// Needs a non-null info, since null would turn the load into an open.
void *S_CodecsReadAll(const char *name, soundFileInfo_t *info) {
  return S_CodecLoadOrOpen(name, info);
}

soundStream_t *S_CodecsOpen(const char *name) {
  return (soundStream_t *)S_CodecLoadOrOpen(name, nullptr);
}

int S_CodecsRead(soundStream_t *stream, int bytes, void *buffer) {
  return stream->codec->read(stream, bytes, buffer);
}

void S_CodecsClose(soundStream_t *stream) { stream->codec->close(stream); }

// The caller owns the returned record and gives it back through S_StreamCloseFile, which closes
// the file and frees the memory. Success is judged by the file handle, not by the length.
soundStream_t *S_StreamOpenFile(const char *name, soundCodec_t *codec) {
  fsHandle_t file = 0;
  // Private: a stream stays open across frames.
  int length = FS_FOpenFileRead(name, &file, 1);
  if (!file) {
    Com_DevPrint("Can't read sound file %s\n", name);
    return nullptr;
  }
  auto *stream = (soundStream_t *)Z_Malloc(sizeof(soundStream_t));
  if (!stream) {
    // The file is already open here and no record exists to close it later.
    FS_Close(file);
    return nullptr;
  }
  stream->codec = codec;
  stream->file = file;
  stream->length = length;
  return stream;
}

void S_StreamCloseFile(soundStream_t *stream) {
  if (!stream) return;
  FS_Close(stream->file);
  Z_Free(stream);
}
