// Invert: one minus each colour channel; alpha kept.
ps_2_0
def c31, 1.0, 0.0, 0.0, 0.0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
@UNPREMUL r0
add r0.xyz, c31.x, -r0
@PREMUL r0
@OUT r0
