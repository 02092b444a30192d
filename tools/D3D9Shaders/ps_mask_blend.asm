// The mask composite: the colour of the mask screen (sampler 0, coordinate set 0) with, as
// alpha for the blending, one minus the chosen channel of the mask graph (sampler 1, set 1),
// or the channel itself when REVERSE is 1. SELECT picks the channel (red, green, blue, alpha).
ps_2_0
def c30, SELECT
def c31, 1.0, 0.0, 0.0, 0.0
dcl t0.xy
dcl t1.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t1, s1
dp4 r2.w, r1, c30
#if REVERSE
mov r0.w, r2.w
#else
add r0.w, c31.x, -r2.w
#endif
mov oC0, r0
