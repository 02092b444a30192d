// Replacement: a pixel equal to the colour of c0 becomes the colour of c1; any other passes.
ps_2_0
def c31, 0.0000038, 0.0, 0.0, 0.0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov r1, r0
@UNPREMUL r1
add r2, r1, -c0
dp4 r2.x, r2, r2
add r2, r2.x, -c31.x
mov r3, c1
@PREMUL r3
cmp r0, r2, r0, r3
@OUT r0
