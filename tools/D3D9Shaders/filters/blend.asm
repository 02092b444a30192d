// Image blends of kind FUNC: base on sampler 0 (set 0), blend image on sampler 1 (set 1),
// c0 the ratio in every component. Kinds 0-13 move the base colour toward f(base, blend) by
// ratio × blend alpha and keep the base alpha; 14 and 15 composite both with their alphas, 16
// multiplies the base alpha only, 34 lays the blend over by its alpha and that over the base
// by the ratio.
ps_2_0
def c30, 0.50000001, 0.00024414, 2.0, -1.0
def c25, 0.001, 0.0, 0.0, 0.0
def c26, 256.0, 0.00390625, 255.0, 0.00392157
def c27, 1.00392157, 0.99609375, 1.0, 0.0
def c31, 1.0, 0.0, 0.5, 0.00392157
dcl t0.xy
dcl t1.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t1, s1
@UNPREMUL r0
@UNPREMUL r1
mul r5.w, c0.x, r1.w
#if FUNC == 0
mov r2.xyz, r1
#elif FUNC == 2
mul r2.xyz, r0, r1
#elif FUNC == 3
add r2.xyz, r0, -r1
max r2.xyz, r2, c31.y
#elif FUNC == 4
add_sat r2.xyz, r0, r1
#elif FUNC == 5
add r3.xyz, c31.x, -r0
add r4.xyz, c31.x, -r1
mad r2.xyz, -r3, r4, c31.x
#elif FUNC == 6 || FUNC == 12
// Multiply below the middle of the deciding image (base for overlay, blend for hard light),
// screen above it.
mul r3.xyz, r0, r1
add r3.xyz, r3, r3
add r4.xyz, r0, r1
mad r4.xyz, r4, c30.z, c30.w
add_sat r4.xyz, r4, -r3
#if FUNC == 6
add r6.xyz, r0, -c31.z
#else
add r6.xyz, r1, -c31.z
#endif
cmp r2.xyz, r6, r4, r3
#elif FUNC == 7
// b = 1 gives 1 even over a black base.
add r3.xyz, c31.x, -r1
max r3.xyz, r3, c30.y
add r4.xyz, r0, c30.y
rcp r6.x, r3.x
rcp r6.y, r3.y
rcp r6.z, r3.z
mul r6.xyz, r6, c27.x
mul_sat r2.xyz, r4, r6
#elif FUNC == 8
add r3.xyz, r1, c31.w
rcp r6.x, r3.x
rcp r6.y, r3.y
rcp r6.z, r3.z
mul r6.xyz, r6, c27.x
add r4.xyz, r0, -c31.x
mad_sat r2.xyz, r4, r6, c31.x
#elif FUNC == 9
min r2.xyz, r0, r1
#elif FUNC == 10
max r2.xyz, r0, r1
#elif FUNC == 11
// s to the power 0.5 / b from the middle up, 2 (1 - b) below it.
rcp r6.x, r1.x
rcp r6.y, r1.y
rcp r6.z, r1.z
mul r6.xyz, r6, c30.x
add r3.xyz, c31.x, -r1
add r3.xyz, r3, r3
add r4.xyz, r1, -c31.z
cmp r3.xyz, r4, r6, r3
pow r2.x, r0.x, r3.x
pow r2.y, r0.y, r3.y
pow r2.z, r0.z, r3.z
#elif FUNC == 13
mul r3.xyz, r0, r1
add r4.xyz, r0, r1
mad_sat r2.xyz, r3, c30.w, r4
mad_sat r2.xyz, r3, c30.w, r2
#endif
#if FUNC <= 13
lrp r0.xyz, r5.w, r2, r0
#elif FUNC == 14 || FUNC == 15
// t as the CPU takes it, in whole levels: floor(floor(ratio × 256) × blend alpha / 256). The base
// keeps 1 - t × 255 / 256 of itself (the CPU weighs the blend in 256ths against alphas in 255ths);
// the combined alpha a = base alpha × that + t, which the added kind cuts to whole levels and
// divides by as cut, so that colour times alpha keeps the sum.
mul r6.x, c0.x, c26.x
frc r6.y, r6.x
add r6.x, r6.x, -r6.y
mul r6.z, r1.w, c26.z
add r6.z, r6.z, c25.x
mul r6.x, r6.x, r6.z
mul r6.x, r6.x, c26.y
frc r6.y, r6.x
add r6.x, r6.x, -r6.y
mul r5.w, r6.x, c26.w
mad r3.w, -r5.w, c27.y, c27.z
mul r3.x, r0.w, r3.w
add r3.w, r3.x, r5.w
#if FUNC == 15
mul r6.x, r3.w, c26.z
add r6.x, r6.x, c25.x
frc r6.y, r6.x
add r6.x, r6.x, -r6.y
mul r3.w, r6.x, c26.w
#endif
max r4.w, r3.w, c30.y
rcp r4.w, r4.w
#if FUNC == 14
mul r2.xyz, r0, r3.x
#else
mul r2.xyz, r0, r0.w
#endif
mad r2.xyz, r1, r5.w, r2
mul_sat r2.xyz, r2, r4.w
add r4.w, -r3.w, c30.y
cmp r0.xyz, r4.w, c31.y, r2
mov r0.w, r3.w
#elif FUNC == 16
mul r3.w, r1.w, r0.w
lrp r0.w, c0.x, r3.w, r0.w
#elif FUNC == 34
lrp r2.xyz, r1.w, r1, r0
lrp r0.xyz, c0.x, r2, r0
#endif
@PREMUL r0
@OUT r0
