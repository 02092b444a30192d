// The model shader pack built into the program, on Wine's Direct3D 11 device: every one of its
// 2,476 entries is a whole container that the device makes into a shader, each vertex shader
// takes the input layout of its vertex layout, and every pixel shader reads only what the
// vertex shaders write.
#include "NmGraphicsD3D11.h"
#include "NmModelD3D11.h"

#include "NmTestDirect3D11.h"

#include <gtest/gtest.h>

#include <string>

using namespace Nimbal;

namespace {

// The normal-map flag and vertex type of a vertex-shader entry, from its family's numbering.
bool VertexLayoutOf(int entry, int *b, int *t)
{
    for (int family = 0; family < MODEL_D3D11_FAMILY_COUNT; family++) {
        const int index = entry - NMD_D3D11_FamilyStart(family);
        if (index < 0 || index >= kD3D11ModelPackTableCounts[family])
            continue;
        if (!kD3D11ModelPackTableIsVertex[family])
            return false;
        switch (family) {
        case NMDVS_SixLight:                     // ((S x 3 + T) x 2 + B) x 4 + F
        case NMDVS_Outline:                      // (T x 2 + B) x 4 + F
        case NMDVS_Unlit:
            *t = index / 8 % 3, *b = index / 4 % 2;
            return true;
        case NMDVS_ThreeLight:                   // that x 20 + G
            *t = index / 160 % 3, *b = index / 80 % 2;
            return true;
        default:                                 // T x 2 + B
            *t = index / 2, *b = index % 2;
            return true;
        }
    }
    return false;
}

class ModelD3D11Pack : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(NimbalTest::StartEngineWithDirect3D11(), 0); }
    static void TearDownTestSuite() { NimbalTest::StopEngineWithDirect3D11(); }
};

TEST_F(ModelD3D11Pack, EveryEntryMakesAShaderAndEveryVertexShaderTakesItsLayout)
{
    ASSERT_EQ(Graphics_D3D11_ShaderPack_SetupModel(), 1);
    int vertexShaders = 0, pixelShaders = 0;
    const SHADER_CODE_REF &linkVertex = D3D11ShaderPacks.Model[NMD_D3D11_FamilyStart(NMDVS_ThreeLight)];
    for (int entry = 0; entry < kD3D11ModelPackEntries; entry++) {
        const SHADER_CODE_REF &code = D3D11ShaderPacks.Model[entry];
        ASSERT_NE(code.Code, nullptr) << entry;
        ASSERT_STREQ(Graphics_D3D11_Dxbc_Check(code.Code, size_t(code.Size)), "") << entry;
        int b = 0, t = 0;
        if (VertexLayoutOf(entry, &b, &t)) {
            ID3D11VertexShader *shader = nullptr;
            ASSERT_EQ(D3D11Dev_CreateVertexShader(code.Code, SIZE_T(code.Size), nullptr, &shader), S_OK) << entry;
            D3D11_ReleaseVertexShader(shader);
            D3D11_INPUT_ELEMENT_DESC elements[12];
            const int count = Graphics_D3D11_ModelLayoutElements(b, t, elements, nullptr);
            ID3D11InputLayout *layout = nullptr;
            ASSERT_EQ(D3D11Dev_CreateInputLayout(elements, UINT(count), code.Code, SIZE_T(code.Size), &layout), S_OK)
                << entry << " b " << b << " t " << t;
            D3D11_ReleaseInputLayout(layout);
            vertexShaders++;
        } else {
            ID3D11PixelShader *shader = nullptr;
            ASSERT_EQ(D3D11Dev_CreatePixelShader(code.Code, SIZE_T(code.Size), nullptr, &shader), S_OK) << entry;
            D3D11_ReleasePixelShader(shader);
            EXPECT_STREQ(Graphics_D3D11_Dxbc_CheckLinkage(linkVertex.Code, size_t(linkVertex.Size), code.Code,
                                                          size_t(code.Size)),
                         "")
                << entry;
            pixelShaders++;
        }
    }
    EXPECT_EQ(vertexShaders, 48 + 6 + 24 + 6 + 24 + 960);
    EXPECT_EQ(pixelShaders, kD3D11ModelPackEntries - vertexShaders);
    // The renderer's own layouts take the entries it ties them to.
    for (int b = 0; b < 2; b++)
        for (int t = 0; t < 3; t++)
            EXPECT_EQ(Graphics_D3D11_InputLayout_Model_Create(b, t), 0) << b << t;
    Graphics_D3D11_InputLayout_ReleaseModel();
}

}  // namespace
