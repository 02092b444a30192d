cbuffer Weights : register(b0) { float4 Weight[4]; int Count; };
