/* The floor of the shell benchmarks: a program that does nothing, linked against the same shared libraries as
   vexo (see empty_program.cmake). With "--frame" it reads one length-prefixed message on standard input and
   answers with one, as the relay does with a ping. */
#include <stdint.h>
#include <string.h>
#include <unistd.h>

static int read_exact(char* buffer, size_t length) {
  while (length > 0) {
    const ssize_t got = read(0, buffer, length);
    if (got <= 0) return 0;
    buffer += got;
    length -= (size_t)got;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "--frame") != 0) return 0;
  uint32_t length = 0;
  static char body[65536];
  if (!read_exact((char*)&length, sizeof length) || length > sizeof body || !read_exact(body, length)) return 1;
  static const char answer[] = "{\"type\":\"pong\"}";
  const uint32_t answer_length = sizeof answer - 1;
  char frame[sizeof answer_length + sizeof answer];
  memcpy(frame, &answer_length, sizeof answer_length);
  memcpy(frame + sizeof answer_length, answer, answer_length);
  return write(1, frame, sizeof answer_length + answer_length) > 0 ? 0 : 1;
}
