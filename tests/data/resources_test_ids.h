// Ids of the tests' own resources, shared by the tests and their script.
#pragma once

#define IDI_TWO_SIZES 201
#define IDD_SAMPLE 301
#define IDD_PLAIN 302
#define IDR_TEST_ACCEL 7
#define IDM_ONE 40001
#define IDM_HELP 40002
#define IDM_SHIFTED 40003
#define IDM_CHAR 40004
#define IDM_ALT 40005
#define IDC_LABEL 1001
#define IDC_CUSTOM 1002
#define IDC_TWO_LINES 1003
#define IDS_FIRST 1
#define IDS_END_OF_BLOCK 15
#define IDS_NEXT_BLOCK 16
#define IDS_FAR 40
#define RT_TEST_DATA 10
