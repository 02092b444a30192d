// Mono: the luma (c0 weights) plus the tint offsets of c1 in every colour channel.
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
dp3 r1.x, r0, c0
add_sat r1.xyz, r1.x, c1
mov r1.w, r0.w
@OUT r1
