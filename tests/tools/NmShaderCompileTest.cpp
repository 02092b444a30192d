// The HLSL compiler tool: one run compiles a whole list (loops, discard and includes that the
// system's own compiler gets wrong or refuses) into containers the renderer's check accepts,
// tries every line even after a failure, names what failed and reports it in its exit code.
#include "NmGraphicsD3D11.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Runs the tool on a list; its exit code, its error output in `errors`.
int RunCompiler(const std::string &list, std::string *errors)
{
    std::wstring tool = L"Z:";
    for (const char *c = NM_SHADER_COMPILER; *c != 0; c++)
        tool += *c == '/' ? L'\\' : wchar_t(*c);
    std::wstring command = L"\"" + tool + L"\" " + std::wstring(list.begin(), list.end());
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = writeEnd;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                        &process);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        errors->append(buffer, got);
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return int(code);
}

void Write(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<char> Read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ShaderCompile, OneRunCompilesTheListAndNamesWhatFailed)
{
    CreateDirectoryW(L"shader-compile", nullptr);
    Write("shader-compile/common.hlsli", "cbuffer Weights : register(b0) { float4 Weight[4]; int Count; };\n");
    Write("shader-compile/loop.hlsl",
          "#include \"common.hlsli\"\n"
          "Texture2D Source : register(t0);\n"
          "SamplerState Point : register(s0);\n"
          "float4 main(float4 position : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET\n"
          "{\n"
          "    float4 sum = 0;\n"
          "    for (int i = 0; i < Count; i++)\n"
          "        sum += Source.Sample(Point, uv + float2(i, 0) * 0.01) * Weight[i].x;\n"
          "#if CUT\n"
          "    if (sum.a < 0.5)\n"
          "        discard;\n"
          "#endif\n"
          "    return sum.a > 0.9 ? sum : float4(sum.rgb, 1.0);\n"
          "}\n");
    Write("shader-compile/broken.hlsl", "float4 main() : SV_TARGET { return undefined_name; }\n");
    DeleteFileW(L"shader-compile/loop.pso");
    DeleteFileW(L"shader-compile/cut.pso");
    Write("shader-compile/list.txt",
          "# output source entry profile definitions\n"
          "shader-compile/broken.pso shader-compile/broken.hlsl main ps_4_0\n"
          "shader-compile/loop.pso shader-compile/loop.hlsl main ps_4_0\n"
          "\n"
          "shader-compile/cut.pso shader-compile/loop.hlsl main ps_4_0 CUT=1\n");
    std::string errors;
    EXPECT_EQ(RunCompiler("shader-compile/list.txt", &errors), 1);
    EXPECT_NE(errors.find("shader-compile/broken.pso"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("loop.pso"), std::string::npos) << errors;

    const std::vector<char> loop = Read("shader-compile/loop.pso"), cut = Read("shader-compile/cut.pso");
    ASSERT_FALSE(loop.empty()) << "the lines after a failure are compiled too";
    ASSERT_FALSE(cut.empty());
    EXPECT_STREQ(Nimbal::Graphics_D3D11_Dxbc_Check(loop.data(), loop.size()), "");
    EXPECT_STREQ(Nimbal::Graphics_D3D11_Dxbc_Check(cut.data(), cut.size()), "");
    EXPECT_NE(loop, cut) << "the definitions reach the preprocessor";

    // A line that is not a shader is a failure of its own.
    Write("shader-compile/bad-line.txt", "shader-compile/only-output.pso\n");
    errors.clear();
    EXPECT_EQ(RunCompiler("shader-compile/bad-line.txt", &errors), 1);
    EXPECT_NE(errors.find(":1:"), std::string::npos) << errors;
}
