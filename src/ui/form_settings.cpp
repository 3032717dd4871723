/*
 * Label and byte count of each block-size row: row 0 is Auto with 0 bytes, then powers of two from
 * 1 KB to 16 MB.
 */
#include "ui/form_settings.h"

const BlockSizeEntry blockSizeTable[BLOCK_SIZE_ROWS] = {
    {L"Auto", 0},        {L"1 KB", 1024},     {L"2 KB", 2048},     {L"4 KB", 4096},
    {L"8 KB", 8192},     {L"16 KB", 16384},   {L"32 KB", 32768},   {L"64 KB", 65536},
    {L"128 KB", 131072}, {L"256 KB", 262144}, {L"512 KB", 524288}, {L"1 MB", 1048576},
    {L"2 MB", 2097152},  {L"4 MB", 4194304},  {L"8 MB", 8388608},  {L"16 MB", 16777216},
};
