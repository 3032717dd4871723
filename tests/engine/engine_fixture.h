// What the engine tests share: a reporter that keeps what the worker posts, and a fixture that
// puts the fake platform in place with an engine's state of its own (buffers for four streams)
// and plain read settings.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine/worker.h"
#include "fake_platform.h"

struct SampleValues {
    uint32_t kilobytes;
    int32_t percent;
    int64_t position;
    uint32_t errors;
    uint64_t bytes;
    uint32_t transfers;
    uint32_t blockSize;
    uint32_t ms;
};

class CollectingReporter : public EngineReporter {
  public:
    void postSample(TestSample* sample) override;
    void postBlockSizeChanged(uint32_t bytes) override;
    void postRunFinished() override;
    int finished(); // runs that announced their end
    std::vector<SampleValues> samples();
    std::vector<uint32_t> blockSizes();
    size_t sampleCount();

  private:
    std::mutex lock;
    std::vector<SampleValues> collected;
    std::vector<uint32_t> sizes;
    int finishedRuns = 0;
};

constexpr uint32_t FIXTURE_STREAMS = 4;
constexpr uint32_t FIXTURE_SEED = 12345;

// The engine state, with buffers for FIXTURE_STREAMS streams, for the whole suite (they are
// large); fresh settings, fake device and reporter for each test. engineRun works on it.
class EngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Starts a test and runs `slots` slots.
    void runSlots(int slots);

    static EngineShared* suiteShared;
    EngineShared& shared = *suiteShared;
    FakePlatform device;
    CollectingReporter reporter;
};

// Fresh settings for a test: read, one stream, 64 KB, start 0, no burst.
void resetSettings(const wchar_t* path);

// What one write left in a block that starts at offset: each 512-byte unit headed by a stamp
// of its own offset, one run and one pass, then the fixture's pattern from where that offset
// and pass start in it. Returns the pass of the stamps.
uint64_t expectWrittenBlock(const uint8_t* block, size_t bytes, uint64_t offset);
// The fixture's pattern, 16 MiB.
const std::vector<uint8_t>& fixturePattern();
