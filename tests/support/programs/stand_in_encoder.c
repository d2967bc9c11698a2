/* Stands in for the encoder program a capture pipes into: writes each of
   its arguments on a line of "<last argument>.args", copies its standard
   input to the last argument and says so on its error output. With the
   argument "-stand-in-quit" it reads 4 bytes and ends, as an encoder that
   failed. */
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-stand-in-quit")) {
      char first[4];
      return fread(first, 1, sizeof(first), stdin) == sizeof(first) ? 3 : 4;
    }
  }
  const char *output = argv[argc - 1];
  char argsPath[4096];
  snprintf(argsPath, sizeof(argsPath), "%s.args", output);
  FILE *args = fopen(argsPath, "w");
  FILE *out = fopen(output, "wb");
  if (!args || !out) return 1;
  for (int i = 1; i < argc; i++) fprintf(args, "%s\n", argv[i]);
  fclose(args);
  char block[4096];
  size_t n;
  long total = 0;
  while ((n = fread(block, 1, sizeof(block), stdin)) > 0) {
    fwrite(block, 1, n, out);
    total += (long)n;
  }
  fclose(out);
  fprintf(stderr, "stand-in encoder: %ld bytes\n", total);
  return 0;
}
