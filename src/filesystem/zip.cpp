// Zip archive reader: the end record, the central directory and entry
// streams (stored and raw deflate through zlib).
#include "filesystem/zip.h"

#include <zlib.h>

#include <cstring>

#include "core/memory.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr int kCentralHeaderSize = 46;
constexpr int kLocalHeaderSize = 30;
constexpr int kEndRecordSize = 22;
// The distance counts back from the end of the file and includes the 22-byte end record, so the
// record is found behind an archive comment of up to 65513 bytes.
constexpr int64_t kEndSearchLimit = 65535;
constexpr int kSearchStep = 1024;
constexpr int64_t kFlagEncrypted = 1;
constexpr int64_t kFlagDataDescriptor = 8;

}  // namespace

// State of one open entry, built by Zip_OpenEntry and freed by FreeStream. Zip_OpenEntry does not
// set extraRead, delivered or streamEnded, so these rely on Z_Malloc returning a zeroed block.
struct zipEntryStream_t {
  byte *input;
  // next_in and avail_in are the cursor into input for stored entries too, although inflate is
  // never set up for them.
  z_stream zs;
  int inflateReady;
  int64_t dataPos;  // next compressed byte, relative to the archive
  int64_t extraPos, extraLength, extraRead;
  uint32_t crc;
  // Bytes not yet read from the file. What already sits in input is no longer counted here.
  int64_t compressedLeft;
  int64_t uncompressedLeft;
  int64_t delivered;
  int streamEnded;  // the deflate data ended, perhaps before the stated size
  int method;
  // Borrowed from the archive record, which closes it; FreeStream must leave it open.
  FILE *stream;
  int64_t archiveOffset;
};

namespace {

uint32_t LE16(const byte *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
uint32_t LE32(const byte *p) { return LE16(p) | (LE16(p + 2) << 16); }

// A negative position fails here without moving the stream.
bool SeekTo(FILE *f, int64_t pos) { return pos >= 0 && fseeko(f, (off_t)pos, SEEK_SET) == 0; }

bool ReadExact(FILE *f, void *buffer, int64_t length) {
  return length <= 0 || fread(buffer, 1, (size_t)length, f) == (size_t)length;
}

// Position of the end record, searched backwards over the last 65535 bytes
// in overlapping blocks; 0 when not found.
int64_t FindCentralDir(FILE *f) {
  if (fseeko(f, 0, SEEK_END) != 0) return 0;
  int64_t size = ftello(f);
  if (size <= 0) return 0;
  int64_t limit = size < kEndSearchLimit ? size : kEndSearchLimit;
  // Four bytes more than a step, so neighbouring blocks overlap and a signature across a block
  // edge is still seen whole. In a 5000-byte file the first block covers 3972 to 4999 and the
  // second 2948 to 3975.
  byte block[kSearchStep + 4];
  int64_t distance = 4;
  while (distance < limit) {
    distance = distance + kSearchStep > limit ? limit : distance + kSearchStep;
    int64_t start = size - distance;
    int64_t readLength = distance < kSearchStep + 4 ? distance : kSearchStep + 4;
    if (!SeekTo(f, start) || !ReadExact(f, block, readLength)) return 0;
    // Scans from the back so that the signature nearest the end of the file wins.
    for (int64_t i = readLength - 4; i >= 0; i--) {
      if (block[i] == 'P' && block[i + 1] == 'K' && block[i + 2] == 5 && block[i + 3] == 6) {
        // Position 0 doubles as "not found", so a match there is passed over.
        if (start + i != 0) return start + i;
      }
    }
  }
  return 0;
}

// Unpacks the DOS bit fields, whose seconds count in steps of two. A low half of 0x6B2F gives 13
// hours, 25 minutes and 15 * 2 = 30 seconds. A month field of 6 becomes 5, and a year field of 44
// becomes 2024.
void DecodeDate(zipEntryInfo_t *info) {
  uint64_t w = (uint64_t)info->dosDate;
  info->seconds = 2 * (w & 0x1f);
  info->minutes = (w >> 5) & 0x3f;
  info->hours = (w >> 11) & 0x1f;
  info->day = (w >> 16) & 0x1f;
  info->month = (int64_t)((w >> 21) & 0xf) - 1;
  info->year = (int64_t)((w >> 25) & 0x7f) + 1980;
}

// Copies min(length, size) bytes of a variable field into buffer, skipping
// the rest; the buffer is terminated when terminate is set and the field is
// shorter than it.
int ReadField(FILE *f, int64_t length, void *buffer, int64_t size, bool terminate) {
  // On success the stream stands just past the field, however much was copied, because the caller
  // reads the next field from there. With length 300 and size 256, 256 bytes are copied, 44 are
  // skipped and no terminator is written.
  int64_t take = 0;
  if (buffer && size > 0) {
    take = length < size ? length : size;
    if (terminate && length < size) ((char *)buffer)[length] = 0;
    if (!ReadExact(f, buffer, take)) return ZIP_ERRNO;
  }
  if (length > take && fseeko(f, (off_t)(length - take), SEEK_CUR) != 0) return ZIP_ERRNO;
  return ZIP_OK;
}

// Reads the central header at the current entry position.
int ReadCentralHeader(zipArchive_t *a, zipEntryInfo_t *info, int64_t *localOffset, char *name,
                      int64_t nameSize, void *extra, int64_t extraSize, char *comment,
                      int64_t commentSize) {
  byte h[kCentralHeaderSize];
  // entryPos counts from the start of the archive, so the bytes in front of the archive are added
  // to get a file position.
  if (!SeekTo(a->stream, a->archiveOffset + a->entryPos)) return ZIP_ERRNO;
  if (!ReadExact(a->stream, h, sizeof(h))) return ZIP_ERRNO;
  if (LE32(h) != kCentralSignature) return ZIP_BAD_ARCHIVE;
  zipEntryInfo_t e = {};
  e.versionMadeBy = LE16(h + 4);
  e.versionNeeded = LE16(h + 6);
  e.flags = LE16(h + 8);
  e.method = LE16(h + 10);
  e.dosDate = LE32(h + 12);
  e.crc = LE32(h + 16);
  e.compressedSize = LE32(h + 20);
  e.uncompressedSize = LE32(h + 24);
  e.nameLength = LE16(h + 28);
  e.extraLength = LE16(h + 30);
  e.commentLength = LE16(h + 32);
  e.diskStart = LE16(h + 34);
  e.internalAttributes = LE16(h + 36);
  e.externalAttributes = LE32(h + 38);
  DecodeDate(&e);
  *localOffset = LE32(h + 42);

  // The three fields follow the fixed header in this order, so each must be consumed even when no
  // buffer wants it.
  int err = ReadField(a->stream, e.nameLength, name, nameSize, true);
  if (err == ZIP_OK) err = ReadField(a->stream, e.extraLength, extra, extraSize, false);
  if (err == ZIP_OK) err = ReadField(a->stream, e.commentLength, comment, commentSize, true);
  if (err != ZIP_OK) return err;
  // Written only after all the reads succeeded, so a failure leaves the caller's info as it was;
  // localOffset has been set by then.
  if (info) *info = e;
  return ZIP_OK;
}

// Every move of the current entry ends here. On failure the old entry data stays in the record, so
// entryValid must be checked before a->entry is used.
int ReadCurrentHeader(zipArchive_t *a) {
  int err =
      ReadCentralHeader(a, &a->entry, &a->localHeaderOffset, nullptr, 0, nullptr, 0, nullptr, 0);
  a->entryValid = err == ZIP_OK;
  return err;
}

// Reads and checks the local header against the central one; the local
// extra field's length comes back.
int CheckLocalHeader(zipArchive_t *a, int64_t *extraLength) {
  byte h[kLocalHeaderSize];
  const zipEntryInfo_t &c = a->entry;
  // The offset comes from the central header, so a failed seek counts as a bad archive, while a
  // short read below is an input/output error.
  if (!SeekTo(a->stream, a->archiveOffset + a->localHeaderOffset)) return ZIP_BAD_ARCHIVE;
  if (!ReadExact(a->stream, h, sizeof(h))) return ZIP_ERRNO;
  if (LE32(h) != kLocalSignature) return ZIP_BAD_ARCHIVE;
  int64_t flags = LE16(h + 6);
  int64_t method = LE16(h + 8);
  // Both headers must name the same method, and it must be one that Zip_ReadEntry can decode.
  if (method != c.method || (method != 0 && method != Z_DEFLATED)) return ZIP_BAD_ARCHIVE;
  if ((flags | c.flags) & kFlagEncrypted) return ZIP_BAD_ARCHIVE;
  // With a data descriptor the real CRC and sizes follow the data and the local fields may be
  // zero, so they are compared only without one. Zip_OpenEntry takes the central values in either
  // case.
  if (!(flags & kFlagDataDescriptor)) {
    if (LE32(h + 14) != c.crc || LE32(h + 18) != c.compressedSize ||
        LE32(h + 22) != c.uncompressedSize)
      return ZIP_BAD_ARCHIVE;
  }
  // Zip_OpenEntry finds the data by the central name length, so a different local length would
  // shift the start of the data.
  if (LE16(h + 26) != c.nameLength) return ZIP_BAD_ARCHIVE;
  *extraLength = LE16(h + 28);
  return ZIP_OK;
}

void FreeStream(zipEntryStream_t *s) {
  // inflateEnd needs zs, which lives inside s, so it must run before s is freed. The flag skips it
  // for stored entries and after a failed inflateInit2.
  if (s->inflateReady) inflateEnd(&s->zs);
  Z_Free(s->input);
  Z_Free(s);
}

// Refills the input buffer; 0 or a negative code.
int Refill(zipEntryStream_t *s) {
  // With 70000 compressed bytes left, the first call reads 65536 and the next 4464.
  int64_t want = s->compressedLeft < ZIP_BUFFER_SIZE ? s->compressedLeft : ZIP_BUFFER_SIZE;
  // Seek every time: header reads on the same record may have moved the stream.
  if (!SeekTo(s->stream, s->archiveOffset + s->dataPos)) return ZIP_ERRNO;
  if (!ReadExact(s->stream, s->input, want)) return ZIP_ERRNO;
  // The counters move only after a complete read, so a failed refill can be tried again from the
  // same place.
  s->dataPos += want;
  s->compressedLeft -= want;
  s->zs.next_in = s->input;
  s->zs.avail_in = (uInt)want;
  return ZIP_OK;
}

// One step of inflate into out; the bytes produced, or a negative code, with
// *ended set at the end of the deflate stream.
int InflateStep(zipEntryStream_t *s, byte *out, int length, bool *ended) {
  s->zs.next_out = out;
  s->zs.avail_out = (uInt)length;
  uLong before = s->zs.total_out;
  int err = inflate(&s->zs, Z_SYNC_FLUSH);
  // inflate returns a status and not a count, so the output is measured by how far total_out
  // moved.
  int produced = (int)(s->zs.total_out - before);
  s->uncompressedLeft -= produced;
  if (err == Z_STREAM_END)
    *ended = true;
  else if (err == Z_NEED_DICT)
    return Z_DATA_ERROR;
  else if (err == Z_MEM_ERROR)
    return ZIP_INTERNAL;
  else if (err != Z_OK)
    return err;
  return produced;
}

}  // namespace

void *Zip_ZoneAlloc(void *, unsigned items, unsigned size) {
  // Multiplied in 64 bits so that the product cannot wrap before the check; the limit is what the
  // int parameter of Z_SmallMalloc can hold.
  uint64_t bytes = (uint64_t)items * size;
  if (bytes > 0x7fffffff) return nullptr;
  return Z_SmallMalloc((int)bytes);
}

void Zip_ZoneFree(void *, void *block) { Z_Free(block); }

zipArchive_t *Zip_OpenArchive(const char *path) {
  if (!path) return nullptr;
  FILE *f = Sys_OpenFile(path, "rb");
  if (!f) return nullptr;
  int64_t endPos = FindCentralDir(f);
  byte h[kEndRecordSize];
  bool ok = endPos > 0 && SeekTo(f, endPos) && ReadExact(f, h, sizeof(h));
  int64_t centralSize = ok ? LE32(h + 12) : 0;
  int64_t centralOffset = ok ? LE32(h + 16) : 0;
  // Both disk numbers must be zero and the two entry counts equal, which holds for a single-disk
  // archive. The last test keeps archiveOffset from going negative.
  ok = ok && LE16(h + 4) == 0 && LE16(h + 6) == 0 && LE16(h + 8) == LE16(h + 10) &&
       endPos >= centralOffset + centralSize;
  if (!ok) {
    fclose(f);
    return nullptr;
  }
  zipArchive_t *a = (zipArchive_t *)Z_Malloc((int)sizeof(zipArchive_t));
  a->stream = f;
  a->entryCount = LE16(h + 10);
  a->commentLength = LE16(h + 20);
  // The central directory ends where the end record begins, so any surplus is data in front of the
  // archive. With the end record at 1500, an offset of 900 and a size of 100, the archive starts
  // at byte 500.
  a->archiveOffset = endPos - centralOffset - centralSize;
  a->endRecordPos = endPos;
  a->centralSize = centralSize;
  a->centralOffset = centralOffset;
  return a;
}

zipArchive_t *Zip_ReopenArchive(const char *path, const zipArchive_t *archive) {
  if (!path || !archive) return nullptr;
  FILE *f = Sys_OpenFile(path, "rb");
  if (!f) return nullptr;
  // The directory is not read again, so path must name the same unchanged file that the copied
  // positions describe.
  zipArchive_t *a = (zipArchive_t *)Z_Malloc((int)sizeof(zipArchive_t));
  *a = *archive;
  a->stream = f;
  // The entry stream belongs to the first record; keeping the pointer would make both records free
  // it.
  a->open = nullptr;
  return a;
}

int Zip_CloseArchive(zipArchive_t *archive) {
  if (!archive) return ZIP_PARAM_ERROR;
  if (archive->open) Zip_CloseEntry(archive);
  fclose(archive->stream);
  Z_Free(archive);
  return ZIP_OK;
}

int Zip_GetGlobalInfo(zipArchive_t *archive, zipGlobalInfo_t *out) {
  if (!archive || !out) return ZIP_PARAM_ERROR;
  out->entryCount = archive->entryCount;
  out->commentLength = archive->commentLength;
  return ZIP_OK;
}

int Zip_ReadGlobalComment(zipArchive_t *archive, char *buffer, int size) {
  if (!archive || !buffer || size <= 0) return ZIP_PARAM_ERROR;
  int64_t take = archive->commentLength < size ? archive->commentLength : size;
  // endRecordPos is already a position in the file, so archiveOffset is not added here.
  if (!SeekTo(archive->stream, archive->endRecordPos + kEndRecordSize)) return ZIP_ERRNO;
  buffer[0] = 0;
  if (!ReadExact(archive->stream, buffer, take)) return ZIP_ERRNO;
  if (archive->commentLength < size) buffer[archive->commentLength] = 0;
  return (int)take;
}

int Zip_FirstEntry(zipArchive_t *archive) {
  if (!archive) return ZIP_PARAM_ERROR;
  archive->entryIndex = 0;
  archive->entryPos = archive->centralOffset;
  return ReadCurrentHeader(archive);
}

int Zip_NextEntry(zipArchive_t *archive) {
  if (!archive) return ZIP_PARAM_ERROR;
  // Returns before anything moves, so the last entry stays current after the end is reported.
  if (!archive->entryValid || archive->entryIndex + 1 >= archive->entryCount)
    return ZIP_END_OF_LIST;
  const zipEntryInfo_t &e = archive->entry;
  // Steps over the fixed header and its three variable fields: 46 + 9 = 55 bytes for a 9-character
  // name with no extra field or comment. This must come before ReadCurrentHeader, which overwrites
  // the lengths.
  archive->entryPos += kCentralHeaderSize + e.nameLength + e.extraLength + e.commentLength;
  archive->entryIndex++;
  return ReadCurrentHeader(archive);
}

int Zip_GetEntryPos(zipArchive_t *archive, int64_t *pos) {
  if (!archive || !pos) return ZIP_PARAM_ERROR;
  if (!archive->entryValid) return ZIP_END_OF_LIST;
  *pos = archive->entryPos;
  return ZIP_OK;
}

int Zip_SetEntryPos(zipArchive_t *archive, int64_t pos) {
  if (!archive) return ZIP_PARAM_ERROR;
  archive->entryPos = pos;
  ReadCurrentHeader(archive);
  return ZIP_OK;
}

int Zip_GetEntryInfo(zipArchive_t *archive, zipEntryInfo_t *info, char *name, int64_t nameSize,
                     void *extra, int64_t extraSize, char *comment, int64_t commentSize) {
  if (!archive || !archive->entryValid) return ZIP_PARAM_ERROR;
  // Needed only for the call. The record's own offset and current entry stay unchanged.
  int64_t localOffset;
  return ReadCentralHeader(archive, info, &localOffset, name, nameSize, extra, extraSize, comment,
                           commentSize);
}

// Folds ASCII letters to upper case, which also affects the order: "a" sorts before "_" when
// folded but after it when exact. Bytes compare as unsigned.
int Zip_NameCompare(const char *a, const char *b, int caseSensitivity) {
  for (;; a++, b++) {
    int ca = (unsigned char)*a, cb = (unsigned char)*b;
    if (caseSensitivity != 1) {
      if (ca >= 'a' && ca <= 'z') ca -= 'a' - 'A';
      if (cb >= 'a' && cb <= 'z') cb -= 'a' - 'A';
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) return 0;
  }
}

int Zip_LocateEntry(zipArchive_t *archive, const char *name, int caseSensitivity) {
  if (!archive || !name || strlen(name) >= ZIP_MAX_NAME) return ZIP_PARAM_ERROR;
  if (!archive->entryValid) return ZIP_END_OF_LIST;
  int64_t savedIndex = archive->entryIndex, savedPos = archive->entryPos;
  // Names of 256 bytes or more come back without a terminator, so the extra byte supplies one. A
  // name cut this way has 256 characters and cannot equal the wanted name, which has at most 255.
  char current[ZIP_MAX_NAME + 1];
  // Walks from the first entry and not from the current one, so among duplicate names the first in
  // the directory is found.
  for (int err = Zip_FirstEntry(archive); err == ZIP_OK; err = Zip_NextEntry(archive)) {
    current[ZIP_MAX_NAME] = 0;
    if (Zip_GetEntryInfo(archive, nullptr, current, ZIP_MAX_NAME, nullptr, 0, nullptr, 0) != ZIP_OK)
      break;
    if (Zip_NameCompare(current, name, caseSensitivity) == 0) return ZIP_OK;
  }
  archive->entryIndex = savedIndex;
  archive->entryPos = savedPos;
  // The walk overwrote the decoded header, so restoring the position alone would leave it
  // describing another entry.
  ReadCurrentHeader(archive);
  return ZIP_END_OF_LIST;
}

int Zip_OpenEntry(zipArchive_t *archive) {
  if (!archive || !archive->entryValid) return ZIP_PARAM_ERROR;
  // Happens before the new entry is checked, so the earlier stream is gone even when this call
  // fails.
  if (archive->open) Zip_CloseEntry(archive);
  int64_t extraLength = 0;
  int err = CheckLocalHeader(archive, &extraLength);
  if (err != ZIP_OK) return err;

  zipEntryStream_t *s = (zipEntryStream_t *)Z_Malloc((int)sizeof(zipEntryStream_t));
  s->input = (byte *)Z_Malloc(ZIP_BUFFER_SIZE);
  const zipEntryInfo_t &e = archive->entry;
  s->extraPos = archive->localHeaderOffset + kLocalHeaderSize + e.nameLength;
  s->extraLength = extraLength;
  s->method = (int)e.method;
  if (s->method == Z_DEFLATED) {
    s->zs.zalloc = Zip_ZoneAlloc;
    s->zs.zfree = Zip_ZoneFree;
    // Negative window bits select raw deflate, since zip entries carry no zlib header or trailer.
    if (inflateInit2(&s->zs, -MAX_WBITS) != Z_OK) {
      FreeStream(s);
      return ZIP_INTERNAL;
    }
    s->inflateReady = 1;
  }
  s->crc = (uint32_t)e.crc;
  s->compressedLeft = e.compressedSize;
  s->uncompressedLeft = e.uncompressedSize;
  // The local extra length is used because it may differ from the central one. With a header at 0,
  // a 9-byte name and 4 extra bytes, extraPos is 39 and the data starts at 43.
  s->dataPos = s->extraPos + extraLength;
  s->stream = archive->stream;
  s->archiveOffset = archive->archiveOffset;
  // Set last, so every failure above leaves the archive with no open entry.
  archive->open = s;
  return ZIP_OK;
}

int Zip_ReadEntry(zipArchive_t *archive, void *buffer, int length) {
  if (!archive || !archive->open) return ZIP_PARAM_ERROR;
  zipEntryStream_t *s = archive->open;
  if (!s->input) return ZIP_END_OF_LIST;
  if (length < 0 || (length > 0 && !buffer)) return ZIP_PARAM_ERROR;
  // Cutting the request to the stated size keeps inflate from writing more than the entry claims
  // to hold; at the end want is 0 and the loop does not run.
  int64_t want = length < s->uncompressedLeft ? length : s->uncompressedLeft;
  // Once the deflate data has ended there is nothing more to deliver, even
  // when it ended short of the stated size; whole-file readers see the
  // shortfall in the total.
  if (s->streamEnded) return 0;
  byte *out = (byte *)buffer;
  int done = 0;
  while (done < want) {
    // With no compressed bytes left, inflate still runs below, since it may hold output it had no
    // room for earlier. If it can make no progress it returns a negative code, which ends the
    // loop.
    if (s->zs.avail_in == 0 && s->compressedLeft > 0) {
      int err = Refill(s);
      if (err != ZIP_OK) return err;
    }
    if (s->method == 0) {
      // A stored entry whose data ends before its stated size cannot be
      // completed.
      if (s->zs.avail_in == 0) return done > 0 ? done : ZIP_BAD_ARCHIVE;
      int n = (int)(want - done < s->zs.avail_in ? want - done : s->zs.avail_in);
      memcpy(out + done, s->zs.next_in, (size_t)n);
      s->zs.next_in += n;
      s->zs.avail_in -= (uInt)n;
      // The stored path counts this down itself; for deflate InflateStep has already done it.
      s->uncompressedLeft -= n;
      done += n;
      continue;
    }
    bool ended = false;
    int produced = InflateStep(s, out + done, (int)(want - done), &ended);
    if (produced < 0) return produced;
    done += produced;
    if (ended) {
      s->streamEnded = 1;
      break;
    }
  }
  s->delivered += done;
  return done;
}

int64_t Zip_TellEntry(zipArchive_t *archive) {
  if (!archive || !archive->open) return ZIP_PARAM_ERROR;
  return archive->open->delivered;
}

int Zip_EntryAtEnd(zipArchive_t *archive) {
  if (!archive || !archive->open) return ZIP_PARAM_ERROR;
  return archive->open->uncompressedLeft == 0 ? 1 : 0;
}

int Zip_ReadLocalExtra(zipArchive_t *archive, void *buffer, int size) {
  if (!archive || !archive->open) return ZIP_PARAM_ERROR;
  zipEntryStream_t *s = archive->open;
  // The extra field has its own cursor, so reading it piecewise does not disturb the entry data,
  // as both readers seek before they read.
  int64_t left = s->extraLength - s->extraRead;
  if (!buffer) return (int)left;
  int64_t take = size < left ? size : left;
  if (take <= 0) return 0;
  if (!SeekTo(s->stream, s->archiveOffset + s->extraPos + s->extraRead)) return ZIP_ERRNO;
  if (!ReadExact(s->stream, buffer, take)) return ZIP_ERRNO;
  s->extraRead += take;
  return (int)take;
}

int Zip_CloseEntry(zipArchive_t *archive) {
  if (!archive || !archive->open) return ZIP_PARAM_ERROR;
  FreeStream(archive->open);
  // Clearing the pointer makes a second close return ZIP_PARAM_ERROR. The current entry is kept,
  // so Zip_OpenEntry can start it again from the beginning.
  archive->open = nullptr;
  return ZIP_OK;
}
