/* A stand-in text converter library for the tests of the converter bridge. It exports the converter's entry
 * points, writes the RTF it is fed to the target file unchanged, and, when QZR_FAKECNV_LOG names a file,
 * appends a line per call with its arguments and the bytes it got, so that two drivers of it (the bridge
 * and a Python script) can be set against each other.
 *
 * Built in variants: FAKECNV_NO_INIT leaves out InitConverter32, FAKECNV_NO_RTF leaves out RtfToForeign32,
 * FAKECNV_MINIMAL leaves out RegisterApp and UninitConverter.
 *
 * Behaviour by environment:
 *   QZR_FAKECNV_INIT    what InitConverter32 answers (default 1)
 *   QZR_FAKECNV_RESULT  what RtfToForeign32 answers when it has written the file (default 0; "0xFFFB" works)
 *   QZR_FAKECNV_EXTRA   how many more reads it asks for after the first that answered 0 (default 0)
 *
 * Blocks arrive by address; a block this library answers (RegisterApp) comes from calloc, to be released by
 * the caller with free. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int32_t (*ReadCallback)(int32_t, int32_t);

static long EnvNumber(const char* name, long fallback) {
  const char* text = getenv(name);
  return text && *text ? strtol(text, NULL, 0) : fallback;
}

static FILE* OpenLog(void) {
  const char* path = getenv("QZR_FAKECNV_LOG");
  return path && *path ? fopen(path, "ab") : NULL;
}

static void LogHex(FILE* log, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) fprintf(log, "%s%02X", i ? " " : "", bytes[i]);
}

static void LogText(FILE* log, const char* label, const void* text) {
  fprintf(log, " %s=", label);
  if (text)
    LogHex(log, (const uint8_t*)text, strlen((const char*)text));
  else
    fputs("null", log);
}

#ifndef FAKECNV_NO_INIT
int32_t InitConverter32(void* window, const char* moduleName) {
  FILE* log = OpenLog();
  if (log) {
    fprintf(log, "InitConverter32 window=%s", window ? "set" : "null");
    LogText(log, "module", moduleName);
    fputc('\n', log);
    fclose(log);
  }
  return (int32_t)EnvNumber("QZR_FAKECNV_INIT", 1);
}
#endif

#ifndef FAKECNV_MINIMAL
void* RegisterApp(int32_t flags, const void* registration) {
  FILE* log = OpenLog();
  if (log) {
    fprintf(log, "RegisterApp flags=%d block=", (int)flags);
    if (registration) {
      const uint8_t* bytes = (const uint8_t*)registration;
      LogHex(log, bytes, (size_t)(bytes[0] | bytes[1] << 8));
    } else {
      fputs("null", log);
    }
    fputc('\n', log);
    fclose(log);
  }
  /* The caller owns the answer; a leak shows in its sanitizer. */
  return calloc(1, 16);
}

void UninitConverter(void) {
  FILE* log = OpenLog();
  if (log) {
    fputs("UninitConverter\n", log);
    fclose(log);
  }
}
#endif

#ifndef FAKECNV_NO_RTF
/* 32-bit FNV-1a of a piece, so that the log names the bytes without holding them. */
static uint32_t Hash(const uint8_t* bytes, size_t count) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

int16_t RtfToForeign32(void* fileName, void* storage, void* transfer, void* className, ReadCallback read) {
  FILE* log = OpenLog();
  if (log) {
    fputs("RtfToForeign32", log);
    LogText(log, "file", fileName);
    fprintf(log, " storage=%s", storage ? "set" : "null");
    LogText(log, "class", className);
    fprintf(log, " transfer=%s read=%s\n", transfer ? "set" : "null", read ? "set" : "null");
  }
  FILE* out = fileName ? fopen((const char*)fileName, "wb") : NULL;
  if (!out || !transfer || !read) {
    if (out) fclose(out);
    if (log) fclose(log);
    return -2;
  }
  long extra = EnvNumber("QZR_FAKECNV_EXTRA", 0);
  uint32_t total = 0;
  for (;;) {
    const int32_t n = read(0, 0);
    if (log) fprintf(log, "read %d", (int)n);
    if (n > 0) {
      if (log) fprintf(log, " %08X", (unsigned)Hash((const uint8_t*)transfer, (size_t)n));
      fwrite(transfer, 1, (size_t)n, out);
      total += (uint32_t)n;
    }
    if (log) fputc('\n', log);
    if (n <= 0 && extra-- <= 0) break;
  }
  fclose(out);
  if (log) {
    fprintf(log, "wrote %u\n", (unsigned)total);
    fclose(log);
  }
  return (int16_t)EnvNumber("QZR_FAKECNV_RESULT", 0);
}
#endif
