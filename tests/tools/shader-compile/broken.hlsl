float4 main() : SV_TARGET { return undefined_name; }
