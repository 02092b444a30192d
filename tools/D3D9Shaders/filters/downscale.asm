// Down-scale: the mean of SAMPLES linear samples, each the mean of a 2 x 2 block, at the
// offsets of c0 onwards from the block's centre.
ps_2_0
def c31, {1.0 / SAMPLES}, 0.0, 0.0, 0.0
dcl t0.xy
dcl_2d s0
@FOR i 0 SAMPLES-1
add r1.xy, t0, c{i}
texld r1, r1, s0
#if {i} == 0
mov r0, r1
#else
add r0, r0, r1
#endif
@ENDFOR
mul r0, r0, c31.x
@OUT r0
