// The sandbox's lockdown step alone: what the vexo executable does when started in that mode.
#include "sandbox/lockdown/lockdown.hpp"

int main(int argc, char** argv) { vexo::sandbox::lockdown::run_lockdown(argc, argv); }
