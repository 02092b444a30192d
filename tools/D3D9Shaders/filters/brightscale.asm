// Brightness scale: the lightness L = (max + min) / 2 stretched to (L - c0.x) × c0.y, hue and
// saturation kept: each channel's distance from L scales by m(L') / m(L), m(L) = 1 - |2L - 1|.
// Both lightnesses are whole levels, truncated, as the CPU takes them: a steep scale would
// otherwise turn half a level into half the range.
ps_2_0
def c27, 127.5, 0.001, 255.0, 0.00392156862745098
def c30, 0.00001, 0.0, 0.0, 0.0
def c31, 0.5, 2.0, -1.0, 1.0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
@UNPREMUL r0
max r1.x, r0.x, r0.y
max r1.x, r1.x, r0.z
min r1.y, r0.x, r0.y
min r1.y, r1.y, r0.z
add r1.z, r1.x, r1.y
mad r1.z, r1.z, c27.x, c27.y
frc r5.x, r1.z
add r1.z, r1.z, -r5.x
mul r1.z, r1.z, c27.w
mad r2.x, r1.z, c31.y, c31.z
abs r2.x, r2.x
add r2.x, c31.w, -r2.x
max r2.x, r2.x, c30.x
rcp r2.x, r2.x
add r3.x, r1.z, -c0.x
mul r3.x, r3.x, c0.y
mad r3.x, r3.x, c27.z, c27.y
frc r5.x, r3.x
add r3.x, r3.x, -r5.x
mul_sat r3.x, r3.x, c27.w
mad r2.y, r3.x, c31.y, c31.z
abs r2.y, r2.y
add r2.y, c31.w, -r2.y
mul r2.x, r2.x, r2.y
add r4.xyz, r0, -r1.z
mad_sat r0.xyz, r4, r2.x, r3.x
@PREMUL r0
@OUT r0
