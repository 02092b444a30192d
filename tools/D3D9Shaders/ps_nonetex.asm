// Untextured 2D drawing by stage kind TYPE (0-6): the vertex colour through the kind's colour
// path, the vertex alpha, then the added colour of c22 (y, z, w = red, green, blue).
// c5 holds the texture factor as blue, green, red, alpha.
ps_2_0
def c31, 1.0, 4.0, 0.0, 0.0
dcl v0
mov r1.x, c5.z
mov r1.y, c5.y
mov r1.z, c5.x
mov r1.w, c5.w
mov r0, v0
#if TYPE == 1
// Towards the texture factor colour where the vertex is transparent.
lrp r0.xyz, v0.w, v0, r1
#endif
#if TYPE == 2 || TYPE == 5
add r0.xyz, c31.x, -v0
#endif
#if TYPE == 3 || TYPE == 6
mul r0.xyz, v0, r1
mul_sat r0.xyz, r0, c31.y
#endif
#if TYPE >= 4
mul r0.xyz, r0, v0.w
#endif
add r0.x, r0.x, c22.y
add r0.y, r0.y, c22.z
add r0.z, r0.z, c22.w
mov oC0, r0
