#pragma once
// Puts the calling process (and everything it starts) in a Landlock domain of its own, which only ever grants what
// it was already allowed: its only effect is that the processes inside can no longer trace or open the memory of
// the processes outside, the sandbox's unfiltered proxy bridges above all. Needs no_new_privs. A kernel without
// Landlock (or with only its first version, which would forbid moving files between folders) is left as it is.
namespace vexo::sandbox::lockdown {

void enter_ptrace_fence();

}  // namespace vexo::sandbox::lockdown
