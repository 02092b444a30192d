// Rows "convert/utf-8" and "convert/932": mixed UTF-16 text (mostly ASCII, with Japanese
// sentences) converted by the engine against WideCharToMultiByte. The 932 row adds Japanese
// prose as players write it: kana, kanji, full-width and half-width forms, the odd ASCII letter
// or digit, and a few characters code page 932 cannot hold.
// Rows "convert-plain/utf-8" and "convert-plain/932": the mixed text alone, which 932 holds
// whole, against the system call as a program makes it: no flags, no default character.
// Row "convert-plain/932-japanese": the same on Japanese text as a game's messages and story
// hold it (kana, kanji, full-width letters, digits and punctuation, the odd ASCII name), all of
// it in 932.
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
    // Where the code page has no character, the engine drops it and the system writes its
    // default; the reference is asked to write this byte, which 932 never uses, and the
    // comparison removes it.
    bool DropDefault = false;
};

constexpr char Unmapped = 0x7F;

// The pieces one after the other, round and round, cut at `units`.
template <size_t N>
std::wstring Repeated(const wchar_t *const (&pieces)[N], size_t units)
{
    std::wstring text;
    for (size_t i = 0; text.size() < units; i++)
        text += pieces[i % N];
    text.resize(units);
    return text;
}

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
    return Repeated(pieces, units);
}

// Japanese sentences with nothing outside code page 932 and no character it holds twice: kana,
// kanji, full-width forms, and now and then an ASCII name or line end.
std::wstring JapaneseText(size_t units)
{
    static const wchar_t *const pieces[] = {
        L"落ちてくる二つの駒を左右に動かし、Ｚキーで回転させます。",
        L"同じ色の駒が４つ以上つながると消えて、得点が入ります！",
        L"リスの勇者たちは近くの木の実へ歩いて行き、それを食べて点を稼ぎます。",
        L"氷は勇者を凍らせます。氷が横に六つ並ぶとボーナスです。\r\n",
        L"春・夏・秋・冬の順に季節が巡り、四年目の冬が終わるとエンディングです。",
        L"設定ファイル key_config.ini を書き換えると、キー配置を変更できます。\r\n",
        L"「つづける」を選ぶと、ゲームオーバーの前の月からやり直せます（一回だけ）。",
        L"ハイスコアは画面右上に表示され、セーブデータに保存されます。\r\n",
    };
    return Repeated(pieces, units);
}

// Japanese prose in the 932 row's proportions: mostly kana and kanji with full-width forms, a few
// half-width katakana and ASCII letters and digits inside sentences, and an accented letter, a
// euro sign and a yen sign that have no code in 932.
std::wstring JapaneseProse(size_t units)
{
    static const wchar_t *const pieces[] = {
        L"落ちてくる二つの駒を左右に動かし、Ｚキーで回転させます。",
        L"同じ色の駒が４つ以上つながると消えて、得点が入ります！",
        L"春・夏・秋・冬の順に季節が巡り、3年目の冬が終わるとエンディングです。",
        L"ｽｺｱは画面右上に表示され、ハイスコアはセーブデータに保存されます。",
        L"カフェ（café）で休むリスの絵は、€2.50や¥300の値札と一緒に描かれています。",
        L"設定ファイル key_config.ini を書き換えると、キー配置を変更できます。\r\n",
    };
    return Repeated(pieces, units);
}

BenchRun PrepareConvert(const BenchScale &scale, Nimbal::CHAR_FORMAT format, UINT codePage)
{
    auto plan = std::make_shared<ConvertPlan>();
    plan->Text = MixedText(scale.Pick(512 * 1024, 2048));
    if (codePage == 932) {
        plan->Text += JapaneseProse(scale.Pick(512 * 1024, 2048));
        plan->DropDefault = true;
    }
    plan->EngineOut.resize(plan->Text.size() * 3 + 4);
    plan->ReferenceOut.resize(plan->EngineOut.size());
    Nimbal::CharCode_BuildTable932();
    BenchRun run;
    run.Engine = [plan, format] {
        plan->EngineBytes = Nimbal::CharCode_ConvertString(plan->Text.c_str(), -1, Nimbal::CHAR_FORMAT_UTF16LE,
                                                          plan->EngineOut.data(), plan->EngineOut.size(), format);
    };
    run.Reference = [plan, codePage] {
        const bool drop = plan->DropDefault;
        plan->ReferenceBytes = WideCharToMultiByte(
            codePage, drop ? WC_NO_BEST_FIT_CHARS : 0, plan->Text.c_str(), -1,
            reinterpret_cast<char *>(plan->ReferenceOut.data()), int(plan->ReferenceOut.size()),
            drop ? &Unmapped : nullptr, nullptr);
    };
    run.Compare = [plan] {
        size_t referenceBytes = size_t(std::max(plan->ReferenceBytes, 0));
        if (plan->DropDefault) {
            auto begin = plan->ReferenceOut.begin();
            referenceBytes = size_t(std::remove(begin, begin + referenceBytes, uint8_t(Unmapped)) - begin);
        }
        return Bench_CompareBytes("text", plan->EngineOut.data(), size_t(std::max(plan->EngineBytes, 0)),
                                  plan->ReferenceOut.data(), referenceBytes);
    };
    return run;
}

// Both sides convert the same counted text; the engine ends its output with a terminator the
// counted system call does not write, which the comparison leaves out.
BenchRun PreparePlain(const BenchScale &scale, Nimbal::CHAR_FORMAT format, UINT codePage,
                      std::wstring (*text)(size_t) = MixedText)
{
    auto plan = std::make_shared<ConvertPlan>();
    plan->Text = text(scale.Pick(1024 * 1024, 4096));
    plan->EngineOut.resize(plan->Text.size() * 3 + 4);
    plan->ReferenceOut.resize(plan->EngineOut.size());
    Nimbal::CharCode_BuildTable932();
    BenchRun run;
    run.Engine = [plan, format] {
        plan->EngineBytes = Nimbal::CharCode_ConvertString(plan->Text.c_str(), int(plan->Text.size()),
                                                          Nimbal::CHAR_FORMAT_UTF16LE, plan->EngineOut.data(),
                                                          plan->EngineOut.size(), format);
    };
    run.Reference = [plan, codePage] {
        plan->ReferenceBytes = WideCharToMultiByte(codePage, 0, plan->Text.c_str(), int(plan->Text.size()),
                                                   reinterpret_cast<char *>(plan->ReferenceOut.data()),
                                                   int(plan->ReferenceOut.size()), nullptr, nullptr);
    };
    run.Compare = [plan] {
        return Bench_CompareBytes("text", plan->EngineOut.data(), size_t(std::max(plan->EngineBytes - 1, 0)),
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

BenchRun PreparePlainUtf8(const BenchScale &scale)
{
    return PreparePlain(scale, Nimbal::CHAR_FORMAT_UTF8, CP_UTF8);
}

BenchRun PreparePlain932(const BenchScale &scale)
{
    return PreparePlain(scale, Nimbal::CHAR_FORMAT_SHIFTJIS, 932);
}

BenchRun PreparePlain932Japanese(const BenchScale &scale)
{
    return PreparePlain(scale, Nimbal::CHAR_FORMAT_SHIFTJIS, 932, JapaneseText);
}

const BenchRow ConvertRows[] = {
    {"convert-plain/utf-8", 1.0, PreparePlainUtf8},
    {"convert-plain/932", 1.0, PreparePlain932},
    {"convert-plain/932-japanese", 1.0, PreparePlain932Japanese},
    {"convert/utf-8", 1.0, PrepareUtf8},
    {"convert/932", 1.0, Prepare932},
};

}  // namespace

NM_BENCH_ROWS(ConvertRows);

}  // namespace NimbalBench
