// The Auto block-size tuner on devices whose speed depends on the block size in known ways.
#include "engine_fixture.h"

#include "engine/transfer_loop.h"

namespace {

using Cost = uint64_t (*)(const FakeTransfer&, size_t);

struct TunerCase {
    const char* name;
    Cost cost;
    int slots;
    std::vector<uint32_t> announced; // every size posted, the starting one first
};

// 51,200 KB per slot at every block size: 640 ticks per kilobyte.
uint64_t flatRate(const FakeTransfer& t, size_t) {
    return uint64_t{t.length} / 1024 * 640;
}
// 1 ms per transfer whatever its size: the larger block is always faster.
uint64_t perTransfer(const FakeTransfer&, size_t) {
    return FakePlatform::TICKS_PER_MS;
}
// Time grows with the square of the size: the smaller block is always faster.
uint64_t squareOfSize(const FakeTransfer& t, size_t) {
    const uint64_t kb = t.length / 1024;
    return kb * kb * 1024;
}

std::vector<uint32_t> sizesUpFrom64K(uint32_t last) {
    std::vector<uint32_t> sizes{65536, 32768};
    for (uint32_t size = 65536; size <= last; size *= 2)
        sizes.push_back(size);
    return sizes;
}

std::vector<uint32_t> sizesDownFrom64K() {
    std::vector<uint32_t> sizes;
    for (uint32_t size = 65536; size >= 1024; size /= 2)
        sizes.push_back(size);
    return sizes;
}

class AutoTuner : public EngineTest, public ::testing::WithParamInterface<TunerCase> {};

TEST_P(AutoTuner, MovesOneRowPerSlotAndSettles) {
    const TunerCase& c = GetParam();
    device.size = 1024LL * 1024 * 1024;
    engineRun.record.blockSize = 0;
    device.cost = c.cost;
    runSlots(c.slots);

    EXPECT_EQ(reporter.blockSizes(), c.announced);
    EXPECT_EQ(engineRun.blockSize, c.announced.back());
    EXPECT_EQ(engineRun.autoRow, uint32_t(blockSizeRowOf(c.announced.back())));
    for (const FakeTransfer& t : device.transfers) {
        EXPECT_GE(t.length, MIN_BLOCK_SIZE);
        EXPECT_LE(t.length, MAX_BLOCK_SIZE);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, AutoTuner,
    ::testing::Values(
        TunerCase{"FlatRateSettlesAtOneMegabyte", flatRate, 14, sizesUpFrom64K(1048576)},
        TunerCase{"LargerAlwaysFasterStopsAt16MB", perTransfer, 16, sizesUpFrom64K(16777216)},
        TunerCase{"SmallerAlwaysFasterStopsAt1KB", squareOfSize, 14, sizesDownFrom64K()}),
    [](const ::testing::TestParamInfo<TunerCase>& info) { return info.param.name; });

TEST_F(EngineTest, FlatRateSlotsMoveExactly51200Kilobytes) {
    device.size = 1024LL * 1024 * 1024;
    engineRun.record.blockSize = 0;
    device.cost = flatRate;
    runSlots(8);
    for (const SampleValues& s : reporter.samples())
        EXPECT_EQ(s.kilobytes, 51200u);
}

TEST_F(EngineTest, AutoStartsWhereItEndedAndKeepsAFixedSizeUntuned) {
    device.size = 1024LL * 1024 * 1024;
    engineRun.record.blockSize = 0;
    engineRun.record.autoStartBlockSize = 262144;
    device.cost = flatRate;
    startTestRun(engineRun, engineRun.record);
    EXPECT_EQ(engineRun.blockSize, 262144u);
    EXPECT_EQ(reporter.blockSizes(), std::vector<uint32_t>{262144});

    resetSettings(L"C:\\fake\\target.bin");
    engineRun.record.blockSize = 262144; // a row chosen by the user: never tuned
    runSlots(4);
    EXPECT_EQ(reporter.blockSizes(), std::vector<uint32_t>{262144});
    EXPECT_EQ(engineRun.blockSize, 262144u);
}

// On a disk of 4,096-byte sectors the 1 KB and 2 KB rows move whole sectors, so Auto measures
// them and climbs instead of seeing no data and staying where it started.
TEST_F(EngineTest, AutoClimbsFromOneKilobyteOnADiskOf4096ByteSectors) {
    device.useSectors(4096);
    device.size = 1024LL * 1024 * 1024;
    engineRun.record.blockSize = 0;
    engineRun.record.autoStartBlockSize = 1024;
    device.cost = flatRate;
    runSlots(4);
    EXPECT_EQ(reporter.blockSizes(), (std::vector<uint32_t>{1024, 2048, 4096, 8192, 16384}));
    for (const SampleValues& s : reporter.samples())
        EXPECT_GT(s.kilobytes, 0u);
    EXPECT_EQ(shared.errorCount, 0u);
}

} // namespace
