#pragma once
// A target that holds several related readers picks one by the first input byte: the letter naming a reader
// (so seed files stay readable), or else that byte modulo the number of readers. The rest is the reader's
// input.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vexo::fuzz {

struct Reader {
  char tag;
  void (*read)(std::string_view bytes);
};

template <std::size_t N>
void dispatch(const Reader (&readers)[N], const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  for (const auto& reader : readers) {
    if (static_cast<unsigned char>(reader.tag) == data[0]) return reader.read(rest);
  }
  readers[data[0] % N].read(rest);
}

// Stops the run when a reader's promise is broken, so the fuzzer keeps the input.
inline void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace vexo::fuzz
