#pragma once
// A loopback port for a program a test starts and then dials.
#include <cstdint>

namespace vexo::test {

// A port that was free on 127.0.0.1 a moment ago, drawn at random below the kernel's ephemeral range: the
// fakes and listeners other tests bind to port 0 get ephemeral ports, so they cannot take it before the
// program does. 0 when none was found.
std::uint16_t free_port();

}  // namespace vexo::test
