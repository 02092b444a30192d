// Hue, saturation and brightness in three programs. MODE 0 applies the brightness of c0.z and
// stores hue (0-1), saturation and lightness with the alpha; MODE 1 turns such a pixel back
// into colour with the hue moved by c0.x / 6 of the circle and the saturation scaled by
// 1 + c0.y; MODE 2 does both in one pass with the hue set to c0.x / 6.
ps_2_0
def c25, 0.00001, 2.0, 4.0, 0.16666667
def c26, -1.0, 2.0, 2.0, 0.50392157
def c27, 1.0, -1.0, -1.0, 0.0
def c24, 3.0, 2.0, 4.0, 6.0
def c30, 1.0, 0.5, 2.0, 0.50392157
dcl t0.xy
dcl_2d s0
#if MODE != 1
texld r0, t0, s0
@UNPREMUL r0
add r1.xyz, c30.x, -r0
mul r1.xyz, r1, c0.z
add_sat r1.xyz, r1, r0
mad_sat r2.xyz, r0, c0.z, r0
cmp r0.xyz, -c0.z, r2, r1
max r3.x, r0.x, r0.y
max r3.x, r3.x, r0.z
min r3.y, r0.x, r0.y
min r3.y, r3.y, r0.z
add r3.z, r3.x, -r3.y
add r3.w, r3.x, r3.y
mul r4.z, r3.w, c30.y
add r4.w, c30.z, -r3.w
add r5.x, r4.z, -c30.w
cmp r5.x, r5.x, r4.w, r3.w
max r5.x, r5.x, c25.x
rcp r5.x, r5.x
mul r4.y, r3.z, r5.x
#if MODE == 0
max r6.x, r3.z, c25.x
rcp r6.x, r6.x
add r7.xyz, r3.x, -r0
mul r7.xyz, r7, r6.x
add r8.x, r7.z, -r7.y
add r8.y, r7.x, -r7.z
add r8.y, r8.y, c25.y
add r8.z, r7.y, -r7.x
add r8.z, r8.z, c25.z
add r9.xyz, r0, -r3.x
cmp r10.x, r9.y, r8.y, r8.z
cmp r10.x, r9.x, r8.x, r10.x
mul r10.x, r10.x, c25.w
frc r4.x, r10.x
mov r4.w, r0.w
// Stored as it is: the next pass reads it back, rounded to the nearest step.
mov oC0, r4
#else
mov r9.w, c25.w
mul r1.x, c0.x, r9.w
frc r1.x, r1.x
mad_sat r1.y, r4.y, c0.y, r4.y
mov r1.z, r4.z
mov r4.w, r0.w
#endif
#else
texld r4, t0, s0
mov r9.w, c25.w
mad r1.x, c0.x, r9.w, r4.x
frc r1.x, r1.x
mad_sat r1.y, r4.y, c0.y, r4.y
mov r1.z, r4.z
#endif
#if MODE != 0
mul r2.x, r1.x, c24.w
add r3.xyz, r2.x, -c24
abs r3.xyz, r3
mov r9, c26
mad_sat r5.xyz, r3, c27, r9
add r5.xyz, r5, -c30.y
mad r5.xyz, r5, r1.y, c30.y
mul r6.xyz, r5, r1.z
add r6.xyz, r6, r6
add r7.xyz, c30.x, -r5
mad r8.x, r1.z, c30.z, -c30.x
mad r7.xyz, r7, r8.x, r5
add r8.y, r1.z, -c30.w
cmp r0.xyz, r8.y, r7, r6
mov r0.w, r4.w
@PREMUL r0
@OUT r0
#endif
