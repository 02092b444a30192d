// The memory of one shader compile. The compiler library makes about a million small
// allocations a skinned vertex shader and walks them as linked lists, pass after pass: taken
// from one region in the order it asks, handed back to it by size and dropped whole after the
// compile, they cost nothing to take and sit close together, which halves the compile time.
// Between the first two calls the library's allocations come from the region; whatever the
// tool itself keeps (the sources it reads for an include) is taken with the region paused.
#pragma once

// Compile allocations come from the region from here on.
void ShaderArenaBegin();
// Allocations go to the ordinary heap until ShaderArenaResume.
void ShaderArenaPause();
void ShaderArenaResume();
// Everything taken from the region since ShaderArenaBegin is given back at once. The library
// holds no memory between compiles (what it does not free is lost), so nothing read later lives
// there; what the caller keeps from the compile is copied out first.
void ShaderArenaEnd();
