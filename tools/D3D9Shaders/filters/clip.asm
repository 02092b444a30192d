// Brightness clip: pixels whose luma (c1 weights) lies below (GREATER 0) or above (GREATER 1)
// the value of c0 take the fill colour of c2 (FILL 1) or are not written (FILL 0); the others
// pass through as they are.
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov r1, r0
@UNPREMUL r1
dp3 r2.x, r1, c1
#if GREATER
add r2, c0, -r2.x
#else
add r2, r2.x, -c0
#endif
#if FILL
mov r3, c2
@PREMUL r3
cmp r0, r2, r0, r3
#else
texkill r2
#endif
@OUT r0
