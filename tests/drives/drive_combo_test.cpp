/*
 * Tests how drive entries become combo box text. It also checks how FillDriveCombo rebuilds the
 * combo from the shared DriveList, storing each item's list index as its data, and how
 * FindDriveItem and FindFileItem match requests against those items. A base of 1024 prints sizes
 * such as GB or MB, and a base of 1000 prints gB or kB. The fixture places the combo under a
 * hidden parent with the dialog's control id and clears DriveList around each test.
 */
#include "fake_drives.h"

#include "common/text.h"
#include "resource.h"

#include <cwchar>

namespace {

DriveInfo makeInfo(const wchar_t* path, const wchar_t* label, int64_t size) {
    DriveInfo info{};
    // Copies are bounded to the 256-unit fields, so an overlong path is cut rather than
    // overrunning them.
    CopyBounded(info.path, 256, path);
    CopyBounded(info.label, 256, label);
    info.size = size;
    return info;
}

TEST(DriveItemText, ShortNameLabelAndScaledSize) {
    struct Case {
        const wchar_t* path;
        const wchar_t* label;
        int64_t size;
        uint32_t base;
        const wchar_t* expected;
    };
    // 500107862016 bytes is 465.8 in units of 1024 cubed and 500.1 in units of 1000 cubed. A label
    // follows the short name, with the size parenthesis right after it, while an empty label
    // leaves a single space.
    const Case cases[] = {
        {L"\\\\.\\PHYSICALDRIVE1", L"", 500107862016, 1024, L"PHYSICALDRIVE1 (465.8 GB)"},
        {L"\\\\.\\PHYSICALDRIVE1", L"", 500107862016, 1000, L"PHYSICALDRIVE1 (500.1 gB)"},
        {L"\\\\.\\E:", L"Data", 2000000000, 1024, L"E: Data(1.9 GB)"},
        {L"\\\\.\\E:", L"Data", 2000000000, 1000, L"E: Data(2.0 gB)"},
        {L"\\\\.\\g:\\", L"", 0, 1024, L"g:\\ (0.0 B)"},
        {L"C:\\tests\\big file.bin", L"", 3145728, 1024, L"C:\\tests\\big file.bin (3.0 MB)"},
    };
    for (const Case& c : cases) {
        wchar_t text[256];
        FormatDriveItem(makeInfo(c.path, c.label, c.size), c.base, text, 256);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST(DriveItemText, LongPathIsCutAndTerminated) {
    std::wstring path(255, L'x');
    wchar_t text[256];
    FormatDriveItem(makeInfo(path.c_str(), L"", 1), 1024, text, 256);
    // 255 x's fill the 256-unit buffer up to its terminator, so the size suffix is cut away
    // entirely.
    EXPECT_EQ(wcslen(text), 255u);
    EXPECT_EQ(std::wstring(text, 255), path);
}

TEST(DriveSearch, DropsTheDevicePrefix) {
    EXPECT_STREQ(DriveShortName(L"\\\\.\\PHYSICALDRIVE1"), L"PHYSICALDRIVE1");
    // Names without the device prefix come back unchanged.
    EXPECT_STREQ(DriveShortName(L"PHYSICALDRIVE1"), L"PHYSICALDRIVE1");
    EXPECT_STREQ(DriveShortName(L"c:"), L"c:");
}

// A hidden window holding the drive combo as the main dialog does.
class DriveComboTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateDriveList();
        DriveList->clear();
        window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // The IDC_DRIVE id lets code given only the parent, such as ClearDriveList, reach the
        // combo.
        combo =
            CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 0,
                            200, 100, window, reinterpret_cast<HMENU>(IDC_DRIVE), nullptr, nullptr);
        ASSERT_NE(combo, nullptr);
    }
    void TearDown() override {
        if (window)
            DestroyWindow(window);
        DriveList->clear();
    }
    std::wstring itemText(int item) {
        // Zeroed so that a failed CB_GETLBTEXT yields an empty string.
        wchar_t text[256] = {};
        SendMessageW(combo, CB_GETLBTEXT, item, reinterpret_cast<LPARAM>(text));
        return text;
    }
    int count() { return static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0)); }
    HWND window = nullptr;
    HWND combo = nullptr;
};

TEST_F(DriveComboTest, ItemsFollowTheListWithTheirIndex) {
    DriveList->append(makeInfo(L"\\\\.\\PHYSICALDRIVE1", L"", 500107862016));
    DriveList->append(makeInfo(L"\\\\.\\E:", L"Data", 1500));
    DriveList->append(makeInfo(L"C:\\t\\f.bin", L"", 2048));
    FillDriveCombo(combo, 1000);
    ASSERT_EQ(count(), 3);
    EXPECT_EQ(itemText(0), L"PHYSICALDRIVE1 (500.1 gB)");
    // With base 1000, 1500 bytes is 1.5 kB and 2048 bytes is 2.048, shown as 2.0 kB.
    EXPECT_EQ(itemText(1), L"E: Data(1.5 kB)");
    EXPECT_EQ(itemText(2), L"C:\\t\\f.bin (2.0 kB)");
    // Item data holds the list index, so a selection maps back to its DriveList entry.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, i, 0), i);

    FillDriveCombo(combo, 1024); // a unit change rebuilds, never appends
    ASSERT_EQ(count(), 3);
    EXPECT_EQ(itemText(0), L"PHYSICALDRIVE1 (465.8 GB)");
}

TEST_F(DriveComboTest, EmptyListGivesEmptyCombo) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"stale"));
    FillDriveCombo(combo, 1024);
    // Filling from an empty list also removes the stale item added beforehand.
    EXPECT_EQ(count(), 0);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"stale"));
    DriveList->append(makeInfo(L"\\\\.\\C:", L"", 1));
    // Empties both the combo and DriveList.
    ClearDriveList(window);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(DriveList->count(), 0u);
}

TEST_F(DriveComboTest, FindsTheRequestedDriveExactly) {
    DriveList->append(makeInfo(L"\\\\.\\PHYSICALDRIVE12", L"", 1));
    DriveList->append(makeInfo(L"\\\\.\\PHYSICALDRIVE1", L"", 1));
    DriveList->append(makeInfo(L"\\\\.\\g:", L"", 1));
    DriveList->append(makeInfo(L"C:\\t\\File.bin", L"", 1));
    DriveList->append(makeInfo(L"X:\\PHYSICALDRIVE0", L"", 1));
    FillDriveCombo(combo, 1024);
    struct Case {
        const wchar_t* request;
        int drive; // FindDriveItem: volumes and disks only
        int file;  // FindFileItem: files only, whole paths
    };
    const Case cases[] = {
        {L"PHYSICALDRIVE1", 1, CB_ERR},      {L"\\\\.\\physicaldrive1", 1, CB_ERR},
        {L"PHYSICALDRIVE12", 0, CB_ERR},     {L"G:", 2, CB_ERR},
        {L"\\\\.\\G:", 2, CB_ERR},           {L"c:\\T\\file.bin", CB_ERR, 3},
        {L"File.bin", CB_ERR, CB_ERR},       {L"X:\\PHYSICALDRIVE0", CB_ERR, 4},
        {L"PHYSICALDRIVE0", CB_ERR, CB_ERR}, {L"PHYSICALDRIVE", CB_ERR, CB_ERR},
        {L"PHYSICALDRIVE2", CB_ERR, CB_ERR}, {L"", CB_ERR, CB_ERR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindDriveItem(combo, c.request), c.drive) << narrow(c.request);
        EXPECT_EQ(FindFileItem(combo, c.request), c.file) << narrow(c.request);
    }
}

} // namespace
