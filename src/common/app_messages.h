// Every message the program posts to its own main window, in one range of its own, far from
// anything the system or a common control sends. A stop takes the worker's samples and block
// sizes off the queue (WM_TEST_SAMPLE to WM_BLOCK_SIZE_CHANGED) and nothing else.
#pragma once
#include <windows.h>

namespace app_messages {
constexpr UINT FIRST = WM_APP + 0x100;
} // namespace app_messages

// From the worker (wParam 0).
constexpr UINT WM_TEST_SAMPLE = app_messages::FIRST;            // lParam: TestSample*
constexpr UINT WM_BLOCK_SIZE_CHANGED = app_messages::FIRST + 1; // lParam: bytes
constexpr UINT WM_TEST_FINISHED = app_messages::FIRST + 2;      // a timed run ran all its slots

// From the drive scan thread: the list is complete.
constexpr UINT WM_SCAN_DONE = app_messages::FIRST + 0x10;
// From the drive scan thread, when it probes the command line's file first: that probe is over.
constexpr UINT WM_SCAN_FILE_PROBED = app_messages::FIRST + 0x13;
// Posted by the window to itself.
constexpr UINT WM_SHIELD_HINT = app_messages::FIRST + 0x11;
constexpr UINT WM_CMDLINE_PATH_ERROR = app_messages::FIRST + 0x12;
