// Video capture: the RIFF layout of an AVI file with one video and an
// optional audio stream, written frame by frame, its index collected in a
// side file and appended at close, the file split before 4 GiB; or the same
// stream fed to an encoder program through a pipe.
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_avi_local.h"
#include "core/field.h"
#include "platform/device_records.h"
#include "platform/platform.h"
#include "sound/sound.h"

// Records a demo's pictures and sound as an AVI stream. The single `avi` object holds all state of
// the running capture, while `clc` keeps the base name and file number, which have to outlive a
// split. Opening writes a header with zero counts, each video or audio chunk then goes straight to
// the file, and closing builds the same header again with the real counts and writes it over the
// first. This works only while both headers have the same length, so their layout must not depend
// on anything that changes during a capture. A pipe cannot be rewound, so it gets neither index
// nor corrected header.
aviCapture_t avi;

namespace {

uint32_t testStartSize;  // set by tests: the count a capture's file size begins at

void FailWrite();

// ---- The header buffer ----

void PutBytes(const void *data, int length) {
  // The check comes before the copy, so an oversized header raises an error instead of running
  // past the array.
  if (avi.headerPos + length > AVI_HEADER_BUFFER) Com_Raise(ERROR_DROP, "AVI header overflow");
  memcpy(avi.header + avi.headerPos, data, (size_t)length);
  avi.headerPos += length;
}
// Writes the lowest byte first whatever the host's byte order, as RIFF requires: 0x110 becomes 10
// 01 00 00.
void Put4(uint32_t value) {
  byte b[4] = {(byte)value, (byte)(value >> 8), (byte)(value >> 16), (byte)(value >> 24)};
  PutBytes(b, 4);
}
void Put2(uint16_t value) {
  byte b[2] = {(byte)value, (byte)(value >> 8)};
  PutBytes(b, 2);
}
void PutCode(const char *code) { PutBytes(code, 4); }
void Store4(int at, uint32_t value) {
  for (int i = 0; i < 4; i++) avi.header[at + i] = (byte)(value >> (8 * i));
}

// Remembers where the chunk begins and leaves its size at 0, for EndChunk to fill in once the
// contents are known. Chunks nest, so the positions form a stack.
void StartChunk(const char *code) {
  if (avi.chunkStackTop == AVI_CHUNK_STACK) {
    Com_Raise(ERROR_DROP, "ERROR: Top of chunkstack breached");
  }
  avi.chunkStack[avi.chunkStackTop++] = (uint32_t)avi.headerPos;
  PutCode(code);
  Put4(0);
}

void EndChunk() {
  if (avi.chunkStackTop <= 0) Com_Raise(ERROR_DROP, "ERROR: Bottom of chunkstack breached");
  uint32_t start = avi.chunkStack[--avi.chunkStackTop];
  // The size leaves out the code and the size field itself, 8 bytes together. A chunk begun at 12
  // and ending at 100 stores 80 at offset 16. The pad byte below is added afterwards, so it counts
  // only in the enclosing chunk.
  Store4((int)start + 4, (uint32_t)avi.headerPos - start - 8);
  if (avi.headerPos & 1) PutBytes("", 1);  // lists end on an even position
}

// The size 56 is written by hand and covers the fourteen 4-byte values after it, so adding or
// removing a field means changing it too.
void PutMainHeader() {
  PutCode("avih");
  Put4(56);
  Put4((uint32_t)avi.framePeriod);
  Put4(avi.largestVideoChunk * (uint32_t)avi.frameRate);
  Put4(0);
  // Bit 0x10 announces an index, which a piped stream does not have.
  Put4(avi.pipe ? 0x100 : 0x110);
  Put4((uint32_t)avi.videoFrames);
  Put4(0);
  Put4(avi.audio ? 2 : 1);
  Put4(avi.largestVideoChunk);
  Put4((uint32_t)avi.width);
  Put4((uint32_t)avi.height);
  for (int i = 0; i < 4; i++) Put4(0);
}

// The sizes of `strh` (56) and `strf` (40) are fixed numbers that must match the fields below
// them; only the surrounding LIST is measured by EndChunk. Rate divided by scale gives the frames
// per second, hence a scale of 1.
void PutVideoStream() {
  StartChunk("LIST");
  PutCode("strl");
  PutCode("strh");
  Put4(56);
  PutCode("vids");
  if (avi.motionJpeg)
    PutCode("MJPG");
  else
    Put4(0);
  Put4(0);  // flags
  Put2(0);  // priority
  Put2(0);  // language
  Put4(0);  // initial frames
  Put4(1);  // scale
  Put4((uint32_t)avi.frameRate);
  Put4(0);  // start
  Put4((uint32_t)avi.videoFrames);
  Put4(avi.largestVideoChunk);
  Put4(0xFFFFFFFFu);  // quality: the default
  Put4(0);            // sample size
  Put2(0);
  Put2(0);
  Put2((uint16_t)avi.width);
  Put2((uint16_t)avi.height);
  PutCode("strf");
  Put4(40);
  Put4(40);
  Put4((uint32_t)avi.width);
  Put4((uint32_t)avi.height);
  Put2(1);   // planes
  Put2(24);  // bits per pixel
  uint32_t pixels = (uint32_t)avi.width * (uint32_t)avi.height;
  if (avi.motionJpeg) {
    PutCode("MJPG");
    Put4(pixels);
  } else {
    Put4(0);
    Put4(pixels * 3);
  }
  for (int i = 0; i < 4; i++) Put4(0);
  EndChunk();
}

void PutAudioStream() {
  StartChunk("LIST");
  PutCode("strl");
  PutCode("strh");
  Put4(56);
  PutCode("auds");
  Put4(0);  // handler
  Put4(0);  // flags
  Put4(0);  // priority and language
  Put4(0);  // initial frames
  // Scale and rate are both in bytes, so their quotient is the sample rate: 16-bit stereo at 44100
  // Hz gives 176400 / 4.
  Put4((uint32_t)avi.sampleSize);
  Put4((uint32_t)avi.audioRate * (uint32_t)avi.sampleSize);
  Put4(0);  // start
  // The length counts whole samples over all channels. The division needs a nonzero sampleSize,
  // which TakeSettings guarantees by switching audio off otherwise.
  Put4(avi.audioBytes / (uint32_t)avi.sampleSize);
  Put4(0);  // suggested buffer size
  Put4(0xFFFFFFFFu);
  Put4((uint32_t)avi.sampleSize);
  Put4(0);
  Put4(0);  // frame rectangle
  PutCode("strf");
  Put4(18);
  Put2((uint16_t)avi.audioFormat);
  Put2((uint16_t)avi.channels);
  Put4((uint32_t)avi.audioRate);
  Put4((uint32_t)avi.audioRate * (uint32_t)avi.sampleSize);
  Put2((uint16_t)avi.sampleSize);
  Put2((uint16_t)avi.sampleBits);
  Put2(0);
  EndChunk();
}

// ---- Writes ----

void WriteOrFail(fsHandle_t handle, const void *data, int length) {
  // A short write counts as a failure too. FailWrite raises an error, so callers need not test a
  // result.
  if (length > 0 && FS_Write(data, length, handle) != length) FailWrite();
}

// Chunk code, size, payload and the pad byte of an odd size.
void WriteChunk(const char *code, const byte *data, int size) {
  // Reuses the header buffer as scratch space, which destroys the file header built there at open;
  // CL_AviClose therefore builds it anew.
  avi.headerPos = 0;
  PutCode(code);
  Put4((uint32_t)size);
  WriteOrFail(avi.file, avi.header, 8);
  WriteOrFail(avi.file, data, size);
  static const byte pad = 0;
  if (size & 1) WriteOrFail(avi.file, &pad, 1);
}

void WriteIndexEntry(const char *code, uint32_t flags, uint32_t chunkPos, int size) {
  avi.headerPos = 0;
  PutCode(code);
  Put4(flags);
  // Offsets count from the `movi` code, which lies 8 bytes into its LIST. The first chunk follows
  // that 4-byte code directly, so its offset is 4.
  Put4(chunkPos - avi.moviOffset - 8);
  Put4((uint32_t)size);
  WriteOrFail(avi.indexFile, avi.header, 16);
  avi.indexEntries++;
}

// Counts a chunk written to a file: sizes and its index entry.
void CountChunk(const char *code, uint32_t flags, int size) {
  // The chunk's position is the file size before it is added. A payload of 5 bytes is padded to 6
  // and takes 14 with its code and size, but the index entry keeps the true size 5.
  uint32_t chunkPos = avi.fileSize;
  uint32_t padded = (uint32_t)((size + 1) & ~1) + 8;
  avi.fileSize += padded;
  avi.moviSize += padded;
  WriteIndexEntry(code, flags, chunkPos, size);
}

void FreeBuffers() {
  if (avi.captureBuffer) Z_Free(avi.captureBuffer);
  if (avi.encodeBuffer) Z_Free(avi.encodeBuffer);
  // Cleared pointers let open, close and a failed write each call this without freeing twice.
  avi.captureBuffer = avi.encodeBuffer = nullptr;
}

void CloseHandles() {
  if (avi.file) {
    // The pipe flag picks the matching close call, so it must still be set when this runs;
    // FailWrite clears it only afterwards.
    if (avi.pipe)
      FS_PipeClose(avi.file);
    else
      FS_Close(avi.file);
  }
  if (avi.indexFile) FS_Close(avi.indexFile);
  avi.file = avi.indexFile = 0;
}

// A failed write ends the capture before the error, so the frames that
// follow do not fail again.
void FailWrite() {
  CloseHandles();
  FreeBuffers();
  avi.open = avi.pipe = 0;
  avi.audioBuffered = 0;
  Com_Raise(ERROR_DROP, "Failed to write avi file");
}

// Would count more bytes take the file past 4 GiB (with the index)?
bool WouldWrap(uint32_t count) {
  if (avi.pipe) return false;
  // The sum is 32-bit unsigned and wraps on overflow, so a result below the old size means the
  // limit was passed. With fileSize 4294967000, a count of 1000 and no entries yet, it comes to
  // 718, and the file is split.
  uint32_t after = avi.fileSize + count + 16u * (uint32_t)avi.indexEntries + 14u;
  return after < avi.fileSize;
}

void SplitFile() {
  // Closing has to come first, since CL_AviOpen refuses while a capture is open. The new name is
  // built from the base name in `clc`, so `videos/demo` continues as `videos/demo-01.avi`.
  CL_AviClose();
  clc.videoIndex++;
  char name[MAX_QPATH];
  Com_sprintf(name, sizeof(name), "%s-%02d.avi", clc.videoName, clc.videoIndex);
  CL_AviOpen(name, 0);
}

// ---- The pipe's argument list ----

// The words of text split at blanks, double quotes grouping words.
std::vector<std::string> SplitWords(const char *text) {
  // Quotes are dropped from the words and there is no escape for them; an unclosed quote runs to
  // the end of the text. Thus `-vf "fps=30, hflip"` gives two words, and a bare pair of quotes
  // gives an empty one.
  std::vector<std::string> words;
  const char *p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    std::string word;
    bool quoted = false;
    for (; *p && (quoted || (*p != ' ' && *p != '\t')); p++) {
      if (*p == '"')
        quoted = !quoted;
      else
        word += *p;
    }
    words.push_back(word);
  }
  return words;
}

// A path that leaves the capture's directory: absolute, from a home
// directory, or a URL. Checked at the word's start and after the
// separators options put before a file name.
bool NamesOutsidePath(const std::string &word) {
  if (word.find("://") != std::string::npos) return true;
  for (size_t i = 0; i < word.size(); i++) {
    // A slash in the middle of a name is allowed, one where a path could begin is not: `a/b`
    // passes, `movie=/b` is refused because of the `=` before the slash.
    bool start = i == 0 || strchr("=:,;'", word[i - 1]);
    if (!start) continue;
    char c = word[i];
    if (c == '/' || c == '\\' || c == '~') return true;
    if (isalpha((unsigned char)c) && i + 2 < word.size() && word[i + 1] == ':' &&
        (word[i + 2] == '/' || word[i + 2] == '\\'))
      return true;
  }
  return false;
}

bool PipeFormatRefused(const char *format, const std::vector<std::string> &words) {
  // These characters are looked for in the whole text, so they are refused inside quotes as well.
  if (strpbrk(format, "&>|")) return true;
  if (strstr(format, "../") || strstr(format, "..\\") || strstr(format, "::")) return true;
  for (const std::string &word : words)
    if (NamesOutsidePath(word)) return true;
  return false;
}

fsHandle_t StartEncoder(const char *name) {
  const char *format = Cvar_StringValue("cl_aviPipeFormat");
  std::vector<std::string> words = SplitWords(format);
  if (PipeFormatRefused(format, words)) {
    Com_Print("^3Invalid pipe format: %s\n", format);
    return 0;
  }
  std::string output = FS_JoinOSPath(Cvar_StringValue("fs_homepath"), fs_gamedir, name);
  // The encoder reads the AVI stream from its standard input. The configured words come after that
  // input and before the output name, which makes them output options.
  std::vector<const char *> args = {"ffmpeg", "-f", "avi", "-i", "-", "-threads", "0", "-y"};
  // The list holds bare pointers into `words` and `output`, so both must stay alive and unchanged
  // until the pipe is open. The list ends with a null pointer.
  for (const std::string &word : words) args.push_back(word.c_str());
  args.push_back(output.c_str());
  args.push_back(nullptr);
  return FS_PipeOpenWrite(args.data(), name);
}

// Opens both files or neither. AppendIndex later builds the side file's name again from
// avi.fileName, so the two name patterns must stay the same.
bool OpenFiles(const char *name) {
  avi.file = FS_FOpenFileWrite(name);
  if (!avi.file) return false;
  char indexName[AVI_MAX_NAME + 16];
  Com_sprintf(indexName, sizeof(indexName), "%s.index.dat", name);
  avi.indexFile = FS_FOpenFileWrite(indexName);
  if (avi.indexFile) return true;
  FS_Close(avi.file);
  avi.file = 0;
  return false;
}

void TakeSettings(const char *name) {
  Orv_strncpyz(avi.fileName, name, sizeof(avi.fileName));
  avi.frameRate = Cvar_IntegerValue("cl_aviFrameRate");
  if (avi.frameRate < 1) avi.frameRate = 1;
  avi.framePeriod = 1000000 / avi.frameRate;
  avi.width = cls.glconfig.vidWidth;
  avi.height = cls.glconfig.vidHeight;
  // Reads avi.pipe, so CL_AviOpen has to set that flag before it calls TakeSettings.
  avi.motionJpeg = Cvar_IntegerValue("cl_aviMotionJpeg") && !avi.pipe;
  // The 15 extra bytes leave room to move the start up to a 16-byte boundary in
  // CL_AviTakeVideoFrame.
  avi.captureBuffer = (byte *)Z_Malloc(avi.width * avi.height * 4 + 15);
  // Rows of 24-bit pixels are rounded up to a multiple of 4 bytes: a width of 1366 needs 4098 and
  // gets 4100.
  avi.encodeBuffer = (byte *)Z_Malloc(((avi.width * 3 + 3) & ~3) * avi.height);
  avi.audioRate = soundDevice.speed;
  avi.audioFormat = soundDevice.isFloat ? 3 : 1;
  avi.channels = soundDevice.channels;
  avi.sampleBits = soundDevice.sampleBits;
  avi.sampleSize = avi.channels * avi.sampleBits / 8;
  // No device open: the capture has no audio stream rather than one of
  // zero-sized samples.
  avi.audio = Cvar_IntegerValue("s_initsound") && avi.sampleSize > 0 && avi.audioRate > 0;
  if (avi.audio) {
    int64_t perSecond = (int64_t)avi.audioRate * avi.sampleSize;
    // Rounded up, so a frame's share of sound is never counted short: 22050 bytes a second at 60
    // frames gives 368, not 367. The 64-bit product avoids overflow on the way.
    avi.audioPerVideoFrame = (int)((perSecond + avi.frameRate - 1) / avi.frameRate);
  }
}

}  // namespace

// Ends with the RIFF chunk and the `movi` LIST still open, because their sizes are known only at
// close. CL_AviClose then stores both directly, without EndChunk.
void CL_AviChunkStack() {
  avi.headerPos = 0;
  avi.chunkStackTop = 0;
  StartChunk("RIFF");
  PutCode("AVI ");
  StartChunk("LIST");
  PutCode("hdrl");
  PutMainHeader();
  PutVideoStream();
  if (avi.audio) PutAudioStream();
  EndChunk();
  avi.moviOffset = (uint32_t)avi.headerPos;
  StartChunk("LIST");
  PutCode("movi");
}

int CL_AviOpen(const char *fileName, int toPipe) {
  if (avi.open) return 0;
  // Must precede the memset, which would otherwise wipe the pointers and leak the buffers. That
  // memset stops at the `header` member, so fields from there on keep their old contents unless
  // reset by hand.
  FreeBuffers();
  memset(&avi, 0, offsetof(aviCapture_t, header));
  avi.audioBuffered = 0;
  if (toPipe) {
    avi.file = StartEncoder(fileName);
    if (!avi.file) return 0;
    avi.pipe = 1;
  } else if (!OpenFiles(fileName)) {
    return 0;
  }
  TakeSettings(fileName);
  avi.open = 1;
  CL_AviChunkStack();
  WriteOrFail(avi.file, avi.header, avi.headerPos);
  if (avi.pipe) return 1;
  avi.fileSize = avi.headerPos + testStartSize;
  avi.chunkStackTop = 0;
  avi.headerPos = 0;
  // The side file begins as a complete `idx1` chunk with size 0, so AppendIndex only has to fill
  // in the size and copy the file whole.
  PutCode("idx1");
  Put4(0);
  WriteOrFail(avi.indexFile, avi.header, 8);
  // The LIST size includes the 4 bytes of the `movi` code.
  avi.moviSize = 4;
  return 1;
}

void CL_AviWriteVideoFrame(const byte *data, int size) {
  if (!avi.open || size < 0) return;
  if (WouldWrap((uint32_t)size)) {
    SplitFile();
    return;
  }
  WriteChunk("00dc", data, size);
  avi.videoFrames++;
  if (avi.pipe) return;
  if ((uint32_t)size > avi.largestVideoChunk) avi.largestVideoChunk = (uint32_t)size;
  // Flag 0x10 marks a key frame; every picture is stored as one, while audio chunks carry 0.
  CountChunk("00dc", 0x10, size);
}

void CL_AviFlushAudio() {
  if (!avi.audioBuffered || !avi.file) return;
  int size = avi.audioBuffered;
  avi.audioBuffered = 0;
  WriteChunk("01wb", avi.audioBuffer, size);
  avi.audioChunks++;
  if (avi.pipe) return;
  avi.audioBytes += (uint32_t)size;
  CountChunk("01wb", 0, size);
}

void CL_AviWriteAudioFrame(const byte *samples, int count) {
  if (!avi.audio || !avi.open || count <= 0) return;
  // Sound still in the buffer will go to this file as well, so it counts along with the new
  // samples.
  if (WouldWrap((uint32_t)(avi.audioBuffered + count))) {
    SplitFile();
    return;
  }
  // A buffer that cannot take the samples is written out first, so that
  // only a single hand-over larger than the whole buffer loses samples.
  if (avi.audioBuffered + count > avi.audioPerVideoFrame ||
      avi.audioBuffered + count > AVI_AUDIO_BUFFER)
    CL_AviFlushAudio();
  // A count this large has always forced the flush above, so the buffer is empty here and the
  // shortened count fits exactly.
  if (count > AVI_AUDIO_BUFFER) {
    Com_Print("^3WARNING: Audio capture buffer overflow -- truncating\n");
    count = AVI_AUDIO_BUFFER;
  }
  // With null samples the call stores nothing, though it may already have flushed older sound.
  if (!samples) return;
  memcpy(avi.audioBuffer + avi.audioBuffered, samples, (size_t)count);
  avi.audioBuffered += count;
}

void CL_AviTakeVideoFrame() {
  if (!avi.open || !clg.re.CaptureVideoFrame) return;
  // The renderer reads back into 16-byte aligned memory.
  byte *aligned = (byte *)(((uintptr_t)avi.captureBuffer + 15) & ~(uintptr_t)15);
  clg.re.CaptureVideoFrame(avi.width, avi.height, aligned, avi.encodeBuffer, avi.motionJpeg);
}

int CL_AviIsRecording() { return avi.open; }

clientConnectionCapture_t *CL_AviCapture() { return &clc.capture; }

namespace {

// Appends the side file's entries to the AVI file; false when it has none.
bool AppendIndex() {
  char indexName[AVI_MAX_NAME + 16];
  Com_sprintf(indexName, sizeof(indexName), "%s.index.dat", avi.fileName);
  avi.headerPos = 0;
  // Each entry takes 16 bytes. With 3 entries the size stored at offset 4 is 48 and the side file
  // is 56 bytes long.
  Put4((uint32_t)avi.indexEntries * 16);
  if (FS_Seek(avi.indexFile, 4, FS_SEEK_SET) != 0) FailWrite();
  WriteOrFail(avi.indexFile, avi.header, 4);
  // The side file was open for writing only, so it is closed and opened again to be read. The
  // checked close reports a failure before the index is copied.
  int written = FS_CloseChecked(avi.indexFile);
  avi.indexFile = 0;
  if (!written) FailWrite();
  int length = FS_Home_FOpenFileRead(indexName, &avi.indexFile);
  if (length <= 0) {
    CloseHandles();
    return false;
  }
  byte block[AVI_HEADER_BUFFER];
  for (int done = 0; done < length;) {
    int want = length - done < (int)sizeof(block) ? length - done : (int)sizeof(block);
    if (FS_Read(block, want, avi.indexFile) != want) FailWrite();
    WriteOrFail(avi.file, block, want);
    done += want;
  }
  avi.fileSize += (uint32_t)length;
  FS_Close(avi.indexFile);
  avi.indexFile = 0;
  FS_HomeRemove(indexName);
  return true;
}

}  // namespace

int CL_AviClose() {
  if (!avi.open) return 0;
  // Buffered sound has to be written before the index is appended, as it adds a chunk and an index
  // entry of its own.
  CL_AviFlushAudio();
  FreeBuffers();
  if (avi.pipe) {
    Com_Print("Wrote %d:%d frames to pipe:%s\n", avi.videoFrames, avi.audioChunks, avi.fileName);
    FS_PipeClose(avi.file);
    avi.file = 0;
    avi.open = avi.pipe = 0;
    return 1;
  }
  avi.open = 0;
  if (!AppendIndex()) return 0;
  // Built only now that the flush and AppendIndex are done with the header buffer and the counts
  // are final.
  CL_AviChunkStack();
  Store4(4, avi.fileSize - 8);
  Store4((int)avi.moviOffset + 4, avi.moviSize);
  if (FS_Seek(avi.file, 0, FS_SEEK_SET) != 0) FailWrite();
  // Leaves out the last 4 bytes, the `movi` code, which is already in the file and does not
  // change.
  WriteOrFail(avi.file, avi.header, avi.headerPos - 4);
  int written = FS_CloseChecked(avi.file);
  avi.file = 0;
  if (!written) FailWrite();
  Com_DevPrint("Wrote %d:%d frames to %s\n", avi.videoFrames, avi.audioChunks, avi.fileName);
  return 1;
}

// Lets a test reach the split without writing gigabytes. The value also applies to the file opened
// after a split, until it is set again or reset.
void CL_AviSetFileSizeForTests(uint32_t size) { testStartSize = size; }

void CL_AviResetForTests() {
  CloseHandles();
  FreeBuffers();
  memset(&avi, 0, sizeof(avi));
  testStartSize = 0;
}

// ---- The capture commands ----

namespace {

// The extension video-pipe takes from its name (cut from path), or "mp4".
void TakePipeExtension(char *path, char *extension, int size) {
  Orv_strncpyz(extension, "mp4", size);
  char *slash = strrchr(path, '/');
  // Only a dot after the last slash counts. `videos/clip.mkv` gives `videos/clip` and `mkv`;
  // `videos/clip.` loses its dot and keeps `mp4`.
  char *dot = strrchr(slash ? slash : path, '.');
  if (!dot) return;
  if (dot[1]) Orv_strncpyz(extension, dot + 1, size);
  *dot = '\0';
}

bool FirstFreeName(char *path, int size, const char *extension) {
  for (int i = 0; i <= 9999; i++) {
    char name[MAX_QPATH];
    Com_sprintf(name, sizeof(name), "videos/video%04d.%s", i, extension);
    // The test includes the extension but the path handed back does not, since the caller appends
    // it.
    if (FS_HomeFileExists(name)) continue;
    Com_sprintf(path, size, "videos/video%04d", i);
    return true;
  }
  return false;
}

}  // namespace

void CL_StartCapture_f() {
  const char *command = Cmd_ArgAt(0);
  if (!clc.demoplaying) {
    Com_Print("The %s command can only be used when playing back demos\n", command);
    return;
  }
  // One function serves both commands; the word typed decides between file and pipe.
  int toPipe = !strcmp(command, "video-pipe");
  char path[MAX_QPATH];
  char extension[MAX_QPATH];
  Orv_strncpyz(extension, toPipe ? "mp4" : "avi", sizeof(extension));
  if (Cmd_ArgCount() >= 2) {
    Com_sprintf(path, sizeof(path), "videos/%s", Cmd_ArgAt(1));
    if (toPipe) TakePipeExtension(path, extension, sizeof(extension));
  } else if (!FirstFreeName(path, sizeof(path), extension)) {
    Com_Print("^1ERROR: no free file names to create video\n");
    return;
  }
  clc.aviVideoFrameRemainder = 0;
  clc.capture = {};
  // Kept without extension because SplitFile appends its own number and `.avi`. The first file
  // bears no number.
  Orv_strncpyz(clc.videoName, path, AVI_MAX_NAME);
  clc.videoIndex = 0;
  char name[MAX_QPATH * 2 + 2];
  Com_sprintf(name, sizeof(name), "%s.%s", clc.videoName, extension);
  CL_AviOpen(name, toPipe);
}

void CL_EndCapture_f() { CL_AviClose(); }

void CL_CompleteVideoFile(const char *args, int argNum) {
  // Argument 2 is the first word after the command, the only one that names a file.
  if (argNum == 2) Field_CompleteFileName("videos", "avi", 1, 0);
  (void)args;
}
