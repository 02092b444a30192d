// Rows "convert/utf-8" and "convert/932": mixed UTF-16 text (mostly ASCII, with Japanese
// sentences) converted by the engine against WideCharToMultiByte.
#include "NmBench.h"

#include "NmChar.h"

#include <windows.h>

#include <algorithm>
#include <memory>

namespace NimbalBench {

namespace {

struct ConvertPlan {
    std::wstring Text;
    // Both sides get room for the worst case, made before the timing.
    std::vector<uint8_t> EngineOut, ReferenceOut;
    int EngineBytes = 0, ReferenceBytes = 0;
};

// Every character is in code page 932 and has one code there, so both sides write the same
// bytes: no character is dropped by one and replaced by the other.
std::wstring MixedText(size_t units)
{
    static const wchar_t *const pieces[] = {
        L"The squirrel heroes walk to the nearest nuts and eat them for points. ",
        L"木の実を食べると得点が入ります。",
        L"Ice freezes a hero; six settled ice in a row score a bonus.\r\n",
        L"季節が変わると、景色と出現する駒の割合も変わります。\r\n",
        L"Every ten pairs a month passes, and in the fourth year a large bonus is paid. ",
        L"ゲームオーバー「つづける」",
        L"Press the arrow keys to move and Z or X to turn the falling pair.\r\n",
    };
    std::wstring text;
    for (size_t i = 0; text.size() < units; i++)
        text += pieces[i % (sizeof pieces / sizeof pieces[0])];
    text.resize(units);
    return text;
}

BenchRun PrepareConvert(const BenchScale &scale, Nimbal::CHAR_FORMAT format, UINT codePage)
{
    auto plan = std::make_shared<ConvertPlan>();
    plan->Text = MixedText(scale.Pick(512 * 1024, 2048));
    plan->EngineOut.resize(plan->Text.size() * 3 + 4);
    plan->ReferenceOut.resize(plan->EngineOut.size());
    Nimbal::CharCode_BuildTable932();
    BenchRun run;
    run.Engine = [plan, format] {
        plan->EngineBytes = Nimbal::CharCode_ConvertString(plan->Text.c_str(), -1, Nimbal::CHAR_FORMAT_UTF16LE,
                                                          plan->EngineOut.data(), plan->EngineOut.size(), format);
    };
    run.Reference = [plan, codePage] {
        plan->ReferenceBytes =
            WideCharToMultiByte(codePage, 0, plan->Text.c_str(), -1, reinterpret_cast<char *>(plan->ReferenceOut.data()),
                                int(plan->ReferenceOut.size()), nullptr, nullptr);
    };
    run.Compare = [plan] {
        return Bench_CompareBytes("text", plan->EngineOut.data(), size_t(std::max(plan->EngineBytes, 0)),
                                  plan->ReferenceOut.data(), size_t(std::max(plan->ReferenceBytes, 0)));
    };
    return run;
}

BenchRun PrepareUtf8(const BenchScale &scale)
{
    return PrepareConvert(scale, Nimbal::CHAR_FORMAT_UTF8, CP_UTF8);
}

BenchRun Prepare932(const BenchScale &scale)
{
    return PrepareConvert(scale, Nimbal::CHAR_FORMAT_SHIFTJIS, 932);
}

const BenchRow Rows[] = {
    {"convert/utf-8", 1.0, PrepareUtf8},
    {"convert/932", 1.0, Prepare932},
};

}  // namespace

NM_BENCH_ROWS(Rows);

}  // namespace NimbalBench
