// Level: each channel's place in c0.x .. c0.x + 1 / c0.y as one of 256 steps, through the
// gamma curve of the 256 x 1 graph on sampler 1, onto c0.z .. c0.w.
ps_2_0
def c30, 0.00390625, 0.5, 0.0, 0.0
def c31, 256.0, 0.0, 255.0, 0.5
dcl t0.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
@UNPREMUL r0
add r1.xyz, r0, -c0.x
mul r1.xyz, r1, c0.y
mul r1.xyz, r1, c31.x
max r1.xyz, r1, c31.y
min r1.xyz, r1, c31.z
frc r2.xyz, r1
add r1.xyz, r1, -r2
add r1.xyz, r1, c31.w
mul r1.xyz, r1, c30.x
mov r3.x, r1.x
mov r3.y, c30.y
mov r4.x, r1.y
mov r4.y, c30.y
mov r5.x, r1.z
mov r5.y, c30.y
texld r3, r3, s1
texld r4, r4, s1
texld r5, r5, s1
mov r6.x, r3.x
mov r6.y, r4.x
mov r6.z, r5.x
add r7.x, c0.w, -c0.z
mad r0.xyz, r6, r7.x, c0.z
@PREMUL r0
@OUT r0
