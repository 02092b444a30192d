ps_3_0
def c0, 1.0, 0.0, 0.0, 1.0
mov oC0, c0
