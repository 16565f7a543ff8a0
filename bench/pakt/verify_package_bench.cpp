// The package check of a 100 MB executable: read, SHA-256 and two Ed25519 verifications (target under 1 s).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "pakt/signing.hpp"
#include "support/ed25519_key.hpp"
#include "support/temp_dir.hpp"

namespace {

// Writes a package directory with a manifest, a large pseudo-random binary and signatures from a
// test key, then repeatedly verifies it against the matching public key. Generating, signing and
// writing happen once, outside the timing.
void BM_VerifyPackage100MB(benchmark::State& state) {
  vexo::test::TempDir dir;
  vexo::test::TestSigningKey signer;
  std::string binary(100u * 1024 * 1024, '\0');
  // A fixed seed gives the same binary on every run.
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= binary.size(); i += 8) {
    const auto word = random();
    std::memcpy(binary.data() + i, &word, 8);
  }
  // The literal is split because a hex escape takes every hex digit that follows, so the E would
  // become part of it. The header has to be in place before the binary is signed below.
  binary.replace(0, 4,
                 "\x7F"
                 "ELF");
  const std::string manifest = R"({"id":"big","name":"Big","version":"1.0"})";
  dir.write("manifest.json", manifest);
  dir.write("binary", binary);
  dir.write("signatures.json", signer.signatures_json(manifest, binary));
  const auto key = *vexo::pakt::ed25519::public_key_from_bytes(signer.public_bytes());

  for (auto _ : state) {
    auto verified = vexo::pakt::signing::verify_package(dir.path(), key);
    if (!verified) state.SkipWithError(verified.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(binary.size()));
}
BENCHMARK(BM_VerifyPackage100MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
