// YUV to RGB, full-range BT.601: Y from the blue of sampler 0. CHROMA 1 reads U (blue) and V
// (green) from the chroma graph on sampler 1 at the chroma texel under the source texel:
// column and row min(floor(uv × c0.xy), c1.xy), at its centre (c1.zw one texel); CHROMA 0
// reads them from the green and red of the source pixel itself. RIGHT 1 makes alpha the red
// converted from the right half: luma c0.z and chroma c0.w further on.
ps_2_0
def c30, 1.772, -0.344136, -0.714136, 1.402
def c31, -0.50196078, 1.0, 0.0, 0.0
def c27, 0.5, 0.0, 0.0, 0.0
dcl t0.xy
dcl_2d s0
#if CHROMA
dcl_2d s1
#endif
texld r0, t0, s0
#if CHROMA
mul r1.xy, t0, c0
frc r7.xy, r1
add r1.xy, r1, -r7
min r1.xy, r1, c1
add r1.xy, r1, c27.x
mul r1.xy, r1, c1.zw
texld r2, r1, s1
mov r3.x, r2.z
mov r3.y, r2.y
#else
mov r3.x, r0.y
mov r3.y, r0.x
#endif
add r3.xy, r3, c31.x
mad_sat r4.z, r3.x, c30.x, r0.z
mad r4.y, r3.x, c30.y, r0.z
mad_sat r4.y, r3.y, c30.z, r4.y
mad_sat r4.x, r3.y, c30.w, r0.z
#if RIGHT
mov r5.xy, t0
add r5.x, r5.x, c0.z
texld r5, r5, s0
#if CHROMA
add r1.x, r1.x, c0.w
texld r6, r1, s1
mov r6.x, r6.y
#else
mov r6.x, r5.x
#endif
add r6.x, r6.x, c31.x
mad_sat r4.w, r6.x, c30.w, r5.z
#else
mov r4.w, c31.y
#endif
@OUT r4
