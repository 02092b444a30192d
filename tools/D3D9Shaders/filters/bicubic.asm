// Bicubic scale, Keys' cubic with a = -0.5, point samples of a 4 x 4 block. Coordinate sets
// 0-3 are column -1 and 4-7 column 0 of rows -1 to 2; c1.x (two texels) reaches columns 1 and 2;
// c0 the texture size. The weights of each axis are one cubic per tap in the fraction f.
ps_2_0
def c25, -0.5, 1.5, -1.5, 0.5
def c26, 1.0, -2.5, 2.0, -0.5
def c27, -0.5, 0.0, 0.5, 0.0
def c28, 0.0, 1.0, 0.0, 0.0
dcl t0.xy
dcl t1.xy
dcl t2.xy
dcl t3.xy
dcl t4.xy
dcl t5.xy
dcl t6.xy
dcl t7.xy
dcl_2d s0
mul r0.x, t4.x, c0.x
frc r0.x, r0.x
mov r1, c25
mad r1, r1, r0.x, c26
mad r1, r1, r0.x, c27
mad r0, r1, r0.x, c28
mul r1.x, t1.y, c0.y
frc r1.x, r1.x
mov r2, c25
mad r2, r2, r1.x, c26
mad r2, r2, r1.x, c27
mad r1, r2, r1.x, c28
@FOR j 0 3
texld r4, t{j}, s0
texld r5, t{4 + j}, s0
add r6.xy, t{j}, c1
add r7.xy, t{4 + j}, c1
texld r6, r6, s0
texld r7, r7, s0
mul r3, r4, r0.x
mad r3, r5, r0.y, r3
mad r3, r6, r0.z, r3
mad r3, r7, r0.w, r3
#if {j} == 0
mul r2, r3, r1.x
#else
mad r2, r3, r1.{SWIZZLE[j]}, r2
#endif
@ENDFOR
@OUT r2
