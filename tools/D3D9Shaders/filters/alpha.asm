// Alpha conversions: MODE 0 multiplies the colour by alpha × 255 / 256 (a shift on the CPU),
// MODE 1 divides it by alpha (0 where alpha is 0): the premultiplied twins' shared step.
ps_2_0
def c31, 0.99609375, 0.0, 0.0, 0.0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
#if MODE == 0
mul r0.xyz, r0, r0.w
mul r0.xyz, r0, c31.x
#else
@UNPREMUL r0
#endif
@OUT r0
