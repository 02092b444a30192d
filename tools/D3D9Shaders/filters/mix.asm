// Channel mix. BASE 1: each output channel is the value its selector in c1 (selector + 0.5;
// 0-3 the base's red, green, blue, alpha, 4-7 the blend image's) names, 0 for any other
// selector. BASE 0: red, green and blue are the base's channels SR, SG, SB and alpha is channel
// SA of the base (ALPHA_IMAGE 0) or of the blend image (ALPHA_IMAGE 1).
ps_2_0
def c30, 0.5, 1.5, 2.5, 3.5
def c31, 4.5, 5.5, 6.5, 7.5
dcl t0.xy
dcl t1.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t1, s1
#if BASE
mov r2, c29.w
mov r4, c1
@FOR k 0 7
add r3, r4, -c{30 + k // 4}.{SWIZZLE[k % 4]}
mul r3, r3, r3
cmp r2, -r3, r{k // 4}.{SWIZZLE[k % 4]}, r2
@ENDFOR
mov oC0, r2
#else
mov r2.x, r0.{SR}
mov r2.y, r0.{SG}
mov r2.z, r0.{SB}
#if ALPHA_IMAGE
mov r2.w, r1.{SA}
#else
mov r2.w, r0.{SA}
#endif
mov oC0, r2
#endif
