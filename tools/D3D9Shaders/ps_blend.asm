// Textured 2D drawing by stage kind TYPE (0-6). IGCOLOR 1 takes the texture factor (c5: blue,
// green, red, alpha) for the texture's colour; IGTALPHA 1 takes the vertex alpha alone, else
// the texture's alpha times the vertex alpha. A graph of one or two channels shows full for those
// it lacks: c23 is 1 in each channel (red, green, blue, alpha) to fill. The colour is always
// multiplied by the vertex colour (white when no draw colour is used), then the added colour of
// c22 (y, z, w = red, green, blue) is added.
ps_2_0
def c31, 1.0, 4.0, 0.0, 0.0
dcl v0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
add r3, c31.x, -c23
mad r0, r0, r3, c23
mov r2.x, c5.z
mov r2.y, c5.y
mov r2.z, c5.x
mov r2.w, c5.w
#if IGCOLOR
mov r0.xyz, r2
#endif
#if TYPE == 2 || TYPE == 5
add r0.xyz, c31.x, -r0
#endif
mul r1.xyz, r0, v0
#if TYPE == 3 || TYPE == 6
mul_sat r1.xyz, r1, c31.y
#endif
#if IGTALPHA
mov r1.w, v0.w
#else
mul r1.w, r0.w, v0.w
#endif
#if TYPE == 1
// Multiplying modes fade to the texture factor colour where the result is transparent.
lrp r1.xyz, r1.w, r1, r2
#endif
#if TYPE >= 4
mul r1.xyz, r1, v0.w
#endif
add r1.x, r1.x, c22.y
add r1.y, r1.y, c22.z
add r1.z, r1.z, c22.w
mov oC0, r1
