#include "common/command_line_request.h"

CommandLineRequestData CommandLineRequest;
