#include "run/run_plan.h"

#include <cwchar>
#include <vector>

#include "common/text.h"
#include "engine/surface_pass.h"
#include "output/json_report.h"

namespace {

// The /f file is written once over, in order, in 1 MiB blocks of the stamped pattern, before
// the run proper: a file of data that does not compress, allocated to its end, whose writes
// went through to the disk.
RunStep fillStep(const RunRequest& request, uint32_t seed) {
    RunStep step{};
    step.kind = StepKind::FILL;
    CopyBounded(step.record.targetPath, TARGET_PATH_UNITS, request.record.targetPath);
    step.record.modeIndex = MODE_ROW_WRITE;
    step.record.blockSize = FILL_BLOCK_SIZE;
    step.record.streamCount = 1;
    step.record.singlePass = true;
    step.record.randomSeed = seed;
    return step;
}

RunStep testStep(const RunRequest& request, uint32_t seed, uint32_t repeat) {
    RunStep step{};
    step.kind = StepKind::TEST;
    step.record = request.record;
    step.record.purpose = RunPurpose::TEST;
    step.record.randomSeed = RepeatSeed(seed, 0, repeat);
    step.record.timeTransfers = ReportWanted(request);
    step.timerSeconds = step.record.durationSeconds;
    step.repeat = repeat;
    step.repeats = RepeatsOf(request);
    return step;
}

// Every row and operation runs one stream, whatever /p says, for the profile's time after its
// warm-up, with offsets of its own.
void addProfileRows(RunPlan& plan, const RunRequest& request, int64_t targetSize) {
    const bool write = modeCodeOfRow(request.record.modeIndex) != MODE_READ;
    const uint32_t seconds =
        request.record.durationSeconds ? request.record.durationSeconds : PROFILE_DEFAULT_SECONDS;
    const int64_t region = targetSize - StartPositionOf(targetSize, request.record.startPercent);
    const uint32_t repeats = RepeatsOf(request);
    const std::vector<ProfileStep> steps = ProfileSteps(write);
    for (size_t index = 0; index < steps.size() * repeats; ++index) {
        const ProfileStep& profileStep = steps[index / repeats];
        const uint32_t repeat = static_cast<uint32_t>(index % repeats);
        const ProfileRowSpec& row = PROFILE_ROWS[profileStep.row];
        RunStep step{};
        step.repeat = repeat;
        step.repeats = repeats;
        step.kind = StepKind::PROFILE_ROW;
        step.profileStep = profileStep;
        step.tooSmall = region < int64_t{row.blockSize};
        RunRecord& run = step.record;
        run = request.record;
        run.purpose = RunPurpose::TEST;
        run.modeIndex = profileStep.write ? MODE_ROW_WRITE : MODE_ROW_READ;
        run.blockSize = row.blockSize;
        run.randomAccess = row.random;
        run.queueDepth = row.queueDepth;
        run.randomSeed = RepeatSeed(ProfileStepSeed(plan.seed, profileStep),
                                    static_cast<uint32_t>(index / repeats), repeat);
        run.streamCount = 1;
        run.burst = false;
        run.durationSeconds = seconds;
        run.warmupSlots = PROFILE_WARMUP_SLOTS;
        run.timeTransfers = true;
        step.timerSeconds = seconds + PROFILE_WARMUP_SLOTS * SLOT_MS / 1000;
        plan.steps.push_back(step);
    }
}

// Each size of the sweep that the region holds, smallest first, in order from the start
// position, one stream at the depth given. A size below the target's sectors ends at once
// (the engine runs no block it would have to round up), and the session leaves it out.
void addSweepPoints(RunPlan& plan, const RunRequest& request, int64_t targetSize) {
    const bool write = modeCodeOfRow(request.record.modeIndex) != MODE_READ;
    const uint32_t seconds =
        request.record.durationSeconds ? request.record.durationSeconds : SWEEP_DEFAULT_SECONDS;
    const int64_t region = targetSize - StartPositionOf(targetSize, request.record.startPercent);
    const uint32_t repeats = RepeatsOf(request);
    uint32_t point = 0;
    for (uint64_t block = SWEEP_SMALLEST_BLOCK;
         block <= SWEEP_LARGEST_BLOCK && static_cast<int64_t>(block) <= region; block *= 2, ++point)
        for (int operation = write ? 0 : 1; operation < 2; ++operation)
            for (uint32_t repeat = 0; repeat < repeats; ++repeat) {
                RunStep step{};
                step.kind = StepKind::SWEEP_POINT;
                step.profileStep = {point, operation == 0};
                step.repeat = repeat;
                step.repeats = repeats;
                RunRecord& run = step.record;
                run = request.record;
                run.purpose = RunPurpose::TEST;
                run.modeIndex = operation == 0 ? MODE_ROW_WRITE : MODE_ROW_READ;
                run.blockSize = static_cast<uint32_t>(block);
                run.randomAccess = false;
                run.randomSeed = RepeatSeed(plan.seed, point * 2 + operation, repeat);
                run.streamCount = 1;
                run.burst = false;
                run.writeZeros = false;
                run.durationSeconds = seconds;
                run.warmupSlots = SWEEP_WARMUP_SLOTS;
                run.timeTransfers = true;
                run.wholeSectorsOnly = true;
                step.timerSeconds = seconds + 1;
                plan.steps.push_back(step);
            }
    // A region smaller than the smallest size: one point says that nothing could be measured.
    if (point == 0) {
        RunStep step{};
        step.kind = StepKind::SWEEP_POINT;
        step.tooSmall = true;
        step.repeats = 1;
        step.record = request.record;
        step.record.blockSize = SWEEP_SMALLEST_BLOCK;
        step.record.modeIndex = MODE_ROW_READ;
        step.profileStep = {0, false};
        plan.steps.push_back(step);
    }
}

// One pass over the target, ended by the engine when it is done (or, for a map, when its
// time is up).
RunStep surfaceStep(const RunRequest& request, int64_t targetSize, uint32_t seed) {
    RunRecord run = request.record;
    run.randomSeed = seed;
    run.timeTransfers = true;
    run.purpose = request.purpose;
    run.capacityFull = request.purpose == RunPurpose::CAPACITY && request.capacityFull;
    RunStep step{};
    step.kind = request.purpose == RunPurpose::CAPACITY ? StepKind::CAPACITY : StepKind::MAP;
    step.record = SurfaceRecordOf(run);
    // The record says the block that runs: a small target's grid has smaller ones (sectors
    // above 512 bytes change it only on a target of less than 1,024 of them).
    const uint32_t capacityBlock = CapacityBlockSize(targetSize, SMALLEST_TARGET);
    if (request.purpose == RunPurpose::CAPACITY && capacityBlock != 0)
        step.record.blockSize = capacityBlock;
    step.timerSeconds = step.record.durationSeconds;
    return step;
}

// The pass, and the write after the pause that the session starts only when the pass found
// an edge. A new /f file is written by the pass in place of its filling, from its start.
void addSustainSteps(RunPlan& plan, const RunRequest& request) {
    RunStep step{};
    step.kind = StepKind::SUSTAIN;
    step.repeats = 1;
    RunRecord& run = step.record;
    run = request.record;
    run.purpose = RunPurpose::TEST;
    run.modeIndex = MODE_ROW_WRITE;
    if (run.blockSize == 0)
        run.blockSize = SUSTAIN_DEFAULT_BLOCK;
    if (request.fill)
        run.startPercent = 0;
    run.streamCount = 1;
    run.burst = false;
    run.writeZeros = false;
    run.randomAccess = false;
    run.randomSeed = plan.seed;
    run.warmupSlots = 0;
    run.singlePass = true;
    run.timeTransfers = ReportWanted(request);
    step.timerSeconds = run.durationSeconds;
    plan.steps.push_back(step);
    step.kind = StepKind::REFILL;
    step.record.durationSeconds = 0;
    step.record.timeTransfers = false;
    step.timerSeconds = 0;
    plan.steps.push_back(step);
}

} // namespace

uint32_t RepeatsOf(const RunRequest& request) {
    if (request.purpose != RunPurpose::TEST || request.sustain || request.repeats <= 1)
        return 1;
    return request.repeats < MAX_REPEATS ? request.repeats : MAX_REPEATS;
}

uint32_t RepeatSeed(uint32_t stepSeed, uint32_t row, uint32_t repeat) {
    if (repeat == 0)
        return stepSeed;
    // One splitmix64 round over the seed, the row and the run, as a profile's rows draw theirs.
    uint64_t z = (uint64_t{stepSeed} << 24 | uint64_t{row} << 8 | repeat) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

bool ReportWanted(const RunRequest& request) {
    if (wcscmp(request.report, REPORT_TO_OUTPUT) == 0)
        return request.scripted;
    return request.report[0] != L'\0' || request.reportTooLong;
}

int64_t StartPositionOf(int64_t size, uint32_t percent) {
    const int64_t position = int64_t{percent} * size / 100;
    return position - position % SMALLEST_TARGET;
}

RunPlan PlanRun(const RunRequest& request, int64_t targetSize, uint32_t drawnSeed) {
    RunPlan plan;
    plan.seed = request.seedGiven ? request.record.randomSeed : drawnSeed;
    // A sustained write fills a new /f file itself.
    if (request.fill && !(request.sustain && request.purpose == RunPurpose::TEST))
        plan.steps.push_back(fillStep(request, drawnSeed));
    if (request.purpose != RunPurpose::TEST)
        plan.steps.push_back(surfaceStep(request, targetSize, plan.seed));
    else if (request.profile)
        addProfileRows(plan, request, targetSize);
    else if (request.sweep)
        addSweepPoints(plan, request, targetSize);
    else if (request.sustain)
        addSustainSteps(plan, request);
    else
        for (uint32_t repeat = 0; repeat < RepeatsOf(request); ++repeat)
            plan.steps.push_back(testStep(request, plan.seed, repeat));
    // A repeated test states its first run's record: the run's seed.
    plan.reported = plan.steps[plan.steps[0].kind == StepKind::FILL ? 1 : 0].record;
    if ((request.profile || request.sweep) && request.purpose == RunPurpose::TEST) {
        plan.reported = request.record;
        plan.reported.durationSeconds = plan.steps.back().record.durationSeconds;
        plan.reported.randomSeed = plan.seed;
        plan.reported.streamCount = 1;
        plan.reported.timeTransfers = true;
    }
    return plan;
}
