#include "ui/graph.h"

#include "common/text.h"
#include "common/window_text.h"

#include <cstdlib>

ThroughputHistoryData ThroughputHistory;
uint32_t unitBase = 1024;
bool showBits;

void CreateThroughputHistory(uint32_t capacity) {
    FreeThroughputHistory();
    ThroughputHistory.samples = static_cast<uint32_t*>(calloc(capacity ? capacity : 1, 4));
    ThroughputHistory.capacity = ThroughputHistory.samples ? capacity : 0;
}

void FreeThroughputHistory() {
    free(ThroughputHistory.samples);
    ThroughputHistory = ThroughputHistoryData{};
}

void ResetThroughputHistory() {
    ThroughputHistory.writeIndex = 0;
    ThroughputHistory.validCount = 0;
    ThroughputHistory.sinceStart = 0;
}

void AppendThroughputSample(uint32_t kilobytes) {
    ThroughputHistoryData& h = ThroughputHistory;
    if (h.capacity == 0)
        return;
    h.samples[h.writeIndex] = kilobytes;
    h.writeIndex = (h.writeIndex + 1) % static_cast<int32_t>(h.capacity);
    if (h.validCount < h.capacity)
        ++h.validCount;
    if (h.sinceStart < h.capacity)
        ++h.sinceStart;
}

uint32_t NewestAverage(const ThroughputHistoryData& h, uint32_t n) {
    uint32_t k = h.sinceStart < n ? h.sinceStart : n;
    if (k == 0 || h.capacity == 0)
        return 0;
    uint64_t sum = 0;
    int32_t index = h.writeIndex;
    for (uint32_t i = 0; i < k; ++i) {
        index = index == 0 ? static_cast<int32_t>(h.capacity) - 1 : index - 1;
        sum += h.samples[index];
    }
    return static_cast<uint32_t>(sum / k);
}

void FormatRate(int64_t rate, wchar_t* buffer, size_t n, uint32_t base, bool bits) {
    int64_t value = rate * 2048 * (bits ? 8 : 1);
    FormatScaled(value, buffer, n, bits ? L"b" : L"B", base);
}

void FormatDuration(int32_t milliseconds, wchar_t* buffer, size_t n) {
    int32_t seconds = milliseconds / 1000;
    int32_t minutes = seconds / 60;
    FormatBounded(buffer, n, L"%02i:%02i", minutes, seconds - 60 * minutes);
}

void PaintGraph(HWND mainWindow) {
    PAINTSTRUCT ps;
    BeginPaint(mainWindow, &ps);
    EndPaint(mainWindow, &ps);
}

void ShowRate(HWND mainWindow, int controlId, int64_t rate) {
    wchar_t text[64];
    FormatRate(rate, text, 64, unitBase, showBits);
    SendTextMessage(GetDlgItem(mainWindow, controlId), WM_SETTEXT, text);
}

void ShowDuration(HWND mainWindow, int32_t milliseconds) {
    wchar_t text[64];
    FormatDuration(milliseconds, text, 64);
    SendTextMessage(GetDlgItem(mainWindow, 1021), WM_SETTEXT, text);
}
