// Every check before a run starts, in the order the user meets them: where its log and report
// go, the write-safety gate on the run's own target, and whether that target opens and holds
// something to run on.
#pragma once
#include <cstdint>
#include <functional>

#include "run/run_observer.h"
#include "run/run_request.h"

struct CheckedTarget {
    int64_t size;     // bytes, as the check measured them
    uint32_t storage; // STORAGE_ flags of a file
};

// Says the first problem it meets through say and returns false; the gate's own boxes (or a
// script's lines) say why it refused. True with the target measured.
bool CheckRequest(const RunRequest& request, RunObserver& observer,
                  const std::function<void(const wchar_t*)>& say, CheckedTarget* target);

extern const wchar_t NOTHING_TO_TRANSFER_TEXT[];
// Said when a map's region is smaller than one of its blocks.
extern const wchar_t NOTHING_TO_MAP_TEXT[];
