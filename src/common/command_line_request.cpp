#include "common/command_line_request.h"

CommandLineRequestData CommandLineRequest;

const wchar_t DRIVE_AND_FILE_TEXT[] =
    L"The command line names both a drive (/d) and a file (/z): no test was started";

const wchar_t* CommandLineProblem(const CommandLineRequestData& request) {
    if (request.modeCode != 0 && request.driveAndFile)
        return DRIVE_AND_FILE_TEXT;
    if (request.modeCode != 0 && request.fillProblem[0])
        return request.fillProblem;
    if (request.exitAfterTest && request.switchProblem[0])
        return request.switchProblem;
    return nullptr;
}
