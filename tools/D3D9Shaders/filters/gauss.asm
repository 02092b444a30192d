// Gaussian blur, one direction: the centre by weight 0 and TAPS-1 pairs of linear samples,
// each halfway between two texels, so that one sample carries two texels at half weight.
// c1-c4 hold the 16 weights; c5 + l the offset of pair l in texture units.
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r1, r0, c1.x
@FOR l 1 TAPS-1
add r2.xy, t0, c{5 + l}
add r3.xy, t0, -c{5 + l}
texld r2, r2, s0
texld r3, r3, s0
add r2, r2, r3
mad r1, r2, c{1 + l // 4}.{SWIZZLE[l % 4]}, r1
@ENDFOR
@OUT r1
