// Build-time tool: assembles Direct3D 9 shader assembly into shader bytecode.
// Runs under Wine, using the D3DAssemble export of d3dcompiler_47.dll (not declared
// in the compiler's headers, so it is looked up by name).
//
// Usage: NmShaderAsm INPUT.asm OUTPUT.bin
#include <windows.h>
#include <d3dcommon.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using D3DAssembleFn = HRESULT(WINAPI *)(const void *data, SIZE_T size, const char *fileName,
                                        const D3D_SHADER_MACRO *defines, ID3DInclude *include,
                                        UINT flags, ID3DBlob **shader, ID3DBlob **errors);

int Fail(const char *what, const char *detail)
{
    std::fprintf(stderr, "NmShaderAsm: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return Fail("usage: NmShaderAsm INPUT.asm OUTPUT.bin", nullptr);

    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
        return Fail("cannot read", argv[1]);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    HMODULE compiler = LoadLibraryA("d3dcompiler_47.dll");
    if (!compiler)
        return Fail("cannot load", "d3dcompiler_47.dll");
    auto assemble = reinterpret_cast<D3DAssembleFn>(
        reinterpret_cast<void *>(GetProcAddress(compiler, "D3DAssemble")));
    if (!assemble)
        return Fail("no D3DAssemble in", "d3dcompiler_47.dll");

    ID3DBlob *code = nullptr;
    ID3DBlob *errors = nullptr;
    HRESULT hr = assemble(text.data(), text.size(), argv[1], nullptr, nullptr, 0, &code, &errors);
    if (FAILED(hr) || !code) {
        std::string message = errors ? std::string(static_cast<const char *>(errors->GetBufferPointer()),
                                                   errors->GetBufferSize())
                                     : std::string("no message");
        return Fail("assembly failed", message.c_str());
    }

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(code->GetBufferPointer()),
              static_cast<std::streamsize>(code->GetBufferSize()));
    code->Release();
    if (errors)
        errors->Release();
    if (!out)
        return Fail("cannot write", argv[2]);
    return 0;
}
