// Build-time tool: assembles Direct3D 9 shader assembly into shader bytecode.
// Runs under Wine, using the D3DAssemble export of d3dcompiler_47.dll (not declared
// in the compiler's headers, so it is looked up by name).
//
// Usage: NmShaderAsm INPUT.asm OUTPUT.bin [NAME=VALUE ...]
// Each NAME=VALUE is a preprocessor definition, so that one source can make a family of
// shaders that differ in a few lines.
#include <windows.h>
#include <d3dcommon.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
    if (argc < 3)
        return Fail("usage: NmShaderAsm INPUT.asm OUTPUT.bin [NAME=VALUE ...]", nullptr);

    // Names and values stay in these strings; the macro list points into them.
    std::vector<std::string> names, values;
    for (int i = 3; i < argc; i++) {
        const std::string definition = argv[i];
        const size_t equals = definition.find('=');
        if (equals == 0 || equals == std::string::npos)
            return Fail("a definition is NAME=VALUE", argv[i]);
        names.push_back(definition.substr(0, equals));
        values.push_back(definition.substr(equals + 1));
    }
    std::vector<D3D_SHADER_MACRO> defines;
    for (size_t i = 0; i < names.size(); i++)
        defines.push_back({names[i].c_str(), values[i].c_str()});
    defines.push_back({nullptr, nullptr});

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
    HRESULT hr = assemble(text.data(), text.size(), argv[1], defines.data(), nullptr, 0, &code, &errors);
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
