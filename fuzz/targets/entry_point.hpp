#pragma once
// A target's entry point. libFuzzer calls LLVMFuzzerTestOneInput; the corpus replay links every target into one
// program, where the build names each entry point after its target (vexo_fuzz_replay_<name>).
#ifndef VEXO_FUZZ_ENTRY_POINT
#define VEXO_FUZZ_ENTRY_POINT LLVMFuzzerTestOneInput
#endif
