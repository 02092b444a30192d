// The 2D vertex shader: screen-space vertices (x, y, z, rhw in target pixels) through the
// projection in c2-c5, which maps the draw area's pixels onto clip space; colours and both
// texture coordinate sets pass through.
vs_2_0
dcl_position v0
dcl_color0 v1
dcl_color1 v2
dcl_texcoord0 v3
dcl_texcoord1 v4
dp4 oPos.x, v0, c2
dp4 oPos.y, v0, c3
dp4 oPos.z, v0, c4
dp4 oPos.w, v0, c5
mov oD0, v1
mov oD1, v2
mov oT0, v3
mov oT1, v4
