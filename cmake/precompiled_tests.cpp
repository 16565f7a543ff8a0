// Empty: its target only builds the test programs' precompiled header (VexoPrecompiled.cmake).
