// The plan of every kind of run: its steps in order and the record each one hands the engine.
#include "run/run_plan.h"

#include "common/text.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int64_t MIB = 1024 * 1024;
constexpr int64_t GIB = 1024 * MIB;
constexpr uint32_t GIVEN_SEED = 1234;
constexpr uint32_t DRAWN_SEED = 0xC0FFEE;
constexpr wchar_t TARGET[] = L"C:\\runs\\target.bin";

// What the form holds: every field away from its default, so that a step that drops one, or
// keeps one it must not, shows.
RunRequest formRequest() {
    RunRequest request{};
    request.purpose = RunPurpose::TEST;
    RunRecord& run = request.record;
    CopyBounded(run.targetPath, TARGET_PATH_UNITS, TARGET);
    run.modeIndex = MODE_ROW_READ;
    run.blockSize = 65536;
    run.autoStartBlockSize = 65536;
    run.streamCount = 4;
    run.startPercent = 20;
    run.durationSeconds = 10;
    run.burst = true;
    run.writeZeros = true;
    run.randomAccess = true;
    run.queueDepth = 4;
    run.randomSeed = GIVEN_SEED;
    return request;
}

// What one step must hand the engine, and how long the clock gives it.
struct Want {
    StepKind kind = StepKind::TEST;
    uint32_t modeRow = MODE_ROW_READ;
    uint32_t block = 0;
    uint32_t streams = 1;
    bool random = false;
    uint32_t depth = 0;
    bool anySeed = false; // the filling's offsets are in order: its seed says nothing
    uint32_t seed = 0;
    uint32_t duration = 0;
    uint32_t startPercent = 0;
    uint32_t warmupSlots = 0;
    bool singlePass = false;
    bool burst = false;
    bool writeZeros = false;
    RunPurpose purpose = RunPurpose::TEST;
    bool capacityFull = false;
    bool timeTransfers = false;
    uint32_t timerSeconds = 0;
    bool tooSmall = false;
    uint32_t profileRow = 0;
    bool profileWrite = false;
};

// The /f file: written once, in order, in 1 MiB blocks, on one stream, untimed.
Want fill() {
    Want w;
    w.kind = StepKind::FILL;
    w.modeRow = MODE_ROW_WRITE;
    w.block = 1048576;
    w.anySeed = true;
    w.singlePass = true;
    return w;
}

// The form's own test, in the mode of modeRow.
Want test(uint32_t modeRow, uint32_t seed, bool timeTransfers) {
    Want w;
    w.modeRow = modeRow;
    w.block = 65536;
    w.streams = 4;
    w.random = true;
    w.depth = 4;
    w.seed = seed;
    w.duration = 10;
    w.startPercent = 20;
    w.burst = true;
    w.writeZeros = true;
    w.timeTransfers = timeTransfers;
    w.timerSeconds = 10;
    return w;
}

// A row and operation of the profile: one stream, its own block, access and depth, a seed of
// its own, the warm-up's second on its clock, always timed; no burst.
Want row(uint32_t index, bool write, uint32_t profileSeed, uint32_t seconds, bool tooSmall) {
    struct Row {
        uint32_t block;
        bool random;
        uint32_t depth;
    };
    // SEQ1M Q8T1, SEQ1M Q1T1, RND4K Q32T1, RND4K Q1T1
    const Row rows[] = {
        {1048576, false, 8}, {1048576, false, 1}, {4096, true, 32}, {4096, true, 1}};
    Want w;
    w.kind = StepKind::PROFILE_ROW;
    w.modeRow = write ? MODE_ROW_WRITE : MODE_ROW_READ;
    w.block = rows[index].block;
    w.random = rows[index].random;
    w.depth = rows[index].depth;
    w.seed = ProfileStepSeed(profileSeed, ProfileStep{index, write});
    w.duration = seconds;
    w.startPercent = 20;
    w.warmupSlots = 2;
    w.writeZeros = true;
    w.timeTransfers = true;
    w.timerSeconds = seconds + 1;
    w.tooSmall = tooSmall;
    w.profileRow = index;
    w.profileWrite = write;
    return w;
}

std::vector<Want> readProfile(uint32_t seed, uint32_t seconds, bool sequentialTooSmall = false) {
    std::vector<Want> rows;
    for (uint32_t index = 0; index < 4; ++index)
        rows.push_back(row(index, false, seed, seconds, sequentialTooSmall && index < 2));
    return rows;
}

// One pass in order from the start position, one transfer at a time, every transfer timed;
// ended by the engine or by the request's time.
Want map(uint32_t modeRow, uint32_t block, uint32_t seconds, uint32_t seed) {
    Want w;
    w.kind = StepKind::MAP;
    w.modeRow = modeRow;
    w.block = block;
    w.depth = 1;
    w.seed = seed;
    w.duration = seconds;
    w.startPercent = 20;
    w.purpose = RunPurpose::SURFACE_MAP;
    w.timeTransfers = true;
    w.timerSeconds = seconds;
    return w;
}

// Stamped blocks over the whole target, written and read back, whatever the form says.
Want capacity(uint32_t block, bool full, uint32_t seed) {
    Want w;
    w.kind = StepKind::CAPACITY;
    w.modeRow = MODE_ROW_WRITE_READ_VERIFY;
    w.block = block;
    w.depth = 1;
    w.seed = seed;
    w.purpose = RunPurpose::CAPACITY;
    w.capacityFull = full;
    w.timeTransfers = true;
    return w;
}

// The pass of a sustained write and the write after its pause: one stream, in order, stamped
// blocks never read back, the form's depth; the pass runs to the end or for /t, the write
// after the pause until the session stops it.
std::vector<Want> sustain(uint32_t block, uint32_t startPercent, uint32_t seed, bool reported) {
    Want pass;
    pass.kind = StepKind::SUSTAIN;
    pass.modeRow = MODE_ROW_WRITE;
    pass.block = block;
    pass.depth = 4;
    pass.seed = seed;
    pass.duration = 10;
    pass.startPercent = startPercent;
    pass.singlePass = true;
    pass.timeTransfers = reported;
    pass.timerSeconds = 10;
    Want refill = pass;
    refill.kind = StepKind::REFILL;
    refill.duration = 0;
    refill.timeTransfers = false;
    refill.timerSeconds = 0;
    return {pass, refill};
}

void expectRecord(const RunRecord& run, const Want& want, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_STREQ(run.targetPath, TARGET);
    EXPECT_EQ(run.modeIndex, want.modeRow);
    EXPECT_EQ(run.blockSize, want.block);
    EXPECT_EQ(run.streamCount, want.streams);
    EXPECT_EQ(run.randomAccess, want.random);
    EXPECT_EQ(run.queueDepth, want.depth);
    if (!want.anySeed) {
        EXPECT_EQ(run.randomSeed, want.seed);
    }
    EXPECT_EQ(run.durationSeconds, want.duration);
    EXPECT_EQ(run.startPercent, want.startPercent);
    EXPECT_EQ(run.warmupSlots, want.warmupSlots);
    EXPECT_EQ(run.singlePass, want.singlePass);
    EXPECT_EQ(run.burst, want.burst);
    EXPECT_EQ(run.writeZeros, want.writeZeros);
    EXPECT_EQ(run.purpose, want.purpose);
    EXPECT_EQ(run.capacityFull, want.capacityFull);
    EXPECT_EQ(run.timeTransfers, want.timeTransfers);
}

template <typename... Steps> std::vector<Want> steps(Steps... s) {
    return {s...};
}

std::vector<Want> operator+(std::vector<Want> a, const std::vector<Want>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PlanRun, EveryKindOfRunAsItsSteps) {
    struct Case {
        const char* name;
        std::function<void(RunRequest&)> ask; // what differs from the form
        int64_t targetSize;
        uint32_t planSeed;
        std::vector<Want> steps;
    };
    const uint32_t drawn = DRAWN_SEED;
    const uint32_t given = GIVEN_SEED;
    const Case cases[] = {
        {"read test, its seed drawn", [](RunRequest&) {}, GIB, drawn,
         steps(test(MODE_ROW_READ, drawn, false))},
        {"write test with a seed given",
         [](RunRequest& r) {
             r.record.modeIndex = MODE_ROW_WRITE;
             r.seedGiven = true;
         },
         GIB, given, steps(test(MODE_ROW_WRITE, given, false))},
        {"write+read+verify test with a report",
         [](RunRequest& r) {
             r.record.modeIndex = MODE_ROW_WRITE_READ_VERIFY;
             CopyBounded(r.report, REQUEST_REPORT_UNITS, L"C:\\runs\\report.json");
         },
         GIB, drawn, steps(test(MODE_ROW_WRITE_READ_VERIFY, drawn, true))},
        {"/f: the file filled, then tested with its given seed",
         [](RunRequest& r) {
             r.fill = true;
             r.seedGiven = true;
         },
         GIB, given, steps(fill(), test(MODE_ROW_READ, given, false))},
        {"/f then a profile",
         [](RunRequest& r) {
             r.fill = true;
             r.profile = true;
         },
         GIB, drawn, steps(fill()) + readProfile(drawn, 10)},
        {"/f then a map",
         [](RunRequest& r) {
             r.fill = true;
             r.purpose = RunPurpose::SURFACE_MAP;
         },
         GIB, drawn, steps(fill(), map(MODE_ROW_READ, 65536, 10, drawn))},
        {"read profile with its own time",
         [](RunRequest& r) {
             r.profile = true;
             r.seedGiven = true;
         },
         GIB, given, readProfile(given, 10)},
        {"write profile without a time: each row written, then read",
         [](RunRequest& r) {
             r.profile = true;
             r.record.modeIndex = MODE_ROW_WRITE_READ_VERIFY;
             r.record.durationSeconds = 0;
         },
         GIB, drawn,
         steps(row(0, true, drawn, 5, false), row(0, false, drawn, 5, false),
               row(1, true, drawn, 5, false), row(1, false, drawn, 5, false),
               row(2, true, drawn, 5, false), row(2, false, drawn, 5, false),
               row(3, true, drawn, 5, false), row(3, false, drawn, 5, false))},
        // From 20 % (down to a sector) of 1.25 MiB less 1 KiB, 1 MiB less 512 bytes is left:
        // no whole 1 MiB block; from 20 % of 1.25 MiB, exactly one.
        {"profile on a target too small for its 1 MiB rows",
         [](RunRequest& r) { r.profile = true; }, MIB + MIB / 4 - 1024, drawn,
         readProfile(drawn, 10, true)},
        {"profile on a target just large enough for them", [](RunRequest& r) { r.profile = true; },
         MIB + MIB / 4, drawn, readProfile(drawn, 10)},
        {"map of Auto blocks",
         [](RunRequest& r) {
             r.purpose = RunPurpose::SURFACE_MAP;
             r.record.blockSize = 0;
             r.record.durationSeconds = 0;
         },
         GIB, drawn, steps(map(MODE_ROW_READ, 1048576, 0, drawn))},
        {"writing map of 4 KB blocks with a time and a seed",
         [](RunRequest& r) {
             r.purpose = RunPurpose::SURFACE_MAP;
             r.record.modeIndex = MODE_ROW_WRITE_READ_VERIFY;
             r.record.blockSize = 4096;
             r.record.durationSeconds = 30;
             r.seedGiven = true;
         },
         GIB, given, steps(map(MODE_ROW_WRITE_READ_VERIFY, 4096, 30, given))},
        {"map asked to be full: a map is never a capacity check",
         [](RunRequest& r) {
             r.purpose = RunPurpose::SURFACE_MAP;
             r.capacityFull = true;
         },
         GIB, drawn, steps(map(MODE_ROW_READ, 65536, 10, drawn))},
        {"quick capacity check", [](RunRequest& r) { r.purpose = RunPurpose::CAPACITY; }, GIB,
         drawn, steps(capacity(262144, false, drawn))},
        {"full capacity check",
         [](RunRequest& r) {
             r.purpose = RunPurpose::CAPACITY;
             r.capacityFull = true;
         },
         GIB, drawn, steps(capacity(262144, true, drawn))},
        // A small target's grid: the largest power of two of sectors that still makes 1,024
        // blocks, down to one sector.
        {"capacity check of 64 MiB", [](RunRequest& r) { r.purpose = RunPurpose::CAPACITY; },
         64 * MIB, drawn, steps(capacity(65536, false, drawn))},
        {"capacity check of 1 MiB", [](RunRequest& r) { r.purpose = RunPurpose::CAPACITY; }, MIB,
         drawn, steps(capacity(1024, false, drawn))},
        {"capacity check of 300 KiB", [](RunRequest& r) { r.purpose = RunPurpose::CAPACITY; },
         300 * 1024, drawn, steps(capacity(512, false, drawn))},
        {"/f then a capacity check",
         [](RunRequest& r) {
             r.fill = true;
             r.purpose = RunPurpose::CAPACITY;
             r.capacityFull = true;
         },
         GIB, drawn, steps(fill(), capacity(262144, true, drawn))},
        {"sustained write of the form's block", [](RunRequest& r) { r.sustain = true; }, GIB,
         drawn, sustain(65536, 20, drawn, false)},
        {"sustained write of Auto blocks, with a report and /repeat",
         [](RunRequest& r) {
             r.sustain = true;
             r.record.blockSize = 0;
             r.repeats = 3;
             CopyBounded(r.report, REQUEST_REPORT_UNITS, L"C:\\runs\\report.json");
         },
         GIB, drawn, sustain(1048576, 20, drawn, true)},
        // The pass fills the new file itself, from its start.
        {"/f then a sustained write",
         [](RunRequest& r) {
             r.fill = true;
             r.sustain = true;
             r.seedGiven = true;
         },
         GIB, given, sustain(65536, 0, given, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRequest request = formRequest();
        c.ask(request);
        const RunPlan plan = PlanRun(request, c.targetSize, DRAWN_SEED);
        EXPECT_EQ(plan.seed, c.planSeed);
        ASSERT_EQ(plan.steps.size(), c.steps.size());
        for (size_t s = 0; s < c.steps.size(); ++s) {
            const RunStep& step = plan.steps[s];
            const Want& want = c.steps[s];
            const std::string where = "step " + std::to_string(s);
            EXPECT_EQ(step.kind, want.kind) << where;
            expectRecord(step.record, want, where);
            EXPECT_EQ(step.timerSeconds, want.timerSeconds) << where;
            EXPECT_EQ(step.tooSmall, want.tooSmall) << where;
            if (want.kind == StepKind::PROFILE_ROW) {
                EXPECT_EQ(step.profileStep.row, want.profileRow) << where;
                EXPECT_EQ(step.profileStep.write, want.profileWrite) << where;
            }
        }
        const Want& run = c.steps[c.steps[0].kind == StepKind::FILL ? 1 : 0];
        if (!request.profile)
            expectRecord(plan.reported, run, "the report's record: the run's own");
    }
}

// A profile's report states what its rows share: the form's record, one stream, the rows'
// time and the profile's seed, every transfer timed.
TEST(PlanRun, AProfilesReportStatesWhatItsRowsShare) {
    struct Case {
        const char* name;
        bool seedGiven;
        uint32_t duration;
        uint32_t modeRow;
        uint32_t reportedSeed;
        uint32_t reportedDuration;
    };
    const Case cases[] = {
        {"read, seed drawn, own time", false, 10, MODE_ROW_READ, DRAWN_SEED, 10},
        {"write, seed given, default time", true, 0, MODE_ROW_WRITE, GIVEN_SEED, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRequest request = formRequest();
        request.profile = true;
        request.seedGiven = c.seedGiven;
        request.record.durationSeconds = c.duration;
        request.record.modeIndex = c.modeRow;
        const RunRecord& reported = PlanRun(request, GIB, DRAWN_SEED).reported;
        EXPECT_STREQ(reported.targetPath, TARGET);
        EXPECT_EQ(reported.modeIndex, c.modeRow);
        EXPECT_EQ(reported.blockSize, 65536u);
        EXPECT_EQ(reported.startPercent, 20u);
        EXPECT_EQ(reported.streamCount, 1u);
        EXPECT_EQ(reported.randomSeed, c.reportedSeed);
        EXPECT_EQ(reported.durationSeconds, c.reportedDuration);
        EXPECT_TRUE(reported.timeTransfers);
        EXPECT_EQ(reported.purpose, RunPurpose::TEST);
    }
}

// A test times its transfers only where a report will use them.
TEST(ReportWanted, OnlyWhereSomeoneReadsTheReport) {
    struct Case {
        const wchar_t* report;
        bool tooLong;
        bool scripted;
        bool wanted;
    };
    const Case cases[] = {
        {L"", false, false, false},
        {L"", false, true, false},
        {L"C:\\runs\\report.json", false, false, true},
        {L"C:\\runs\\report.json", false, true, true},
        {L"", true, false, true}, // asked for, and said lost at the end
        {L"-", false, true, true},
        {L"-", false, false, false}, // without /x nobody reads the standard output
    };
    for (const Case& c : cases) {
        RunRequest request = formRequest();
        CopyBounded(request.report, REQUEST_REPORT_UNITS, c.report);
        request.reportTooLong = c.tooLong;
        request.scripted = c.scripted;
        EXPECT_EQ(ReportWanted(request), c.wanted)
            << narrow(c.report) << " tooLong " << c.tooLong << " scripted " << c.scripted;
        EXPECT_EQ(PlanRun(request, GIB, DRAWN_SEED).steps.back().record.timeTransfers, c.wanted);
    }
}

// The engine starts a run at whole sectors: the percent of the size, rounded down.
TEST(StartPositionOf, APercentOfTheSizeDownToASector) {
    struct Case {
        int64_t size;
        uint32_t percent;
        int64_t position;
    };
    const Case cases[] = {
        {GIB, 0, 0},
        {GIB, 50, GIB / 2},
        {2 * MIB, 51, 1069056}, // 1,069,547 rounded down to 2,088 sectors
        {1000, 60, 512},
        {1000, 50, 0},
        {int64_t{4} << 40, 99, 4354066045952}, // no overflow on a 4 TiB disk
    };
    for (const Case& c : cases)
        EXPECT_EQ(StartPositionOf(c.size, c.percent), c.position)
            << c.size << " at " << c.percent << " %";
}

} // namespace

namespace {

// /repeat: a plain test or each profile row runs that many times in a row, every run after
// the first with offsets of its own; a map and a capacity check run once.
TEST(PlanRun, RepeatsRunEachTestOrRowInTurnWithSeedsOfTheirOwn) {
    struct Case {
        const char* name;
        RunPurpose purpose;
        bool profile;
        uint32_t repeats;
        size_t steps;
    } cases[] = {
        {"a test", RunPurpose::TEST, false, 3, 3},
        {"a test asked once", RunPurpose::TEST, false, 1, 1},
        {"a test beyond the limit", RunPurpose::TEST, false, 25, MAX_REPEATS},
        {"a profile", RunPurpose::TEST, true, 2, 8},
        {"a map", RunPurpose::SURFACE_MAP, false, 3, 1},
        {"a capacity check", RunPurpose::CAPACITY, false, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRequest request = formRequest();
        request.purpose = c.purpose;
        request.profile = c.profile;
        request.repeats = c.repeats;
        request.seedGiven = true;
        const RunPlan plan = PlanRun(request, GIB, DRAWN_SEED);
        ASSERT_EQ(plan.steps.size(), c.steps);
        const uint32_t repeats = c.purpose == RunPurpose::TEST ? RepeatsOf(request) : 1;
        for (size_t i = 0; i < plan.steps.size(); ++i) {
            const RunStep& step = plan.steps[i];
            EXPECT_EQ(step.repeat, c.purpose == RunPurpose::TEST ? i % repeats : 0) << i;
            // The runs of one test or row share everything but their seed.
            if (step.repeat == 0)
                continue;
            const RunStep& first = plan.steps[i - step.repeat];
            EXPECT_EQ(step.record.blockSize, first.record.blockSize) << i;
            EXPECT_EQ(step.record.modeIndex, first.record.modeIndex) << i;
            EXPECT_EQ(step.profileStep.row, first.profileStep.row) << i;
            EXPECT_EQ(step.profileStep.write, first.profileStep.write) << i;
            for (size_t j = i - step.repeat; j < i; ++j)
                EXPECT_NE(step.record.randomSeed, plan.steps[j].record.randomSeed) << i;
        }
        // The report states the run's own seed, which the first run keeps.
        EXPECT_EQ(plan.reported.randomSeed, GIVEN_SEED);
    }
    // The first run's seed is what it was without /repeat, and the same seed repeats them all.
    RunRequest once = formRequest();
    once.seedGiven = true;
    RunRequest thrice = once;
    thrice.repeats = 3;
    EXPECT_EQ(PlanRun(thrice, GIB, DRAWN_SEED).steps[0].record.randomSeed,
              PlanRun(once, GIB, DRAWN_SEED).steps[0].record.randomSeed);
    EXPECT_EQ(PlanRun(thrice, GIB, DRAWN_SEED).steps[2].record.randomSeed,
              PlanRun(thrice, GIB, 7).steps[2].record.randomSeed);
    EXPECT_EQ(RepeatSeed(99, 1, 0), 99u);
    EXPECT_NE(RepeatSeed(99, 1, 1), RepeatSeed(99, 2, 1)) << "rows differ";
    EXPECT_NE(RepeatSeed(99, 1, 1), RepeatSeed(99, 1, 2)) << "runs differ";
}

} // namespace

namespace {

// The sweep: every power of two from 512 B up to the engine's largest block that the region
// holds, smallest first, each written before it is read where the mode writes; one stream,
// in order, the depth asked, 2 s each (or /t) after a warm-up slot; every size run as it is.
TEST(PlanRun, ASweepRunsEverySizeTheRegionHoldsWrittenThenRead) {
    struct Case {
        const char* name;
        int64_t size;
        uint32_t modeRow;
        uint32_t seconds;
        uint32_t largest; // 0: the region holds no size
    } cases[] = {
        {"read, a large target", 16 * GIB, MODE_ROW_READ, 0, SWEEP_LARGEST_BLOCK},
        {"write+read, 64 KiB region", 80 * 1024, MODE_ROW_WRITE_READ_VERIFY, 5, 65536},
        {"region of 600 bytes", 750, MODE_ROW_READ, 0, 512},
        {"region under one sector", 500, MODE_ROW_READ, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRequest request = formRequest();
        request.sweep = true;
        request.record.modeIndex = c.modeRow;
        request.record.durationSeconds = c.seconds;
        const RunPlan plan = PlanRun(request, c.size, DRAWN_SEED);
        const bool writes = c.modeRow != MODE_ROW_READ;
        if (c.largest == 0) {
            ASSERT_EQ(plan.steps.size(), 1u);
            EXPECT_TRUE(plan.steps[0].tooSmall);
            EXPECT_EQ(plan.steps[0].kind, StepKind::SWEEP_POINT);
            continue;
        }
        size_t i = 0;
        for (uint32_t block = SWEEP_SMALLEST_BLOCK; block <= c.largest; block *= 2)
            for (int operation = writes ? 0 : 1; operation < 2; ++operation, ++i) {
                ASSERT_LT(i, plan.steps.size());
                const RunStep& step = plan.steps[i];
                const RunRecord& run = step.record;
                EXPECT_EQ(step.kind, StepKind::SWEEP_POINT) << i;
                EXPECT_FALSE(step.tooSmall) << i;
                EXPECT_EQ(run.blockSize, block) << i;
                EXPECT_EQ(run.modeIndex, operation == 0 ? MODE_ROW_WRITE : MODE_ROW_READ) << i;
                EXPECT_EQ(step.profileStep.write, operation == 0) << i;
                EXPECT_EQ(run.streamCount, 1u) << i;
                EXPECT_FALSE(run.randomAccess) << i;
                EXPECT_FALSE(run.burst) << i;
                EXPECT_FALSE(run.writeZeros) << i;
                EXPECT_EQ(run.queueDepth, 4u) << i;
                EXPECT_EQ(run.startPercent, 20u) << i;
                EXPECT_EQ(run.durationSeconds, c.seconds ? c.seconds : SWEEP_DEFAULT_SECONDS) << i;
                EXPECT_EQ(run.warmupSlots, SWEEP_WARMUP_SLOTS) << i;
                EXPECT_TRUE(run.timeTransfers) << i;
                EXPECT_TRUE(run.wholeSectorsOnly) << i;
                EXPECT_EQ(step.timerSeconds, run.durationSeconds + 1) << i;
            }
        EXPECT_EQ(i, plan.steps.size());
        EXPECT_EQ(plan.reported.randomSeed, DRAWN_SEED);
        EXPECT_EQ(plan.reported.streamCount, 1u);
    }
}

} // namespace
