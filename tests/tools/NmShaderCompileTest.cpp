// The HLSL compiler tool: one run compiles a whole list (loops, discard and includes that the
// system's own compiler gets wrong or refuses) into containers the renderer's check accepts,
// tries every line even after a failure, names what failed and reports it in its exit code, and
// gives a shader the same bytes late in a run as early (each compile's memory is dropped whole
// after it, while the sources read for includes are kept for the next).
// The tool runs on the build machine: the build ran it on the lists of tools/shader-compile and
// kept each run's exit status (<list>.status) and error output (<list>.errors) beside its shaders.
#include "NmGraphicsD3D11.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<char> Read(const std::string &name)
{
    std::ifstream in("Z:" NM_SHADER_COMPILE_RUNS "/" + name, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string &name)
{
    const std::vector<char> bytes = Read(name);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(ShaderCompile, OneRunCompilesTheListAndNamesWhatFailed)
{
    // list.txt: a shader that does not compile, then a loop, then the loop with CUT=1 (discard),
    // then the loop again.
    EXPECT_EQ(ReadText("list.status"), "1\n");
    const std::string errors = ReadText("list.errors");
    EXPECT_NE(errors.find("shader-compile/broken.pso"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("loop.pso"), std::string::npos) << errors;

    const std::vector<char> loop = Read("loop.pso"), cut = Read("cut.pso");
    ASSERT_FALSE(loop.empty()) << "the lines after a failure are compiled too";
    ASSERT_FALSE(cut.empty());
    EXPECT_STREQ(Nimbal::Graphics_D3D11_Dxbc_Check(loop.data(), loop.size()), "");
    EXPECT_STREQ(Nimbal::Graphics_D3D11_Dxbc_Check(cut.data(), cut.size()), "");
    EXPECT_NE(loop, cut) << "the definitions reach the preprocessor";
    EXPECT_EQ(Read("loop-again.pso"), loop) << "a compile leaves nothing behind that changes the next";

    // bad-line.txt: a line that is not a shader is a failure of its own.
    EXPECT_EQ(ReadText("bad-line.status"), "1\n");
    const std::string badLine = ReadText("bad-line.errors");
    EXPECT_NE(badLine.find(":1:"), std::string::npos) << badLine;
}
