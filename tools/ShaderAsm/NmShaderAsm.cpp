// Build-time tool: assembles Direct3D 9 shader assembly into shader bytecode.
// Runs under Wine, using the D3DAssemble export of d3dcompiler_47.dll (not declared
// in the compiler's headers, so it is looked up by name).
//
// Usage: NmShaderAsm INPUT.asm OUTPUT.bin [NAME=VALUE ...]
//        NmShaderAsm --list LIST
// Each NAME=VALUE is a preprocessor definition, so that one source can make a family of
// shaders that differ in a few lines. Each line of a LIST is one shader, its fields separated
// by tabs: INPUT, OUTPUT, then the definitions; a whole family is assembled in one run, as
// starting Wine costs more than assembling.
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

// One shader: INPUT, OUTPUT and its definitions.
int Assemble(D3DAssembleFn assemble, const std::vector<std::string> &fields)
{
    if (fields.size() < 2)
        return Fail("a shader needs INPUT and OUTPUT", nullptr);
    const std::string &input = fields[0];
    const std::string &output = fields[1];
    // Names and values stay in these strings; the macro list points into them.
    std::vector<std::string> names, values;
    for (size_t i = 2; i < fields.size(); i++) {
        const size_t equals = fields[i].find('=');
        if (equals == 0 || equals == std::string::npos)
            return Fail("a definition is NAME=VALUE", fields[i].c_str());
        names.push_back(fields[i].substr(0, equals));
        values.push_back(fields[i].substr(equals + 1));
    }
    std::vector<D3D_SHADER_MACRO> defines;
    for (size_t i = 0; i < names.size(); i++)
        defines.push_back({names[i].c_str(), values[i].c_str()});
    defines.push_back({nullptr, nullptr});

    std::ifstream in(input, std::ios::binary);
    if (!in)
        return Fail("cannot read", input.c_str());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    ID3DBlob *code = nullptr;
    ID3DBlob *errors = nullptr;
    HRESULT hr = assemble(text.data(), text.size(), input.c_str(), defines.data(), nullptr, 0, &code, &errors);
    if (FAILED(hr) || !code) {
        std::string message = errors ? std::string(static_cast<const char *>(errors->GetBufferPointer()),
                                                   errors->GetBufferSize())
                                     : std::string("no message");
        if (errors)
            errors->Release();
        return Fail(("assembly of " + input + " failed").c_str(), message.c_str());
    }

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(code->GetBufferPointer()),
              static_cast<std::streamsize>(code->GetBufferSize()));
    code->Release();
    if (errors)
        errors->Release();
    if (!out)
        return Fail("cannot write", output.c_str());
    return 0;
}

std::vector<std::string> SplitTabs(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const bool list = argc == 3 && std::string(argv[1]) == "--list";
    if (argc < 3)
        return Fail("usage: NmShaderAsm INPUT.asm OUTPUT.bin [NAME=VALUE ...] | NmShaderAsm --list LIST", nullptr);

    HMODULE compiler = LoadLibraryA("d3dcompiler_47.dll");
    if (!compiler)
        return Fail("cannot load", "d3dcompiler_47.dll");
    auto assemble = reinterpret_cast<D3DAssembleFn>(
        reinterpret_cast<void *>(GetProcAddress(compiler, "D3DAssemble")));
    if (!assemble)
        return Fail("no D3DAssemble in", "d3dcompiler_47.dll");

    if (!list)
        return Assemble(assemble, std::vector<std::string>(argv + 1, argv + argc));
    std::ifstream in(argv[2]);
    if (!in)
        return Fail("cannot read", argv[2]);
    int shaders = 0;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (Assemble(assemble, SplitTabs(line)) != 0)
            return 1;
        ++shaders;
    }
    return shaders > 0 ? 0 : Fail("no shader in", argv[2]);
}
