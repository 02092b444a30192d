// Checks a packed Direct3D 11 shader pack before the build embeds it: every member a whole
// container with the right checksum, each standard and copy vertex shader's input signature
// against its input layout, and every pixel shader's inputs against the vertex shaders it is
// drawn with.
//
//   NmShaderCheck.exe base PACK
#include "NmGraphicsD3D11.h"

#include <cstdio>
#include <string_view>
#include <vector>

using namespace Nimbal;

namespace {

int failures = 0;

void Report(int index, const char *what)
{
    if (*what != 0) {
        std::fprintf(stderr, "base pack member %d: %s\n", index, what);
        failures++;
    }
}

int LayoutCount(const D3D11_INPUT_ELEMENT_DESC *elements)
{
    int count = 0;
    while (count < 11 && elements[count].SemanticName != nullptr)
        count++;
    return count;
}

void CheckLinks(const SHADER_CODE_REF *refs, int vertex, int firstPixel, int pixelCount)
{
    for (int i = firstPixel; i < firstPixel + pixelCount; i++)
        Report(i, Graphics_D3D11_Dxbc_CheckLinkage(refs[vertex].Code, size_t(refs[vertex].Size), refs[i].Code,
                                                   size_t(refs[i].Size)));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || std::string_view(argv[1]) != "base") {
        std::fprintf(stderr, "usage: NmShaderCheck base PACK\n");
        return 2;
    }
    FILE *f = std::fopen(argv[2], "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    std::vector<unsigned char> pack;
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        pack.insert(pack.end(), buffer, buffer + n);
    std::fclose(f);

    static SHADER_CODE_REF refs[kD3D11BasePackEntries];
    if (!Graphics_D3D11_IndexShaderPack(pack.data(), int64_t(pack.size()), kD3D11BasePackEntries, refs)) {
        std::fprintf(stderr, "%s: the size table claims more than the pack holds\n", argv[2]);
        return 1;
    }
    for (int i = 0; i < kD3D11BasePackEntries; i++)
        Report(i, refs[i].Code == nullptr ? "missing" : Graphics_D3D11_Dxbc_Check(refs[i].Code, size_t(refs[i].Size)));
    if (failures)
        return 1;
    for (int v = 0; v < VF_COUNT; v++) {
        const D3D11_INPUT_ELEMENT_DESC *elements = D3D11VertexFormatLayouts[v].Elements;
        Report(v, Graphics_D3D11_Dxbc_CheckInputLayout(refs[v].Code, size_t(refs[v].Size), elements,
                                                       LayoutCount(elements)));
        CheckLinks(refs, v, D3D11_BASE_UNTEXTURED_PS, D3D11_BASE_MASK_PS - D3D11_BASE_UNTEXTURED_PS);
    }
    Report(D3D11_BASE_COPY_VS, Graphics_D3D11_Dxbc_CheckInputLayout(refs[D3D11_BASE_COPY_VS].Code,
                                                                    size_t(refs[D3D11_BASE_COPY_VS].Size),
                                                                    D3D11CopyLayout, 3));
    Report(D3D11_BASE_COPY8_VS, Graphics_D3D11_Dxbc_CheckInputLayout(refs[D3D11_BASE_COPY8_VS].Code,
                                                                     size_t(refs[D3D11_BASE_COPY8_VS].Size),
                                                                     D3D11Copy8Layout, 9));
    CheckLinks(refs, D3D11_BASE_COPY_VS, D3D11_BASE_MASK_PS, D3D11_BASE_COPY_VS - D3D11_BASE_MASK_PS);
    CheckLinks(refs, D3D11_BASE_COPY_VS, D3D11_BASE_COPY_PS, 1);
    if (failures)
        return 1;
    std::printf("base pack: %d members checked\n", kD3D11BasePackEntries);
    return 0;
}
