// Generated argument vectors: the walk must never crash or hang, and every field it fills
// must stay within its bounds, whatever the input.
#include "common/text.h"
#include "startup/command_line.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <random>
#include <string>
#include <vector>

namespace {

class ArgumentGenerator {
  public:
    explicit ArgumentGenerator(uint32_t seed) : random(seed) {}

    std::vector<std::wstring> vector() {
        std::vector<std::wstring> args{L"quorvane.exe"};
        size_t count = pick(12);
        for (size_t i = 0; i < count; ++i)
            args.push_back(argument());
        return args;
    }

  private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n)(random); }

    std::wstring argument() {
        static const wchar_t* const switches[] = {
            L"/r", L"/w", L"/wr",          L"/wrv", L"/d",    L"/t", L"/b",
            L"/x", L"/l", L"/DESTROYDATA", L"/o",   L"/z",    L"/p", L"-",
            L"/",  L"-p", L"/Destroydata", L"/D",   L"/write"};
        switch (pick(4)) {
        case 0:
        case 1:
            return switches[pick(std::size(switches) - 1)];
        case 2:
            return number();
        default:
            return text(pick(3) == 0 ? pick(4000) : pick(300));
        }
    }

    std::wstring number() {
        std::wstring s(pick(3), L' ');
        for (size_t i = pick(3); i > 0; --i)
            s += pick(1) ? L'-' : L'+';
        for (size_t i = pick(25); i > 0; --i)
            s += static_cast<wchar_t>(L'0' + pick(9));
        return s;
    }

    std::wstring text(size_t length) {
        static const wchar_t alphabet[] = L"/-:\\. aZ09?\u00e0\u00e8\u4e2d\xd800\xdc00\t\"%";
        std::wstring s;
        for (size_t i = 0; i < length; ++i)
            s += alphabet[pick(std::size(alphabet) - 2)];
        return s;
    }

    std::mt19937 random;
};

bool terminatedWithin(const wchar_t* text, size_t capacity) {
    return wmemchr(text, L'\0', capacity) != nullptr;
}

TEST(CommandLineFuzz, TenThousandVectorsStayWithinBounds) {
    ArgumentGenerator generate(20261212);
    for (int round = 0; round < 10000; ++round) {
        std::vector<std::wstring> args = generate.vector();
        std::vector<wchar_t*> argv;
        for (std::wstring& a : args)
            argv.push_back(&a[0]);
        CommandLineRequestData request{};
        bool goOn = parseCommandLine(static_cast<int>(argv.size()), argv.data(), request);
        const CommandLineSettings& settings = request.settings;
        const wchar_t* logPath = request.logPath;

        ASSERT_TRUE(terminatedWithin(request.drive, 64)) << round;
        ASSERT_LE(wcslen(request.drive), 63u) << round;
        ASSERT_TRUE(terminatedWithin(request.file, 256)) << round;
        ASSERT_LE(wcslen(request.file), 255u) << round;
        ASSERT_TRUE(terminatedWithin(logPath, LOG_PATH_UNITS)) << round;
        ASSERT_LE(wcslen(logPath), 259u) << round;
        ASSERT_GE(settings.streamCount, 1u) << round;
        ASSERT_LE(settings.streamCount, 16u) << round;
        ASSERT_LE(request.modeCode, 4u) << round;
        // A script without a test always has its line: it never waits for a person.
        ASSERT_TRUE(request.modeCode != 0 || !request.exitAfterTest ||
                    CommandLineProblem(request) != nullptr)
            << round;
        ASSERT_TRUE(goOn || !request.exitAfterTest) << round;
        ASSERT_EQ(0u, settings.blockSize % 1024) << round;
        for (const std::wstring& a : args)
            parseDecimal(a.c_str()); // any text, any length
    }
}

} // namespace
