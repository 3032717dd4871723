// The JSON report of one test: a pure formatter from a plain record to the document's bytes,
// and the file writing that replaces the named file only once the whole document is down.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/command_line_request.h"
#include "common/latency_histogram.h"
#include "engine/run_types.h"
#include "common/device_facts.h"
#include "output/profile.h"
#include "output/slot_figures.h"
#include "output/sustain_phases.h"

// Grows when a field changes meaning or goes; new fields alone leave it as it is.
constexpr uint32_t REPORT_FORMAT_VERSION = 2;
constexpr size_t REPORT_PATH_UNITS = REQUEST_REPORT_UNITS;
// The /j value that sends the document to the standard output.
constexpr wchar_t REPORT_TO_OUTPUT[] = L"-";

// What the window knows when the test starts: the clock and the program it runs in.
struct ReportStamp {
    SYSTEMTIME start;         // local time
    int32_t utcOffsetMinutes; // local time minus UTC
    uint64_t programVersion;  // the fixed file version, most significant part first
    int64_t counterFrequency; // QueryPerformanceFrequency: latency ticks per second
};

// One run of a test repeated with /repeat: its slots, what the worker handed back, and the
// seed of its offsets.
struct ReportRepeat {
    std::vector<ReportSlot> slots;
    RunSummary summary;
    uint32_t randomSeed;
};

struct ReportRecord {
    ReportStamp stamp;
    RunRecord run;                   // as the window started it
    RunSummary summary;              // as the worker handed it back at the stop
    bool autoBlockSize;              // the user asked for Auto
    std::vector<uint32_t> autoSizes; // every size Auto went through, in order
    std::vector<ReportSlot> slots;
    // Said before or during the run, for the document's "warnings".
    struct Warning {
        const char* code;
        std::wstring text;
    };
    std::vector<Warning> warnings;
    // A test run several times: every run, in order ("results" and "slots" are then those of
    // the median run); empty when it ran once.
    std::vector<ReportRepeat> repeats;
    // A profile run: its rows and operations, in place of one run's results and slots; or a
    // sweep run, whose points the same list holds.
    bool profileRun;
    bool sweepRun;
    std::vector<ProfileResult> profile;
    // The device under the target, as far as the system said.
    DeviceFacts device = UnknownDeviceFacts();
    // A sustained write: its phases, its refill and the device's heat, beside the pass's own
    // results and slots.
    bool sustainRun;
    SustainRecord sustained;
};

// A slot of the report, or of a profile's row, ran faster than the device's bus allows.
bool AnySlotOverBusLimit(const ReportRecord& record);
extern const wchar_t CACHE_SUSPECTED_TEXT[];

// The whole document, UTF-8 without a byte-order mark, ending with a line feed. Text outside
// printable ASCII is escaped, so the bytes are ASCII whatever the paths hold.
std::string FormatJsonReport(const ReportRecord& record);
// The JSON string of UTF-16 text, quotes included.
std::string JsonString(const wchar_t* text);

// Why the report may not go to path during a test of targetPath whose results log goes to
// logPath (empty: no log): a device, the very file under test, or the log, which the report
// would replace with its history. nullptr when it may. "-" is always allowed.
const wchar_t* ReportPathProblem(const wchar_t* path, const wchar_t* targetPath,
                                 const wchar_t* logPath);
extern const wchar_t REPORT_ON_DEVICE_TEXT[];
extern const wchar_t REPORT_ON_TARGET_TEXT[];
extern const wchar_t REPORT_ON_LOG_TEXT[];
extern const wchar_t REPORT_LOST_TEXT[];

// How many temporary names "<path>.<n>.qvtmp" a report tries before it gives up.
constexpr unsigned REPORT_TEMPORARY_NAMES = 100;
// Writes the document beside path under a temporary name, then puts it in path's place, so
// that a failure leaves no partial file and the old one untouched. The temporary is the first
// "<path>.<n>.qvtmp" that can be created new: never a file that was there before. NO_ERROR or
// the reason.
DWORD WriteReportFile(const wchar_t* path, const std::string& document);
// The clock, offset, version and counter frequency of a test starting now.
void TakeReportStamp(ReportStamp* stamp);
