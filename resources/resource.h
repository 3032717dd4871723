/* Resource and control identifiers, shared by the resource script and the code. */
#pragma once

#define IDD_MAIN 101
#define IDI_APP 102
#define IDD_CONFIRM 103
#define IDD_SCAN_PROGRESS 104
#define IDD_ABOUT 107

/* main dialog */
#define IDC_START_STOP 1000
#define IDC_GRAPH 1001
#define IDC_AVERAGE 1002
#define IDC_DRIVE 1003
#define IDC_POSITION 1004
#define IDC_CURRENT 1007
#define IDC_RESET 1008
#define IDC_BURST 1009
#define IDC_ERRORS 1010
#define IDC_INFO 1011
#define IDC_BLOCK_SIZE 1015
#define IDC_LOG_TO_FILE 1017
#define IDC_DURATION 1021
#define IDC_SHIELD 1022
#define IDC_UNIT 1023
#define IDC_MODE 1024
#define IDC_MODE_LABEL 1025
#define IDC_WRITE_ZEROS 1028

/* confirmation dialog */
#define IDC_CONFIRM_PHRASE 1019
#define IDC_CONFIRM_TEXT 1020

/* scan progress dialog */
#define IDC_SCAN_TEXT 1026

/* about box */
#define IDC_ABOUT_TEXT 1030
#define IDC_ABOUT_LINK 1042

/* disk profile window, opened from the main window's system menu */
#define IDM_PROFILE 0x0110
#define IDC_PROFILE_NOTE 1050
#define IDC_PROFILE_PROGRESS 1051
#define IDC_PROFILE_START 1052
#define IDC_PROFILE_COPY 1053

/* surface map window, opened from the main window's system menu */
#define IDM_SURFACE_MAP 0x0120
#define IDC_MAP_NOTE 1060
#define IDC_MAP_PROGRESS 1061
#define IDC_MAP_START 1062
#define IDC_MAP_SAVE 1063

/* capacity check window, opened from the main window's system menu */
#define IDM_CAPACITY 0x0130
#define IDC_CAPACITY_NOTE 1070
#define IDC_CAPACITY_PROGRESS 1071
#define IDC_CAPACITY_START 1072
#define IDC_CAPACITY_VERDICT 1073
#define IDC_CAPACITY_QUICK 1074
#define IDC_CAPACITY_FULL 1075

/* block-size sweep window, opened from the main window's system menu */
#define IDM_SWEEP 0x0140
#define IDC_SWEEP_NOTE 1080
#define IDC_SWEEP_PROGRESS 1081
#define IDC_SWEEP_START 1082
#define IDC_SWEEP_COPY 1083
#define IDC_SWEEP_SAVE 1084

/* sustained-write window, opened from the main window's system menu */
#define IDM_SUSTAIN 0x0150
#define IDC_SUSTAIN_NOTE 1090
#define IDC_SUSTAIN_PROGRESS 1091
#define IDC_SUSTAIN_START 1092
#define IDC_SUSTAIN_SAVE 1093

#define QV_VERSION_MAJOR 1
#define QV_VERSION_MINOR 0
#define QV_VERSION_PATCH 0
#define QV_VERSION_BUILD 0
#define QV_VERSION_TEXT "1.0.0.0"

/* The maker's web address: shown in the About box and opened by its link. */
#define QV_WEB_ADDRESS "https://quorvane.example"
