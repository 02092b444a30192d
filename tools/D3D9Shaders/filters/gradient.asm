// Gradient map: the luma as the CPU weighs it, as one of 256 steps, picks a pixel of the gradient's
// first row (sampler 1): column floor(step × c1.x), u = (column + 0.5) × c1.y, v = c1.z.
// REVERSE 1 counts the steps from the other end.
ps_2_0
def c30, 76.201172, 149.66309, 29.011230, 0.0
def c31, 1.0, 255.0, 0.5, 0.0
dcl t0.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
@UNPREMUL r0
dp3 r1.x, r0, c30
frc r2.x, r1.x
add r1.x, r1.x, -r2.x
#if REVERSE
add r1.x, c31.y, -r1.x
#endif
mul r1.x, r1.x, c1.x
frc r2.x, r1.x
add r1.x, r1.x, -r2.x
add r1.x, r1.x, c31.z
mul r1.x, r1.x, c1.y
mov r1.y, c1.z
texld r3, r1, s1
@PREMUL r3
@OUT r3
