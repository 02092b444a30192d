// Two colours: the high colour of c2 where the luma (c0 weights) reaches c0.w, else the low
// colour of c1.
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
@UNPREMUL r0
dp3 r1.x, r0, c0
add r1, r1.x, -c0.w
mov r3, c1
cmp r2, r1, c2, r3
@PREMUL r2
@OUT r2
