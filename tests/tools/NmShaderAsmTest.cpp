// The build ran the shader assembler under Wine on a small ps_3_0 shader; check its bytecode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

TEST(ShaderAsm, AssembledShaderIsPixelShader30Bytecode)
{
    std::ifstream in(NM_TEST_SHADER_BIN, std::ios::binary);
    ASSERT_TRUE(in) << NM_TEST_SHADER_BIN;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 8u);
    ASSERT_EQ(bytes.size() % 4, 0u);

    std::vector<uint32_t> tokens(bytes.size() / 4);
    std::memcpy(tokens.data(), bytes.data(), bytes.size());
    EXPECT_EQ(tokens.front(), 0xFFFF0300u) << "version token of ps_3_0";
    EXPECT_EQ(tokens.back(), 0x0000FFFFu) << "end token";

    // The def instruction (opcode 0x51) carries the constant 1,0,0,1 as floats.
    bool foundDef = false;
    for (size_t i = 1; i + 5 < tokens.size(); ++i) {
        if ((tokens[i] & 0xFFFF) == 0x51) {
            float values[4];
            std::memcpy(values, &tokens[i + 2], sizeof values);
            EXPECT_EQ(values[0], 1.0f);
            EXPECT_EQ(values[1], 0.0f);
            EXPECT_EQ(values[3], 1.0f);
            foundDef = true;
        }
    }
    EXPECT_TRUE(foundDef);
}
