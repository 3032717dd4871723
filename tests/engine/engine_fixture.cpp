#include "engine_fixture.h"

#include "engine/stream_buffers.h"
#include "engine/target.h"
#include "engine/transfer_loop.h"

#include "common/text.h"

#include <cstring>

void CollectingReporter::postSample(TestSample* sample) {
    std::lock_guard<std::mutex> guard(lock);
    collected.push_back({sample->kilobytes, sample->percent, sample->position, sample->errors,
                         sample->bytes, sample->transfers, sample->blockSize, sample->ms});
    freeTestSample(sample);
}

void CollectingReporter::postBlockSizeChanged(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(lock);
    sizes.push_back(bytes);
}

void CollectingReporter::postRunFinished() {
    std::lock_guard<std::mutex> guard(lock);
    ++finishedRuns;
}

int CollectingReporter::finished() {
    std::lock_guard<std::mutex> guard(lock);
    return finishedRuns;
}

std::vector<SampleValues> CollectingReporter::samples() {
    std::lock_guard<std::mutex> guard(lock);
    return collected;
}

std::vector<uint32_t> CollectingReporter::blockSizes() {
    std::lock_guard<std::mutex> guard(lock);
    return sizes;
}

size_t CollectingReporter::sampleCount() {
    std::lock_guard<std::mutex> guard(lock);
    return collected.size();
}

void resetSettings(const wchar_t* path) {
    engineRun.record = RunRecord{};
    CopyBounded(engineRun.record.targetPath, TARGET_PATH_UNITS, path);
    engineRun.record.modeIndex = 0;
    engineRun.record.blockSize = 65536;
    engineRun.record.streamCount = 1;
}

const std::vector<uint8_t>& fixturePattern() {
    static const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> bytes(PATTERN_BYTES);
        fillTestPattern(bytes.data(), bytes.size(), FIXTURE_SEED);
        return bytes;
    }();
    return pattern;
}

uint64_t expectWrittenBlock(const uint8_t* block, size_t bytes, uint64_t offset) {
    const std::vector<uint8_t>& pattern = fixturePattern();
    uint64_t identity = 0, pass = 0;
    memcpy(&identity, block + 8, sizeof identity);
    memcpy(&pass, block + 16, sizeof pass);
    const size_t start = PatternSliceStart(static_cast<int64_t>(offset), 512);
    for (size_t unit = 0; unit + WRITE_STAMP_UNIT <= bytes; unit += WRITE_STAMP_UNIT) {
        uint64_t stamp[3] = {};
        memcpy(stamp, block + unit, sizeof stamp);
        EXPECT_EQ(stamp[0], offset + unit);
        EXPECT_EQ(stamp[1], identity);
        EXPECT_EQ(stamp[2], pass);
        const size_t body = start + unit + WRITE_STAMP_BYTES;
        for (size_t i = 0; i < WRITE_STAMP_UNIT - WRITE_STAMP_BYTES; ++i)
            if (block[unit + WRITE_STAMP_BYTES + i] != pattern[(body + i) % pattern.size()]) {
                ADD_FAILURE() << "unit at " << offset + unit << " leaves the pattern at " << i;
                return pass;
            }
    }
    return pass;
}

EngineShared* EngineTest::suiteShared;

void EngineTest::SetUpTestSuite() {
    suiteShared = new EngineShared{};
    ASSERT_TRUE(createStreamResources(*suiteShared, FIXTURE_STREAMS, FIXTURE_SEED, false));
}

void EngineTest::TearDownTestSuite() {
    releaseStreamResources(*suiteShared, FIXTURE_STREAMS);
    delete suiteShared;
    suiteShared = nullptr;
}

void EngineTest::SetUp() {
    engineRun = EngineRunState{};
    engineRun.shared = &shared;
    resetSettings(L"C:\\fake\\target.bin");
    shared.errorCount = 0;
    setDevicePlatform(&device);
    shared.reporter = &reporter;
}

void EngineTest::TearDown() {
    closeTarget(engineRun);
    setDevicePlatform(nullptr);
    shared.reporter = nullptr;
    engineRun.record.streamCount = 1;
}

void EngineTest::runSlots(int slots) {
    startTestRun(engineRun, engineRun.record);
    for (int i = 0; i < slots; ++i)
        runSlot(engineRun);
}
