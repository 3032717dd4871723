/*
 * Runs the checks before a run and says only the first one that fails through say: the results log
 * and report paths, then the write-safety gate for any mode but read, then whether the window is
 * closing, then opening and measuring the target. Only when every check passes is the target's
 * size and storage flags written through target; a failure leaves it untouched.
 */
#include "run/check_request.h"

#include <iterator>

#include "common/text.h"
#include "engine/surface_map.h"
#include "output/json_report.h"
#include "output/results_log.h"
#include "run/run_plan.h"

const wchar_t NOTHING_TO_TRANSFER_TEXT[] =
    L"The target is smaller than one sector: nothing to transfer";
const wchar_t NOTHING_TO_MAP_TEXT[] =
    L"The region to map is smaller than one block: nothing to map";

namespace {

// "Cannot open", once, with the system's own reason.
void sayOpenFailure(const wchar_t* targetPath, DWORD error,
                    const std::function<void(const wchar_t*)>& say) {
    // Zeroed so that if FormatMessageW fails, reason is still an empty, terminated string for the
    // loop and the trim.
    wchar_t reason[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   reason, static_cast<DWORD>(std::size(reason)), nullptr);
    // The system ends its reason with a line break: spaces first, so that the trim takes them.
    for (wchar_t* c = reason; *c; ++c)
        if (*c == L'\r' || *c == L'\n')
            *c = L' ';
    TrimSpaces(reason);
    wchar_t text[LOG_LINE_UNITS];
    FormatBounded(text, std::size(text), L"Cannot open %s for this test: %s (error %u)",
                  targetPath, reason, static_cast<unsigned>(error));
    say(text);
}

// Whether the target opens for the mode and has a sector to transfer (a map: a block).
bool targetUsable(const RunRequest& request, RunObserver& observer,
                  const std::function<void(const wchar_t*)>& say, CheckedTarget* target) {
    const RunRecord& run = request.record;
    int64_t size = 0;
    uint32_t storage = 0;
    const DWORD error =
        observer.checkTargetOpens(run.targetPath, modeCodeOfRow(run.modeIndex), &size, &storage);
    if (error != NO_ERROR) {
        sayOpenFailure(run.targetPath, error, say);
        return false;
    }
    if (size < SMALLEST_TARGET) {
        say(NOTHING_TO_TRANSFER_TEXT);
        return false;
    }
    if (request.purpose == RunPurpose::SURFACE_MAP) {
        // A block size of 0 asks for the automatic one, so the region is checked against
        // MAP_AUTO_BLOCK_SIZE.
        const uint32_t block = run.blockSize ? run.blockSize : MAP_AUTO_BLOCK_SIZE;
        // The region runs from the start position to the end. StartPositionOf rounds that position
        // down to a multiple of SMALLEST_TARGET, so the region is never shorter than the plain
        // percentage leaves.
        if (size - StartPositionOf(size, run.startPercent) < int64_t{block}) {
            say(NOTHING_TO_MAP_TEXT);
            return false;
        }
    }
    *target = {size, storage};
    return true;
}

} // namespace

bool CheckRequest(const RunRequest& request, RunObserver& observer,
                  const std::function<void(const wchar_t*)>& say, CheckedTarget* target) {
    const wchar_t* path = request.record.targetPath;
    // An empty path skips its check. When both paths fail, the log's problem is the one said.
    const wchar_t* logProblem =
        ResultsLog.path[0] ? LogPathProblem(ResultsLog.path, path) : nullptr;
    const wchar_t* reportProblem =
        request.report[0] ? ReportPathProblem(request.report, path, ResultsLog.path) : nullptr;
    if (logProblem || reportProblem) {
        say(logProblem ? logProblem : reportProblem);
        return false;
    }
    const bool writes = modeCodeOfRow(request.record.modeIndex) != MODE_READ;
    // The gate comes before the target is opened, so a refused write test never opens the target.
    if (writes && !observer.confirmWriteTest(path, request.consent, request.scripted))
        return false;
    // This is checked after the gate because a box still open when the window began closing must
    // not lead to a start.
    return !observer.closing() && targetUsable(request, observer, say, target);
}
