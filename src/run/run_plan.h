// The steps of a run as data: the filling of a /f file, then a rate test, each row and
// operation of a disk profile, a map, a capacity check, or a sustained write and the write
// after its pause. A session starts them in order.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/run_types.h"
#include "output/profile.h"
#include "run/run_request.h"

enum class StepKind { FILL, TEST, PROFILE_ROW, SWEEP_POINT, MAP, CAPACITY, SUSTAIN, REFILL };

struct RunStep {
    StepKind kind;
    RunRecord record; // what the engine runs
    // How long the window's clock gives the step: its duration, and a profile row's warm-up;
    // 0: it runs until it ends itself or is stopped.
    uint32_t timerSeconds;
    ProfileStep profileStep; // of a profile row; of a sweep point, its operation
    bool tooSmall;           // a profile row whose block the target cannot hold: not run
    // Of a test or a profile row run several times: which run this is, from 0, and of how
    // many (1 when it runs once).
    uint32_t repeat;
    uint32_t repeats;
};

struct RunPlan {
    std::vector<RunStep> steps;
    uint32_t seed; // the run's own: given, or drawn (a profile's rows derive theirs from it)
    // The record the report states: the step's own, or for a profile what every row shares.
    RunRecord reported;
};

// The block-size sweep: every power of two from the target's sector to the largest block the
// engine transfers that the region holds, each size written first (when writing) then read,
// SWEEP_DEFAULT_SECONDS each when no duration is given, after one warm-up slot.
constexpr uint32_t SWEEP_SMALLEST_BLOCK = 512;
constexpr uint32_t SWEEP_LARGEST_BLOCK = LARGEST_TRANSFER;
constexpr uint32_t SWEEP_DEFAULT_SECONDS = 2;
constexpr uint32_t SWEEP_WARMUP_SLOTS = 1;

// The sustained write: one pass in order from the start position to the end, one stream,
// blocks of /b (Auto or none: SUSTAIN_DEFAULT_BLOCK), never paused and never read back. Where
// it found the cache's end, the REFILL step writes from the start again after the pause, for
// as long as the session lets it.
constexpr uint32_t SUSTAIN_DEFAULT_BLOCK = 1024 * 1024;
constexpr uint32_t SUSTAIN_PAUSE_SECONDS = 30;

// Blocks of the filling of a /f file.
constexpr uint32_t FILL_BLOCK_SIZE = 1024 * 1024;
// The smallest target worth a run: one sector.
constexpr int64_t SMALLEST_TARGET = 512;

// Whether a run of this request writes a report: "/j -" puts the document where a script
// reads its average, and without /x nobody reads it there.
bool ReportWanted(const RunRequest& request);
// The runs a request asks of each test or profile row: 1 to MAX_REPEATS; a map and a
// capacity check run once.
uint32_t RepeatsOf(const RunRequest& request);
// The seed of run `repeat` (from 0) of step `row` (0 for a plain test), derived from the
// step's own seed: every run after the first draws offsets of its own, and the same seed
// repeats them all. The first run keeps the step's seed.
uint32_t RepeatSeed(uint32_t stepSeed, uint32_t row, uint32_t repeat);
// Where a run of this size and start percent starts, as the engine places it.
int64_t StartPositionOf(int64_t size, uint32_t percent);
// The plan of a request on a target of targetSize bytes, checked to be usable; drawnSeed is
// the seed of a run whose seed the request does not give.
RunPlan PlanRun(const RunRequest& request, int64_t targetSize, uint32_t drawnSeed);
