// Lanczos-3 scale, point samples of a 6 x 6 block: coordinate set j is column 0 of row j - 2,
// c1.x one texel across, c0 the texture size. The weight of the tap at distance d is
// sinc(d) sinc(d / 3); the common factor of its sines is left out, as the weights of each
// axis are divided by their sum, and the fraction is kept off 0 and 1 so that no d is 0.
ps_3_0
def c22, 0.9998, 0.0001, 1.0471976, 0.0
def c23, -2.0, -1.0, 0.0, 1.0
def c24, 2.0, 3.0, 0.0, 0.0
def c25, 1.0, -1.0, 1.0, -1.0
dcl_texcoord0 v0.xy
dcl_texcoord1 v1.xy
dcl_texcoord2 v2.xy
dcl_texcoord3 v3.xy
dcl_texcoord4 v4.xy
dcl_texcoord5 v5.xy
dcl_2d s0
mul r0.x, v0.x, c0.x
frc r0.x, r0.x
mad r0.x, r0.x, c22.x, c22.y
mul r0.y, v2.y, c0.y
frc r0.y, r0.y
mad r0.y, r0.y, c22.x, c22.y
// The tap offsets in texture units, so that no instruction reads two constants.
mov r12, c23
mul r12, r12, c1.x
mov r13.xy, c24
mul r13.xy, r13, c1.x
@FOR a 0 1
@FOR k 0 5
add r1.x, c{23 + k // 4}.{SWIZZLE[k % 4]}, -r0.{SWIZZLE[a]}
mul r1.y, r1.x, c22.z
sincos r6.xy, r1.y
mul r1.z, r1.x, r1.x
rcp r1.z, r1.z
mul r1.w, r6.y, r1.z
mul r{2 + a * 2 + k // 4}.{SWIZZLE[k % 4]}, r1.w, c25.{SWIZZLE[k % 2]}
@ENDFOR
@ENDFOR
// Each axis's six weights in two registers, divided by their sum.
@FOR a 0 1
dp4 r1.x, r{2 + a * 2}, c25.x
add r1.x, r1.x, r{3 + a * 2}.x
add r1.x, r1.x, r{3 + a * 2}.y
rcp r1.x, r1.x
mul r{2 + a * 2}, r{2 + a * 2}, r1.x
mul r{3 + a * 2}.xy, r{3 + a * 2}, r1.x
@ENDFOR
mov r8, c23.z
@FOR j 0 5
mov r9, c23.z
@FOR k 0 5
mov r10.y, v{j}.y
add r10.x, r{12 + k // 4}.{SWIZZLE[k % 4]}, v{j}.x
texld r11, r10, s0
mad r9, r11, r{2 + k // 4}.{SWIZZLE[k % 4]}, r9
@ENDFOR
mad r8, r9, r{4 + j // 4}.{SWIZZLE[j % 4]}, r8
@ENDFOR
@OUT r8
