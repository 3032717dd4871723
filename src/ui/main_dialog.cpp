#include "ui/main_dialog.h"

#include "common/window_text.h"
#include "drives/drive_list.h"
#include "engine/test_state.h"
#include "resource.h"

HWND mainWindow;

namespace {

class WindowReporter : public EngineReporter {
  public:
    void postSample(TestSample* sample) override {
        if (!PostMessageW(mainWindow, WM_TEST_SAMPLE, 0, reinterpret_cast<LPARAM>(sample)))
            freeTestSample(sample);
    }
    void postBlockSizeChanged(uint32_t bytes) override {
        PostMessageW(mainWindow, WM_BLOCK_SIZE_CHANGED, 0, bytes);
    }
};

void exitDialog(HWND dialog) {
    SendEngineCommand(CMD_QUIT);
    if (DriveList)
        DriveList->clear();
    EndDialog(dialog, 0);
}

} // namespace

EngineReporter& windowReporter() {
    static WindowReporter reporter;
    return reporter;
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        mainWindow = dialog;
        CenterWindow(dialog);
        SendTextMessage(GetDlgItem(dialog, IDC_START_STOP), WM_SETTEXT, L"Avvia");
        return TRUE;
    case WM_CLOSE:
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL)
            exitDialog(dialog);
        return FALSE;
    case WM_TEST_SAMPLE:
        freeTestSample(reinterpret_cast<TestSample*>(lParam));
        return FALSE;
    }
    return FALSE;
}
