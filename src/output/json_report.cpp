#include "output/json_report.h"

#include <algorithm>

#include "common/owned.h"
#include "common/target_path.h"
#include "common/text.h"
#include "common/version_block.h"

#include <cmath>
#include <cstdio>
#include <iterator>

const wchar_t REPORT_ON_DEVICE_TEXT[] = L"The JSON report cannot be written to a device";
const wchar_t REPORT_ON_TARGET_TEXT[] = L"The JSON report cannot be the file under test";
const wchar_t REPORT_ON_LOG_TEXT[] = L"The JSON report cannot be the results log";
const wchar_t REPORT_LOST_TEXT[] = L"The JSON report could not be written";

namespace {

// The percentiles of the document, in ten-thousandths.
struct PercentileName {
    const char* name;
    uint32_t permyriad;
};
constexpr PercentileName PERCENTILES[] = {
    {"p50", 5000}, {"p90", 9000}, {"p99", 9900}, {"p99_9", 9990}};
constexpr uint32_t BUCKET_WIDTH_PERCENT = 100 / LATENCY_SUB_BUCKETS;

std::string decimal(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return text;
}

std::string signedDecimal(int64_t value) {
    char text[24];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

// numerator / denominator with three decimals, rounded half up, in exact integer arithmetic so
// that the same counts always give the same text.
std::string ratio(unsigned __int128 numerator, uint64_t denominator) {
    if (denominator == 0)
        return "0";
    const unsigned __int128 thousandths = (numerator * 1000 + denominator / 2) / denominator;
    char text[48];
    snprintf(text, sizeof text, "%llu.%03u", static_cast<unsigned long long>(thousandths / 1000),
             static_cast<unsigned>(thousandths % 1000));
    return text;
}

const char* boolean(bool value) {
    return value ? "true" : "false";
}

const char* modeName(uint32_t modeIndex) {
    switch (modeCodeOfRow(modeIndex)) {
    case MODE_WRITE:
        return "write";
    case MODE_WRITE_READ:
        return "write_read";
    case MODE_WRITE_READ_VERIFY:
        return "write_read_verify";
    default:
        return "read";
    }
}

const char* targetKindName(const wchar_t* path) {
    switch (ClassifyTargetPath(path, TARGET_PATH_UNITS).kind) {
    case TargetKind::VOLUME:
        return "volume";
    case TargetKind::PHYSICAL_DISK:
        return "physical_disk";
    case TargetKind::FILE:
        return "file";
    default:
        return "other";
    }
}

std::string versionText(uint64_t version) {
    char text[48];
    snprintf(text, sizeof text, "\"%u.%u.%u.%u\"", static_cast<unsigned>(version >> 48),
             static_cast<unsigned>(version >> 32 & 0xFFFF),
             static_cast<unsigned>(version >> 16 & 0xFFFF),
             static_cast<unsigned>(version & 0xFFFF));
    return text;
}

std::string timeText(const SYSTEMTIME& time, int32_t offsetMinutes) {
    const char sign = offsetMinutes < 0 ? '-' : '+';
    const int32_t offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[48];
    snprintf(text, sizeof text, "\"%04u-%02u-%02uT%02u:%02u:%02u%c%02d:%02d\"", time.wYear,
             time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond, sign, offset / 60,
             offset % 60);
    return text;
}

std::string microseconds(uint64_t ticks, int64_t frequency) {
    if (frequency <= 0)
        return "0";
    return ratio(static_cast<unsigned __int128>(ticks) * 1000000, static_cast<uint64_t>(frequency));
}

// Members one to a line, objects indented; the slots are short enough to take a line each.
class JsonWriter {
  public:
    void open(const char* key) {
        start(key);
        text += "{";
        ++depth;
        first = true;
    }
    void openArray(const char* key) {
        start(key);
        text += "[";
        ++depth;
        first = true;
    }
    void close(char bracket) {
        --depth;
        if (!first) {
            text += "\n";
            indent();
        }
        text += bracket;
        first = false;
    }
    void member(const char* key, const std::string& value) {
        start(key);
        text += value;
    }
    void element(const std::string& value) { member(nullptr, value); }
    std::string finish() { return text + "\n"; }

  private:
    void start(const char* key) {
        if (depth > 0) {
            if (!first)
                text += ",";
            text += "\n";
            indent();
        }
        first = false;
        if (key) {
            text += "\"";
            text += key;
            text += "\": ";
        }
    }
    void indent() { text.append(static_cast<size_t>(depth) * 2, ' '); }

    std::string text;
    int depth = 0;
    bool first = true;
};

// Errors of the slot alone: the samples carry the test's running count.
std::string slotObject(uint64_t endMs, const ReportSlot& slot, uint32_t errorsBefore,
                       uint64_t busCeiling) {
    const uint32_t errors = slot.errors >= errorsBefore ? slot.errors - errorsBefore : slot.errors;
    return "{\"t_ms\": " + decimal(endMs) + ", \"ms\": " + decimal(ReportSlotMs(slot)) +
           ", \"bytes\": " + decimal(slot.bytes) + ", \"transfers\": " + decimal(slot.transfers) +
           ", \"percent\": " + signedDecimal(slot.percent) +
           ", \"position\": " + signedDecimal(slot.position) + ", \"errors\": " + decimal(errors) +
           ", \"block_size\": " + decimal(slot.blockSize) +
           (SlotOverCeiling(slot, busCeiling) ? ", \"over_bus_limit\": true}" : "}");
}

void writeSettings(JsonWriter& json, const ReportRecord& record) {
    const RunRecord& settings = record.run;
    wchar_t target[TARGET_PATH_UNITS];
    CopyBounded(target, std::size(target), settings.targetPath);
    json.open("settings");
    json.member("target", JsonString(target));
    json.member("target_kind", std::string("\"") + targetKindName(target) + "\"");
    json.member("target_size", signedDecimal(record.summary.targetSize));
    // Of a worker that was abandoned the window knows no sector size, latency, map or verdict.
    json.member("sector_size",
                record.summary.workerLost ? "null" : decimal(record.summary.sectorSize));
    json.member("mode", std::string("\"") + modeName(settings.modeIndex) + "\"");
    json.member("block_size", decimal(record.summary.blockSize));
    json.member("block_size_auto", boolean(record.autoBlockSize));
    json.openArray("auto_block_sizes");
    for (uint32_t size : record.autoSizes)
        json.element(decimal(size));
    json.close(']');
    json.member("streams", decimal(settings.streamCount));
    json.member("burst", boolean(settings.burst));
    json.member("start_percent", decimal(settings.startPercent));
    json.member("start_position", signedDecimal(record.summary.startPosition));
    json.member("write_zeros", boolean(settings.writeZeros));
    json.member("duration_s", decimal(settings.durationSeconds));
    json.member("access", settings.randomAccess ? "\"random\"" : "\"sequential\"");
    json.member("queue_depth", decimal(record.summary.queueDepth ? record.summary.queueDepth
                                       : settings.queueDepth    ? settings.queueDepth
                                                                 : 1));
    json.member("random_seed", decimal(settings.randomSeed));
    json.close('}');
}

// The percentiles and the largest value, or null for each where nothing counted was timed:
// transfers that were not counted (a warm-up's, or none at all) describe nothing measured.
void writeLatencyFigures(JsonWriter& json, const LatencyHistogram& latency, int64_t frequency) {
    for (const PercentileName& p : PERCENTILES)
        json.member(p.name, latency.total == 0
                                ? "null"
                                : microseconds(LatencyPercentileTicks(latency, p.permyriad),
                                               frequency));
    json.member("max", latency.total == 0 ? "null" : microseconds(latency.maxTicks, frequency));
}

// The latency of what a run or row counted: none when it counted no transfer.
const LatencyHistogram& countedLatency(const LatencyHistogram& latency, uint64_t transfers) {
    static const LatencyHistogram nothing{};
    return transfers != 0 ? latency : nothing;
}

void writeLatency(JsonWriter& json, const LatencyHistogram& latency, int64_t frequency) {
    const char* timed = latency.total == 0                    ? "none"
                        : latency.cycleTimed == 0             ? "transfer"
                        : latency.cycleTimed == latency.total ? "cycle"
                                                              : "mixed";
    json.open("latency_us");
    json.member("timed_per", std::string("\"") + timed + "\"");
    json.member("transfers_timed", decimal(latency.total));
    json.member("transfers_timed_per_cycle", decimal(latency.cycleTimed));
    json.member("timed_per_slot_limit", decimal(LATENCY_TIMED_PER_SLOT));
    json.member("counter_hz", signedDecimal(frequency));
    json.member("bucket_width_percent", decimal(BUCKET_WIDTH_PERCENT));
    writeLatencyFigures(json, latency, frequency);
    json.close('}');
}

std::string deviationText(double value) {
    char text[48];
    snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Mean over the whole time, min and max of the slots, their deviation, and the 95 %
// confidence interval of the mean with the batches it comes from.
void writePerSecond(JsonWriter& json, const char* key, uint64_t total, uint64_t ms,
                    const PerSecond& figures) {
    json.open(key);
    json.member("mean", ratio(static_cast<unsigned __int128>(total) * 1000, ms));
    json.member("min", decimal(figures.min));
    json.member("max", decimal(figures.max));
    json.member("stddev", deviationText(figures.stddev));
    json.member("ci95_low", figures.intervalKnown ? deviationText(figures.low) : "null");
    json.member("ci95_high", figures.intervalKnown ? deviationText(figures.high) : "null");
    json.member("n_batches", decimal(figures.batches));
    json.close('}');
}

void writeResults(JsonWriter& json, const std::vector<ReportSlot>& slots,
                  const RunSummary& summary, int64_t counterFrequency) {
    const SlotFigures f = FiguresOfSlots(slots);
    json.open("results");
    json.member("slot_ms", decimal(SLOT_MS));
    json.member("slots", decimal(f.slots));
    json.member("duration_ms", decimal(f.ms));
    json.member("bytes", decimal(f.bytes));
    json.member("transfers", decimal(f.transfers));
    json.member("errors", decimal(summary.errors));
    writePerSecond(json, "rate_bytes_per_s", f.bytes, f.ms, f.rate);
    writePerSecond(json, "iops", f.transfers, f.ms, f.iops);
    if (summary.workerLost)
        json.member("latency_us", "null");
    else
        writeLatency(json, countedLatency(summary.latency, f.transfers), counterFrequency);
    json.close('}');
}

void writeSlots(JsonWriter& json, const std::vector<ReportSlot>& slots, uint64_t busCeiling) {
    json.openArray("slots");
    uint32_t errorsBefore = 0;
    uint64_t endMs = 0;
    for (const ReportSlot& slot : slots) {
        endMs += ReportSlotMs(slot);
        json.element(slotObject(endMs, slot, errorsBefore, busCeiling));
        errorsBefore = slot.errors;
    }
    json.close(']');
}

// Every run of a test repeated with /repeat, in order; null when it ran once.
void writeRepeats(JsonWriter& json, const ReportRecord& record) {
    if (record.repeats.empty()) {
        json.member("repeats", "null");
        return;
    }
    json.openArray("repeats");
    for (const ReportRepeat& repeat : record.repeats) {
        json.open(nullptr);
        writeResults(json, repeat.slots, repeat.summary, record.stamp.counterFrequency);
        writeSlots(json, repeat.slots, record.device.busCeiling);
        json.member("random_seed", decimal(repeat.randomSeed));
        json.close('}');
    }
    json.close(']');
}

std::string narrowName(const wchar_t* name) {
    std::string text;
    for (const wchar_t* c = name; *c; ++c)
        text += static_cast<char>(*c);
    return text;
}

// What one run of a profile row measured.
void writeRowFigures(JsonWriter& json, const ProfileResult& result, int64_t frequency) {
    const SlotFigures f = FiguresOfSlots(result.slots);
    json.member("random_seed", decimal(result.randomSeed));
    json.member("duration_ms", decimal(f.ms));
    json.member("bytes", decimal(f.bytes));
    json.member("transfers", decimal(f.transfers));
    json.member("errors", decimal(result.errors));
    writePerSecond(json, "rate_bytes_per_s", f.bytes, f.ms, f.rate);
    writePerSecond(json, "iops", f.transfers, f.ms, f.iops);
    json.open("latency_us");
    writeLatencyFigures(json, countedLatency(result.latency, f.transfers), frequency);
    json.close('}');
}

// The median of the slots' per-second figures (of the two middle ones, their mean).
template <typename Count>
std::string medianPerSecond(const std::vector<ReportSlot>& slots, Count count) {
    if (slots.empty())
        return "0";
    std::vector<long double> values;
    for (const ReportSlot& slot : slots)
        values.push_back(static_cast<long double>(count(slot)) * 1000 / ReportSlotMs(slot));
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    const long double median =
        values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return deviationText(static_cast<double>(median));
}

// A sweep point's rate or IOPS: mean, median, min, max, deviation and the interval.
template <typename Count>
void writeSweepFigure(JsonWriter& json, const char* key, const std::vector<ReportSlot>& slots,
                      Count count, uint64_t total, uint64_t ms, const PerSecond& figures) {
    json.open(key);
    json.member("mean", ratio(static_cast<unsigned __int128>(total) * 1000, ms));
    json.member("median", medianPerSecond(slots, count));
    json.member("min", decimal(figures.min));
    json.member("max", decimal(figures.max));
    json.member("stddev", deviationText(figures.stddev));
    json.member("ci95_low", figures.intervalKnown ? deviationText(figures.low) : "null");
    json.member("ci95_high", figures.intervalKnown ? deviationText(figures.high) : "null");
    json.close('}');
}

// What one run of a sweep point measured.
void writePointFigures(JsonWriter& json, const ProfileResult& point, int64_t frequency) {
    const SlotFigures f = FiguresOfSlots(point.slots);
    json.member("duration_ms", decimal(f.ms));
    json.member("bytes", decimal(f.bytes));
    json.member("transfers", decimal(f.transfers));
    json.member("errors", decimal(point.errors));
    writeSweepFigure(json, "rate_bytes_per_s", point.slots,
                     [](const ReportSlot& s) { return s.bytes; }, f.bytes, f.ms, f.rate);
    writeSweepFigure(json, "iops", point.slots,
                     [](const ReportSlot& s) { return uint64_t{s.transfers}; }, f.transfers, f.ms,
                     f.iops);
    const LatencyHistogram& latency = countedLatency(point.latency, f.transfers);
    json.open("latency_us");
    json.member("p50", latency.total == 0
                           ? "null"
                           : microseconds(LatencyPercentileTicks(latency, 5000), frequency));
    json.member("p99", latency.total == 0
                           ? "null"
                           : microseconds(LatencyPercentileTicks(latency, 9900), frequency));
    json.close('}');
    json.member("n_batches", decimal(f.rate.batches));
}

// The block-size sweep: one object per size and operation, in the order they ran.
void writeSweep(JsonWriter& json, const ReportRecord& record) {
    const int64_t frequency = record.stamp.counterFrequency;
    json.openArray("sweep");
    for (const ProfileResult& point : record.profile) {
        json.open(nullptr);
        json.member("block_size", decimal(point.sweepBlock));
        json.member("operation", point.write ? "\"write\"" : "\"read\"");
        json.member("too_small", point.tooSmall ? "true" : "false");
        json.member("queue_depth", decimal(point.queueDepth));
        writePointFigures(json, point, frequency);
        if (point.repeats.empty()) {
            json.member("repeats", "null");
        } else {
            json.openArray("repeats");
            for (const ProfileResult& repeat : point.repeats) {
                json.open(nullptr);
                writePointFigures(json, repeat, frequency);
                json.close('}');
            }
            json.close(']');
        }
        json.close('}');
    }
    json.close(']');
}

void writeProfile(JsonWriter& json, const ReportRecord& record) {
    const int64_t frequency = record.stamp.counterFrequency;
    json.openArray("profile");
    for (const ProfileResult& result : record.profile) {
        const ProfileRowSpec& row = PROFILE_ROWS[result.row % PROFILE_ROW_COUNT];
        json.open(nullptr);
        json.member("name", "\"" + narrowName(row.name) + "\"");
        json.member("operation", result.write ? "\"write\"" : "\"read\"");
        json.member("access", row.random ? "\"random\"" : "\"sequential\"");
        json.member("block_size", decimal(row.blockSize));
        json.member("queue_depth", decimal(result.queueDepth));
        json.member("streams", "1");
        writeRowFigures(json, result, frequency);
        if (result.repeats.empty()) {
            json.member("repeats", "null");
        } else {
            json.openArray("repeats");
            for (const ProfileResult& repeat : result.repeats) {
                json.open(nullptr);
                writeRowFigures(json, repeat, frequency);
                json.close('}');
            }
            json.close(']');
        }
        json.close('}');
    }
    json.close(']');
}

std::string bytesPerSecond(double rate) {
    return rate > 0 ? decimal(static_cast<uint64_t>(rate + 0.5)) : "0";
}

void writeRegions(JsonWriter& json, const char* key, const std::vector<MapRegion>& regions,
                  bool withRate) {
    json.openArray(key);
    for (const MapRegion& region : regions) {
        std::string text = "{\"offset\": " + signedDecimal(region.offset) +
                           ", \"length\": " + signedDecimal(region.length);
        if (withRate)
            text += ", \"rate_mean\": " + bytesPerSecond(region.rateMean);
        json.element(text + "}");
    }
    json.close(']');
}

// Rates in bytes per second, offsets and lengths in bytes from the start of the target.
void writeMap(JsonWriter& json, const SurfaceMap& map) {
    json.open("map");
    json.member("region_offset", signedDecimal(map.regionStart));
    json.member("region_length", signedDecimal(map.regionEnd - map.regionStart));
    json.member("complete", boolean(map.complete));
    json.member("bucket_bytes", signedDecimal(map.bucketBytes));
    json.openArray("buckets");
    const int64_t frequency = static_cast<int64_t>(map.ticksPerSecond);
    for (const MapBucket& bucket : map.buckets)
        json.element("{\"offset\": " + signedDecimal(bucket.offset) +
                     ", \"bytes\": " + signedDecimal(bucket.bytes) +
                     ", \"rate_min\": " + bytesPerSecond(bucket.rateMin) +
                     ", \"rate_mean\": " + bytesPerSecond(BucketRate(map, bucket)) +
                     ", \"rate_max\": " + bytesPerSecond(bucket.rateMax) +
                     ", \"latency_max_us\": " + microseconds(bucket.slowestTicks, frequency) +
                     ", \"errors\": " + decimal(bucket.errors) +
                     (bucket.partial ? ", \"partial\": true}" : "}"));
    json.close(']');
    writeRegions(json, "slow_regions", map.slowRegions, true);
    writeRegions(json, "unreadable_regions", map.unreadableRegions, false);
    writeRegions(json, "mismatched_regions", map.mismatchedRegions, false);
    json.close('}');
}

std::string secondsText(uint64_t ms) {
    return ratio(ms, 1000);
}

std::string celsiusText(const SustainHeat& heat) {
    if (!heat.known)
        return "null";
    char text[48];
    snprintf(text, sizeof text, "%.1f", heat.celsius);
    return text;
}

// The phases of a sustained write, its refill after the pause, and the device's temperature
// in each slot where the system said one (null throughout where it said none). Offsets are
// the target's, from the pass's start position.
void writeSustained(JsonWriter& json, const SustainRecord& sustained) {
    const SustainVerdict& verdict = sustained.verdict;
    const int64_t start = sustained.startPosition;
    json.open("sustained");
    json.member("complete", boolean(sustained.complete));
    json.member("cache_bytes", verdict.edgeFound ? decimal(verdict.cacheBytes) : "null");
    json.member("in_cache_rate", bytesPerSecond(verdict.inCacheRate));
    json.member("post_cache_rate", bytesPerSecond(verdict.postCacheRate));
    json.member("fill_average", bytesPerSecond(verdict.fillAverage));
    json.member("refill_bytes_after_30s",
                sustained.refillMeasured ? decimal(sustained.refillBytes) : "null");
    json.member("window_slots", decimal(verdict.windowSlots));
    json.openArray("phases");
    for (const SustainPhase& phase : verdict.phases)
        json.element("{\"start_offset\": " + signedDecimal(start + int64_t(phase.startOffset)) +
                     ", \"end_offset\": " + signedDecimal(start + int64_t(phase.endOffset)) +
                     ", \"start_s\": " + secondsText(phase.startMs) +
                     ", \"end_s\": " + secondsText(phase.endMs) +
                     ", \"rate_mean\": " + bytesPerSecond(phase.rateMean) +
                     ", \"rate_p10\": " + bytesPerSecond(phase.rateP10) + ", \"cause\": " +
                     (phase.thermal ? "\"thermal\"" : "\"cache\"") + "}");
    json.close(']');
    if (SustainHeatKnown(sustained.heat)) {
        std::string temperatures = "[";
        for (size_t i = 0; i < sustained.heat.size(); ++i)
            temperatures += (i ? ", " : "") + celsiusText(sustained.heat[i]);
        json.member("temperature_c", temperatures + "]");
    } else {
        json.member("temperature_c", "null");
    }
    json.close('}');
}

void writeCapacity(JsonWriter& json, const CapacityResult& capacity) {
    json.open("capacity");
    json.member("mode", capacity.full ? "\"full\"" : "\"quick\"");
    json.member("verdict", std::string("\"") + CapacityVerdictName(capacity.verdict) + "\"");
    json.member("claimed_bytes", signedDecimal(capacity.claimedBytes));
    json.member("usable_bytes",
                capacity.usableBytes < 0 ? "null" : signedDecimal(capacity.usableBytes));
    json.member("blocks_written", decimal(capacity.blocksWritten));
    json.member("blocks_read", decimal(capacity.blocksRead));
    json.member("blocks_ok", decimal(capacity.blocksOk));
    json.member("blocks_overwritten", decimal(capacity.blocksOverwritten));
    json.member("blocks_lost", decimal(capacity.blocksLost));
    json.member("blocks_unreadable", decimal(capacity.blocksUnreadable));
    json.member("first_bad_offset",
                capacity.firstBadOffset < 0 ? "null" : signedDecimal(capacity.firstBadOffset));
    json.close('}');
}

std::string textOrNull(const std::string& text) {
    if (text.empty())
        return "null";
    const std::wstring wide(text.begin(), text.end());
    return JsonString(wide.c_str());
}

std::string sizeOrNull(uint32_t size) {
    return size ? decimal(size) : "null";
}

void writeDevice(JsonWriter& json, const DeviceFacts& device) {
    json.open("device");
    json.member("vendor", textOrNull(device.vendor));
    json.member("model", textOrNull(device.model));
    json.member("serial", textOrNull(device.serial));
    json.member("firmware", textOrNull(device.firmware));
    json.member("bus", device.bus ? std::string("\"") + device.bus + "\"" : "null");
    json.member("removable", device.removable < 0 ? "null" : device.removable ? "true" : "false");
    json.member("logical_sector_size", sizeOrNull(device.logicalSectorSize));
    json.member("physical_sector_size", sizeOrNull(device.physicalSectorSize));
    json.close('}');
}

void writeWarnings(JsonWriter& json, const ReportRecord& record) {
    json.openArray("warnings");
    for (const ReportRecord::Warning& warning : record.warnings) {
        std::wstring text = warning.text;
        json.element("{\"code\": \"" + std::string(warning.code) +
                     "\", \"text\": " + JsonString(text.c_str()) + "}");
    }
    json.close(']');
}

} // namespace

std::string JsonString(const wchar_t* text) {
    std::string out = "\"";
    for (const wchar_t* p = text; *p; ++p) {
        const uint32_t c = static_cast<uint16_t>(*p);
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        const bool low = c >= 0xDC00 && c <= 0xDFFF;
        uint32_t unit = c;
        if (high && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            char pair[16];
            snprintf(pair, sizeof pair, "\\u%04x\\u%04x", c, static_cast<uint16_t>(p[1]));
            out += pair;
            ++p;
            continue;
        }
        if (high || low)
            unit = 0xFFFD; // half a pair is no character; JSON text must stay valid Unicode
        if (unit == '"' || unit == '\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", unit);
            out += escape;
        }
    }
    return out + "\"";
}

const wchar_t CACHE_SUSPECTED_TEXT[] =
    L"Some slots moved data faster than the device's bus can carry: those figures came from a "
    L"cache, not from the device";

bool AnySlotOverBusLimit(const ReportRecord& record) {
    const uint64_t ceiling = record.device.busCeiling;
    for (const ReportSlot& slot : record.slots)
        if (SlotOverCeiling(slot, ceiling))
            return true;
    for (const ReportRepeat& repeat : record.repeats)
        for (const ReportSlot& slot : repeat.slots)
            if (SlotOverCeiling(slot, ceiling))
                return true;
    for (const ProfileResult& result : record.profile) {
        for (const ReportSlot& slot : result.slots)
            if (SlotOverCeiling(slot, ceiling))
                return true;
        for (const ProfileResult& repeat : result.repeats)
            for (const ReportSlot& slot : repeat.slots)
                if (SlotOverCeiling(slot, ceiling))
                    return true;
    }
    return false;
}

std::string FormatJsonReport(const ReportRecord& record) {
    JsonWriter json;
    json.open(nullptr);
    json.member("format", "\"quorvane-report\"");
    json.member("format_version", decimal(REPORT_FORMAT_VERSION));
    json.member("program_version", versionText(record.stamp.programVersion));
    json.member("start_time", timeText(record.stamp.start, record.stamp.utcOffsetMinutes));
    writeSettings(json, record);
    writeDevice(json, record.device);
    writeWarnings(json, record);
    if (record.profileRun) {
        json.member("results", "null");
        json.member("slots", "null");
        json.member("repeats", "null");
        if (record.sweepRun)
            writeSweep(json, record);
        else
            writeProfile(json, record);
        json.close('}');
        return json.finish();
    }
    writeResults(json, record.slots, record.summary, record.stamp.counterFrequency);
    writeSlots(json, record.slots, record.device.busCeiling);
    writeRepeats(json, record);
    if (record.summary.map)
        writeMap(json, *record.summary.map);
    else if (record.summary.workerLost && record.run.purpose == RunPurpose::SURFACE_MAP)
        json.member("map", "null");
    if (record.sustainRun)
        writeSustained(json, record.sustained);
    if (record.summary.capacity)
        writeCapacity(json, *record.summary.capacity);
    else if (record.summary.workerLost && record.run.purpose == RunPurpose::CAPACITY)
        json.member("capacity", "null");
    json.close('}');
    return json.finish();
}

const wchar_t* ReportPathProblem(const wchar_t* path, const wchar_t* targetPath,
                                 const wchar_t* logPath) {
    if (wcscmp(path, REPORT_TO_OUTPUT) == 0)
        return nullptr;
    switch (CheckOutputPath(path, REPORT_PATH_UNITS, targetPath, TARGET_PATH_UNITS)) {
    case OutputPathProblem::DEVICE:
        return REPORT_ON_DEVICE_TEXT;
    case OutputPathProblem::TARGET:
        return REPORT_ON_TARGET_TEXT;
    default:
        break;
    }
    // The same file by identity, or by its full name while either does not exist yet.
    if (logPath && logPath[0] && SameExistingFile(path, logPath))
        return REPORT_ON_LOG_TEXT;
    return nullptr;
}

namespace {

// Tries "<path>.<n>.qvtmp", n = 0 .. REPORT_TEMPORARY_NAMES - 1, and makes the first that does
// not exist yet: created new, never opened over a file that is there, so that no name chosen on
// the command line (the file under test, the log, anything else) can be the one replaced.
HANDLE createReportTemporary(const wchar_t* path, wchar_t* temporary, size_t capacity) {
    DWORD error = ERROR_FILE_EXISTS;
    for (unsigned n = 0; n < REPORT_TEMPORARY_NAMES; ++n) {
        if (FormatBounded(temporary, capacity, L"%s.%u.qvtmp", path, n) != 0)
            break;
        if (ClassifyTargetPath(temporary, capacity).kind != TargetKind::FILE)
            continue;
        HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            if (IsDiskFileHandle(file))
                return file;
            CloseHandle(file);
            error = ERROR_INVALID_NAME;
            continue;
        }
        error = GetLastError();
        // Taken by a file or a folder: the next number. Anything else (no such folder, a full
        // disk) will not change with the name.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS &&
            error != ERROR_ACCESS_DENIED)
            break;
    }
    temporary[0] = L'\0';
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

} // namespace

DWORD WriteReportFile(const wchar_t* path, const std::string& document) {
    // Never onto a device, whatever spelling reached this far.
    if (ClassifyTargetPath(path, REPORT_PATH_UNITS).kind != TargetKind::FILE)
        return ERROR_INVALID_NAME;
    wchar_t temporary[REPORT_PATH_UNITS + 16];
    DWORD error = NO_ERROR;
    {
        FileHandle file(createReportTemporary(path, temporary, std::size(temporary)));
        if (!file)
            return GetLastError() != NO_ERROR ? GetLastError() : ERROR_OPEN_FAILED;
        DWORD written = 0;
        if (!WriteFile(file.get(), document.data(), static_cast<DWORD>(document.size()), &written,
                       nullptr) ||
            written != document.size())
            error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        else if (!FlushFileBuffers(file.get()))
            error = GetLastError();
    }
    // The final name is checked again just before it is taken, as the log's is before each
    // write.
    if (error == NO_ERROR && ClassifyTargetPath(path, REPORT_PATH_UNITS).kind != TargetKind::FILE)
        error = ERROR_INVALID_NAME;
    if (error == NO_ERROR &&
        !MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != NO_ERROR)
        DeleteFileW(temporary);
    return error;
}

void TakeReportStamp(ReportStamp* stamp) {
    GetLocalTime(&stamp->start);
    TIME_ZONE_INFORMATION zone{};
    const DWORD which = GetTimeZoneInformation(&zone);
    LONG bias = zone.Bias;
    if (which == TIME_ZONE_ID_DAYLIGHT)
        bias += zone.DaylightBias;
    else if (which == TIME_ZONE_ID_STANDARD)
        bias += zone.StandardBias;
    // The bias is UTC minus local time.
    stamp->utcOffsetMinutes = which == TIME_ZONE_ID_INVALID ? 0 : -bias;
    wchar_t exe[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, exe, std::size(exe));
    exe[length < std::size(exe) ? length : std::size(exe) - 1] = L'\0';
    stamp->programVersion = VersionBlock(exe).fixedVersion();
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    stamp->counterFrequency = frequency.QuadPart;
}
