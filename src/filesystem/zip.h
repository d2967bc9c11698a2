// Zip archive reader: single-disk archives with 32-bit sizes and offsets,
// stored (0) and raw-deflate (8) entries. Private to the filesystem.
//
// Every operation reports failure through its result code and never raises
// an engine error. All memory comes from the zone.
#pragma once

#include <cstdio>

#include "core/types.h"

// Result codes.
enum : int {
  ZIP_OK = 0,
  ZIP_ERRNO = -1,          // an input/output error (failed seek, short read)
  ZIP_END_OF_LIST = -100,  // end of the entry list, or no entry stream when one is needed
  ZIP_PARAM_ERROR = -102,  // no archive, no current entry, a name too long
  ZIP_BAD_ARCHIVE = -103,  // bad signature, local header disagrees, unsupported method
  ZIP_INTERNAL = -104,     // an allocation failed
};
// Reads of deflated data may also return zlib's -2 (stream error), -3 (data
// error) and -5 (no progress possible).

inline constexpr int ZIP_BUFFER_SIZE = 65536;
inline constexpr int ZIP_MAX_NAME = 256;

// A decoded central-directory header, every field widened to 64 bits.
struct zipEntryInfo_t {
  int64_t versionMadeBy;
  int64_t versionNeeded;
  int64_t flags;
  int64_t method;
  int64_t dosDate;
  int64_t crc;
  int64_t compressedSize;
  int64_t uncompressedSize;
  int64_t nameLength;
  int64_t extraLength;
  int64_t commentLength;
  int64_t diskStart;
  int64_t internalAttributes;
  int64_t externalAttributes;
  // The DOS date split up: month 0-11, the full year.
  int64_t seconds, minutes, hours, day, month, year;
};

struct zipEntryStream_t;

struct zipArchive_t {
  FILE *stream;
  int64_t entryCount;     // from the end record
  int64_t commentLength;  // of the archive comment
  int64_t archiveOffset;  // bytes before the archive inside the file
  int64_t entryIndex;     // of the current entry
  int64_t entryPos;       // central-directory position of the current entry
  int entryValid;         // the current entry's header was read successfully
  int64_t endRecordPos;
  int64_t centralSize;
  int64_t centralOffset;
  zipEntryInfo_t entry;       // the current entry's header
  int64_t localHeaderOffset;  // of the current entry
  zipEntryStream_t *open;     // the open entry stream, or NULL
};

struct zipGlobalInfo_t {
  int64_t entryCount;
  int64_t commentLength;
};

// Opens path; an archive with no current entry, or NULL when the file does
// not open or is not a single-disk zip archive. Close with Zip_CloseArchive.
zipArchive_t *Zip_OpenArchive(const char *path);
// A second record for the same file: a new stream on path and a copy of the
// archive's state (current entry included), with no entry open; NULL when
// the file does not open.
zipArchive_t *Zip_ReopenArchive(const char *path, const zipArchive_t *archive);
// Closes an open entry, the stream, and frees the record (-102 for NULL).
int Zip_CloseArchive(zipArchive_t *archive);

int Zip_GetGlobalInfo(zipArchive_t *archive, zipGlobalInfo_t *out);
// Reads the archive comment into buffer (terminated when shorter than
// size); the count read or a negative code.
int Zip_ReadGlobalComment(zipArchive_t *archive, char *buffer, int size);

// Move the current entry: 0, -100 past the last, or another negative code.
int Zip_FirstEntry(zipArchive_t *archive);
int Zip_NextEntry(zipArchive_t *archive);
// The current entry's central-directory position, to come back to it with
// Zip_SetEntryPos (which returns 0 whenever an archive was given; the
// current-entry flag tells whether the header there was readable).
int Zip_GetEntryPos(zipArchive_t *archive, int64_t *pos);
int Zip_SetEntryPos(zipArchive_t *archive, int64_t pos);
// Decodes the current header again into info (when given) and copies name,
// extra field and comment into the buffers given (NULL: skipped). A name or
// comment shorter than its buffer is terminated; one as long is not.
int Zip_GetEntryInfo(zipArchive_t *archive, zipEntryInfo_t *info, char *name, int64_t nameSize,
                     void *extra, int64_t extraSize, char *comment, int64_t commentSize);
// Finds an entry by name (caseSensitivity 1: exact, else folded); 0 found,
// -100 not found (the earlier current entry is restored), -102 bad name.
int Zip_LocateEntry(zipArchive_t *archive, const char *name, int caseSensitivity);
// 0 equal, -1 when a sorts first, 1 otherwise.
int Zip_NameCompare(const char *a, const char *b, int caseSensitivity);

// Opens the current entry for reading (an entry already open is closed
// first). 0, or a negative code with no entry left open. Encrypted entries
// and local headers that disagree with the central one give -103.
int Zip_OpenEntry(zipArchive_t *archive);
// Delivers up to length bytes of the open entry; the count (0 at the end)
// or a negative code. Any length works; requests past the end are cut.
int Zip_ReadEntry(zipArchive_t *archive, void *buffer, int length);
// Uncompressed bytes delivered so far (-102 without an entry stream).
int64_t Zip_TellEntry(zipArchive_t *archive);
// 1 when nothing is left to deliver, 0 otherwise (-102 without a stream).
int Zip_EntryAtEnd(zipArchive_t *archive);
// Reads the open entry's local extra field; with no buffer, the bytes of it
// not yet read.
int Zip_ReadLocalExtra(zipArchive_t *archive, void *buffer, int size);
// Ends the entry stream (-102 when none is open).
int Zip_CloseEntry(zipArchive_t *archive);

// Memory callbacks handed to inflate: the small zone.
void *Zip_ZoneAlloc(void *opaque, unsigned items, unsigned size);
void Zip_ZoneFree(void *opaque, void *block);
