// The filter passes' vertex shader for their shader model 3 programs, which run only after a
// vertex shader of the same model: the pass hands its positions in clip space already, and the
// eight coordinate sets of its vertices pass through.
vs_3_0
dcl_position v0
dcl_texcoord0 v1
dcl_texcoord1 v2
dcl_texcoord2 v3
dcl_texcoord3 v4
dcl_texcoord4 v5
dcl_texcoord5 v6
dcl_texcoord6 v7
dcl_texcoord7 v8
dcl_position o0
dcl_texcoord0 o1
dcl_texcoord1 o2
dcl_texcoord2 o3
dcl_texcoord3 o4
dcl_texcoord4 o5
dcl_texcoord5 o6
dcl_texcoord6 o7
dcl_texcoord7 o8
mov o0, v0
mov o1, v1
mov o2, v2
mov o3, v3
mov o4, v4
mov o5, v5
mov o6, v6
mov o7, v7
mov o8, v8
