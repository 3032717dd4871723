// Compares the rate the engine reports for a read test (one stream, and four) with two bare
// loops on the same file, block size by block size, turn about: the plain loop (seek, then
// ReadFile without a record: the fastest read a program gets under Wine) is the reference;
// the loop of ReadFile calls with a positional OVERLAPPED record is shown beside it. Then
// random 4 KiB reads, one stream: the engine at depth 1 (and, for the record, at depth 32)
// against a plain loop that seeks to random whole blocks of the file. Usage:
//   engine_bench <file> [seconds per run] [rounds] [one block size in bytes] [-v]
// or, for one run beside a peer's (see measureOne):
//   engine_bench <file> one read|randread|write <block bytes> <streams> <depth> <seconds>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/text.h"
#include "engine/engine.h"
#include "engine/worker.h"

namespace {

class SummingReporter : public EngineReporter {
  public:
    void postSample(TestSample* sample) override {
        allBytes += sample->bytes;
        allMs += SlotLengthMs(*sample);
        // The first slot also pays for opening the target: leave it out.
        if (samples.fetch_add(1) > 0) {
            kilobytes += sample->kilobytes;
            counted.fetch_add(1);
            ms += sample->ms; // the last slot is cut short by the stop
        }
        freeTestSample(sample);
    }
    void postBlockSizeChanged(uint32_t) override {}
    void postRunFinished() override { SetEvent(finished); }
    HANDLE finished = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    void reset() {
        allBytes = 0;
        allMs = 0;
        samples = 0;
        counted = 0;
        kilobytes = 0;
        ms = 0;
    }
    double bytesPerSecond() const {
        return ms ? double(kilobytes) * 1024.0 * 1000.0 / double(ms) : 0.0;
    }

    // Every slot, the first one too: a map's pass may be shorter than a slot. The clock of
    // the first slot starts once the target is open.
    std::atomic<uint64_t> allBytes{0};
    std::atomic<uint64_t> allMs{0};

  private:
    std::atomic<uint32_t> samples{0};
    std::atomic<uint32_t> counted{0};
    std::atomic<uint64_t> kilobytes{0};
    std::atomic<uint64_t> ms{0};
};

SummingReporter reporter;
// The engine under measure; the plain loops borrow its first stream's buffers.
Engine benchEngine;

constexpr uint32_t BENCH_STREAMS = 4;

// timed: the engine also times every transfer into its latency histogram, as for a test that
// writes a JSON report.
// random, depth: random access with that many transfers in flight per stream.
double engineRate(const wchar_t* path, uint32_t blockSize, uint32_t streams, uint32_t seconds,
                  bool timed = false, bool random = false, uint32_t depth = 0,
                  uint32_t modeIndex = 0) {
    RunRecord run{};
    run.streamCount = streams;
    CopyBounded(run.targetPath, TARGET_PATH_UNITS, path);
    run.modeIndex = modeIndex;
    run.blockSize = blockSize;
    run.timeTransfers = timed;
    run.randomAccess = random;
    run.queueDepth = depth;
    run.randomSeed = GetTickCount();
    reporter.reset();
    benchEngine.start(run);
    Sleep(seconds * 1000);
    benchEngine.stop(nullptr);
    return reporter.bytesPerSecond();
}

// Reads the file from the start, wrapping at its end, with one of the two call forms on a
// handle opened the way the engine opens it, or (random) at random whole blocks of the file,
// seeking first; bytes per second.
double loopRate(const wchar_t* path, uint32_t blockSize, uint32_t seconds, bool record,
                bool random = false, bool write = false) {
    HANDLE file = CreateFileW(
        path, GENERIC_READ | (write ? GENERIC_WRITE : 0), FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0.0;
    LARGE_INTEGER size{}, frequency{}, start{}, now{};
    GetFileSizeEx(file, &size);
    QueryPerformanceFrequency(&frequency);
    const int64_t limit = int64_t(seconds) * frequency.QuadPart;
    const uint32_t checkEvery = std::max<uint32_t>(1, (1u << 20) / blockSize);
    const StreamSlot& slot = benchEngine.shared().slots[0];
    uint8_t* buffer = slot.readBuffer;
    int64_t position = 0;
    uint64_t bytes = 0;
    const uint64_t blocks = static_cast<uint64_t>(size.QuadPart) / blockSize;
    uint64_t state = GetTickCount();
    QueryPerformanceCounter(&start);
    for (uint32_t i = 1;; ++i) {
        DWORD done = 0;
        if (random) {
            // splitmix64, as cheap a draw as any
            uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            position = static_cast<int64_t>(((z ^ (z >> 31)) % blocks) * blockSize);
        }
        if (record) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(position);
            at.OffsetHigh = static_cast<DWORD>(position >> 32);
            if (ReadFile(file, buffer, blockSize, &done, &at))
                bytes += done;
        } else {
            LARGE_INTEGER at;
            at.QuadPart = position;
            // A write sends one and the same block every time, as the engine's writes did
            // before every block was made unlike the others.
            const BOOL moved =
                SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
                (write ? WriteFile(file, slot.writeBuffer, blockSize, &done, nullptr)
                       : ReadFile(file, buffer, blockSize, &done, nullptr));
            if (moved)
                bytes += done;
        }
        if (!random) {
            position += blockSize;
            if (position + blockSize > size.QuadPart)
                position = 0;
        }
        if (i % checkEvery == 0) {
            QueryPerformanceCounter(&now);
            if (now.QuadPart - start.QuadPart >= limit)
                break;
        }
    }
    CloseHandle(file);
    return double(bytes) * frequency.QuadPart / double(now.QuadPart - start.QuadPart);
}

// Surface map passes over the whole file, one after another for about this many seconds: the
// bytes mapped over the time their slots ran, from the target open to the pass's end.
double mapRate(const wchar_t* path, uint32_t blockSize, uint32_t seconds) {
    RunRecord run{};
    run.purpose = RunPurpose::SURFACE_MAP;
    run.streamCount = 1;
    CopyBounded(run.targetPath, TARGET_PATH_UNITS, path);
    run.blockSize = blockSize;
    double bytes = 0;
    double ms = 0;
    while (ms < seconds * 1000.0) {
        reporter.reset();
        ResetEvent(reporter.finished);
        benchEngine.start(run);
        WaitForSingleObject(reporter.finished, INFINITE);
        RunSummary summary{};
        benchEngine.stop(&summary);
        if (!summary.map || !summary.passComplete)
            return 0.0;
        bytes += double(reporter.allBytes);
        ms += double(reporter.allMs);
    }
    return ms > 0 ? bytes * 1000.0 / ms : 0.0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// One engine run, its rate printed in bytes per second, for the script that puts it beside a
// peer's run of the same kind: engine_bench <file> one read|randread|write <block bytes>
// <streams> <depth> <seconds>.
int measureOne(const wchar_t* path, wchar_t** args) {
    const bool random = wcscmp(args[0], L"randread") == 0;
    const uint32_t modeIndex = wcscmp(args[0], L"write") == 0 ? 1 : 0;
    const uint32_t block = static_cast<uint32_t>(_wtoi(args[1]));
    const uint32_t streams = static_cast<uint32_t>(_wtoi(args[2]));
    const uint32_t depth = static_cast<uint32_t>(_wtoi(args[3]));
    const uint32_t seconds = static_cast<uint32_t>(_wtoi(args[4]));
    if (!benchEngine.launch(reporter, streams, GetTickCount(), false))
        return 1;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    const double rate = engineRate(path, block, streams, seconds, false, random, depth, modeIndex);
    benchEngine.quit();
    printf("%.0f\n", rate);
    return rate > 0 ? 0 : 1;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fprintf(stderr,
                "usage: engine_bench <file> [seconds per run] [rounds] [block bytes] [-v]\n");
        return 2;
    }
    const wchar_t* path = argv[1];
    if (argc == 8 && wcscmp(argv[2], L"one") == 0)
        return measureOne(path, argv + 3);
    const uint32_t seconds = argc > 2 ? static_cast<uint32_t>(_wtoi(argv[2])) : 2;
    const int rounds = argc > 3 ? _wtoi(argv[3]) : 7;
    const uint32_t only = argc > 4 ? static_cast<uint32_t>(_wtoi(argv[4])) : 0;
    const bool verbose = argc > 5 && wcscmp(argv[5], L"-v") == 0;

    // The worker at time-critical priority, as the program runs it.
    if (!benchEngine.launch(reporter, BENCH_STREAMS, GetTickCount(), false))
        return 1;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);

    // Rates in MB/s (10^6 bytes); ratios are medians of the per-round ratios.
    printf("%-7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s\n", "block", "plain", "record",
           "engine", "eng/pl", "eng4", "e4/pl", "e4/e1", "timed", "tm/e1", "timed4", "t4/e4");
    const uint32_t sizes[] = {4096, 65536, 1048576, 16777216};
    const char* labels[] = {"4 KiB", "64 KiB", "1 MiB", "16 MiB"};
    for (int s = 0; s < 4; ++s) {
        if (only && sizes[s] != only)
            continue;
        std::vector<double> plain, record, engine, engine4, ratios, ratios4, ratiosStreams;
        std::vector<double> timed, timed4, ratiosTimed, ratiosTimed4;
        for (int round = 0; round < rounds; ++round) {
            const double p = loopRate(path, sizes[s], seconds, false);
            const double r = loopRate(path, sizes[s], seconds, true);
            const double e = engineRate(path, sizes[s], 1, seconds);
            const double e4 = engineRate(path, sizes[s], BENCH_STREAMS, seconds);
            const double t = engineRate(path, sizes[s], 1, seconds, true);
            const double t4 = engineRate(path, sizes[s], BENCH_STREAMS, seconds, true);
            timed.push_back(t);
            timed4.push_back(t4);
            ratiosTimed.push_back(e > 0 ? t / e : 0.0);
            ratiosTimed4.push_back(e4 > 0 ? t4 / e4 : 0.0);
            plain.push_back(p);
            record.push_back(r);
            engine.push_back(e);
            engine4.push_back(e4);
            ratios.push_back(p > 0 ? e / p : 0.0);
            ratios4.push_back(p > 0 ? e4 / p : 0.0);
            ratiosStreams.push_back(e > 0 ? e4 / e : 0.0);
            if (verbose)
                printf("  round %d: plain %.0f record %.0f engine %.0f engine x4 %.0f timed %.0f "
                       "timed x4 %.0f MB/s\n",
                       round, p / 1e6, r / 1e6, e / 1e6, e4 / 1e6, t / 1e6, t4 / 1e6);
        }
        printf("%-7s %7.0f %7.0f %7.0f %7.3f %7.0f %7.3f %7.3f %7.0f %7.3f %7.0f %7.3f\n",
               labels[s], median(plain) / 1e6, median(record) / 1e6, median(engine) / 1e6,
               median(ratios), median(engine4) / 1e6, median(ratios4), median(ratiosStreams),
               median(timed) / 1e6, median(ratiosTimed), median(timed4) / 1e6,
               median(ratiosTimed4));
        fflush(stdout);
    }

    // Writes in order, one stream: the plain loop sends one unchanging block; the engine
    // stamps every block and takes it from its own stretch of the pattern.
    printf("\n%-7s %7s %7s %7s\n", "write", "plain", "engine", "eng/pl");
    const uint32_t writeSizes[] = {4096, 1048576};
    const char* writeLabels[] = {"4 KiB", "1 MiB"};
    for (int s = 0; s < 2; ++s) {
        if (only && writeSizes[s] != only)
            continue;
        std::vector<double> plain, engine, ratios;
        for (int round = 0; round < rounds; ++round) {
            const double p = loopRate(path, writeSizes[s], seconds, false, false, true);
            const double e = engineRate(path, writeSizes[s], 1, seconds, false, false, 0, 1);
            plain.push_back(p);
            engine.push_back(e);
            ratios.push_back(p > 0 ? e / p : 0.0);
            if (verbose)
                printf("  round %d: write plain %.0f engine %.0f MB/s\n", round, p / 1e6,
                       e / 1e6);
        }
        printf("%-7s %7.0f %7.0f %7.3f\n", writeLabels[s], median(plain) / 1e6,
               median(engine) / 1e6, median(ratios));
        fflush(stdout);
    }

    // Random 4 KiB reads, one stream: the plain loop at random offsets is the reference.
    if (!only || only == 4096) {
        printf("\n%-7s %7s %7s %7s %7s %7s\n", "random", "plain", "engine", "eng/pl", "q32",
               "q32/pl");
        std::vector<double> plain, engine, engine32, ratios, ratios32;
        for (int round = 0; round < rounds; ++round) {
            const double p = loopRate(path, 4096, seconds, false, true);
            const double e = engineRate(path, 4096, 1, seconds, false, true, 1);
            const double q = engineRate(path, 4096, 1, seconds, false, true, 32);
            plain.push_back(p);
            engine.push_back(e);
            engine32.push_back(q);
            ratios.push_back(p > 0 ? e / p : 0.0);
            ratios32.push_back(p > 0 ? q / p : 0.0);
            if (verbose)
                printf("  round %d: random plain %.0f engine %.0f depth 32 %.0f MB/s\n", round,
                       p / 1e6, e / 1e6, q / 1e6);
        }
        printf("%-7s %7.0f %7.0f %7.3f %7.0f %7.3f\n", "4 KiB", median(plain) / 1e6,
               median(engine) / 1e6, median(ratios), median(engine32) / 1e6, median(ratios32));
        fflush(stdout);
    }

    // The surface map's one pass, every transfer timed, against a read test of its block.
    printf("\n%-7s %7s %7s %7s\n", "map", "test", "pass", "pass/t");
    const uint32_t mapSizes[] = {65536, 1048576};
    const char* mapLabels[] = {"64 KiB", "1 MiB"};
    for (int s = 0; s < 2; ++s) {
        if (only && mapSizes[s] != only)
            continue;
        std::vector<double> test, pass, ratios;
        for (int round = 0; round < rounds; ++round) {
            const double t = engineRate(path, mapSizes[s], 1, seconds);
            const double m = mapRate(path, mapSizes[s], seconds);
            test.push_back(t);
            pass.push_back(m);
            ratios.push_back(t > 0 ? m / t : 0.0);
            if (verbose)
                printf("  round %d: map test %.0f pass %.0f MB/s\n", round, t / 1e6, m / 1e6);
        }
        printf("%-7s %7.0f %7.0f %7.3f\n", mapLabels[s], median(test) / 1e6,
               median(pass) / 1e6, median(ratios));
        fflush(stdout);
    }

    benchEngine.quit();
    return 0;
}
