// The label panel and both views, through a real main window on the test's thread.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/shown_labels.h"
#include "display/names.h"
#include "harness/panel.h"
#include "metrics/status_text.h"
#include "platform_testing.h"

using panel::Panel;

namespace {

// Sends hand-built packets and no-contact messages to a real main window and checks what the
// labels then hold and paint. MakePrimary and MakeSupplemental turn plain values into packet
// bytes, Send passes the packet's address to the window, and Flush lets the painting happen before
// Text, Painted and PaintedColor are asked. Unchanged text is not written again, so the tests that
// walk a table first send WM_NO_CONTACT to blank the values, which makes each case paint afresh.
// The last two tests read the same labels back through ReadRecord, the way the status text gets
// them.
struct Primary {
    int hours, minutes, seconds, day, month, year;
    bool utc;
};

// Fields that are not set stay zero. Values are narrowed to a byte without a check, so a case can
// carry impossible ones such as month 13 or hour 255, but nothing above 255 except the year.
PrimaryTimingPacket MakePrimary(const Primary& f) {
    PrimaryTimingPacket p = {};
    p.bytes[PTP_IDENTIFIER] = PACKET_ID_TIMING;
    p.bytes[PTP_SUBCODE] = PACKET_SUBCODE_PRIMARY_TIMING;
    // Bit 0 alone tells UTC from GPS time here: 0x03 and 0x02 differ in nothing else.
    p.bytes[PTP_TIMING_FLAGS] = f.utc ? 0x03 : 0x02;  // other flag bits must not matter
    p.bytes[PTP_SECONDS] = static_cast<BYTE>(f.seconds);
    p.bytes[PTP_MINUTES] = static_cast<BYTE>(f.minutes);
    p.bytes[PTP_HOURS] = static_cast<BYTE>(f.hours);
    p.bytes[PTP_DAY] = static_cast<BYTE>(f.day);
    p.bytes[PTP_MONTH] = static_cast<BYTE>(f.month);
    WORD year = static_cast<WORD>(f.year);
    // Copied bytewise because the year may sit at an offset where a WORD store would be
    // misaligned.
    std::memcpy(p.bytes + PTP_YEAR, &year, 2);
    return p;
}

// The defaults let a case name just the fields it is about. Designated initializers must follow
// the order of declaration, so moving a field here breaks the cases that name it.
struct Supplemental {
    int mode = 0;
    DWORD holdover = 0;
    WORD critical = 0;
    WORD minor = 0;
    int status = 0;
    int activity = 0;
    float pps = 0, frequency = 0, dac = 0, temperature = 0;
};

// The wider fields are copied bit for bit, so a holdover of 0xFFFFFFFF or an extreme float arrives
// unchanged. The lengths 4 and 2 have to match the types in Supplemental.
SupplementalTimingPacket MakeSupplemental(const Supplemental& f) {
    SupplementalTimingPacket p = {};
    p.bytes[STP_IDENTIFIER] = PACKET_ID_TIMING;
    p.bytes[STP_SUBCODE] = PACKET_SUBCODE_SUPPLEMENTAL_TIMING;
    p.bytes[STP_DISCIPLINE_MODE] = static_cast<BYTE>(f.mode);
    std::memcpy(p.bytes + STP_HOLDOVER, &f.holdover, 4);
    std::memcpy(p.bytes + STP_CRITICAL_ALARMS, &f.critical, 2);
    std::memcpy(p.bytes + STP_MINOR_ALARMS, &f.minor, 2);
    p.bytes[STP_DECODING_STATUS] = static_cast<BYTE>(f.status);
    p.bytes[STP_DISCIPLINE_ACTIVITY] = static_cast<BYTE>(f.activity);
    std::memcpy(p.bytes + STP_PPS_OFFSET, &f.pps, 4);
    std::memcpy(p.bytes + STP_FREQUENCY_OFFSET, &f.frequency, 4);
    std::memcpy(p.bytes + STP_DAC_VOLTAGE, &f.dac, 4);
    std::memcpy(p.bytes + STP_TEMPERATURE, &f.temperature, 4);
    return p;
}

// SendMessageW returns after the window has handled the message, so the packet may be a temporary
// of the caller. A posted message would leave the window with a dangling pointer.
void Send(HWND hwnd, const PrimaryTimingPacket& p) {
    SendMessageW(hwnd, WM_PRIMARY_TIMING, reinterpret_cast<WPARAM>(&p), 0);
}
void Send(HWND hwnd, const SupplementalTimingPacket& p) {
    SendMessageW(hwnd, WM_SUPPLEMENTAL_TIMING, reinterpret_cast<WPARAM>(&p), 0);
}

// Widens char by char, which is right for ASCII text alone.
std::u16string U(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

}  // namespace

TEST_F(Panel, StartsWithEmptyValuesCaptionsAndNoContact) {
    struct Row {
        int id;
        const char* text;
        COLORREF color;
        HFONT font;
        RECT rect;  // left, top, right, bottom in the main window's client area
    };
    // All 21 labels, top to bottom. The clock's five parts are 52, 15, 52, 15 and 52 wide, 186 in
    // all, so starting at (240 - 186) / 2 = 27 centres them in a width of 240.
    const Row rows[] = {
        {LBL_HOURS, "", COLOR_WHITE, FontClock, {27, 0, 79, 50}},
        {LBL_COLON1, ":", COLOR_WHITE, FontClock, {79, 0, 94, 50}},
        {LBL_MINUTES, "", COLOR_WHITE, FontClock, {94, 0, 146, 50}},
        {LBL_COLON2, ":", COLOR_WHITE, FontClock, {146, 0, 161, 50}},
        {LBL_SECONDS, "", COLOR_WHITE, FontClock, {161, 0, 213, 50}},
        {LBL_DATE, "No contact", COLOR_RED, FontStatus, {0, 50, 240, 70}},
        {LBL_DISCIPLINE_MODE, "", COLOR_WHITE, FontStatus, {0, 80, 240, 100}},
        {LBL_DISCIPLINE_ACTIVITY, "", COLOR_WHITE, FontStatus, {0, 100, 240, 120}},
        {LBL_GPS_STATUS, "", COLOR_WHITE, FontStatus, {0, 120, 240, 140}},
        {LBL_PPS_CAPTION, "PPS:", COLOR_CYAN, FontCaption, {50, 160, 100, 180}},
        {LBL_PPS_OFFSET, "", COLOR_WHITE, FontValue, {100, 160, 200, 180}},
        {LBL_10MHZ_CAPTION, "10Mhz:", COLOR_CYAN, FontCaption, {50, 180, 100, 200}},
        {LBL_10MHZ_OFFSET, "", COLOR_WHITE, FontValue, {100, 180, 200, 200}},
        {LBL_DAC_CAPTION, "DAC:", COLOR_CYAN, FontCaption, {50, 200, 100, 220}},
        {LBL_DAC_VOLTAGE, "", COLOR_WHITE, FontValue, {100, 200, 200, 220}},
        {LBL_TEMP_CAPTION, "Temp:", COLOR_CYAN, FontCaption, {50, 220, 100, 240}},
        {LBL_TEMPERATURE, "", COLOR_WHITE, FontValue, {100, 220, 200, 240}},
        {LBL_CRIT_CAPTION, "Crit:", COLOR_CYAN, FontCaption, {50, 240, 100, 260}},
        {LBL_CRITICAL_ALARMS, "", COLOR_WHITE, FontValue, {100, 240, 200, 260}},
        {LBL_MINOR_CAPTION, "Minor:", COLOR_CYAN, FontCaption, {50, 260, 100, 280}},
        {LBL_MINOR_ALARMS, "", COLOR_WHITE, FontValue, {100, 260, 200, 280}},
    };
    RECT main;
    ASSERT_TRUE(GetWindowRect(hwnd, &main));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        HWND label = GetDlgItem(hwnd, row.id);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(Text(row.id), U(row.text));
        EXPECT_EQ(PaintedColor(row.id), row.color);
        EXPECT_EQ(last[row.id].bg, COLOR_BLACK);
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)), row.font);
        RECT r;
        ASSERT_TRUE(GetWindowRect(label, &r));
        // Both rectangles are in screen coordinates. Taking off the window's corner gives client
        // coordinates only because the window has no frame or caption.
        EXPECT_EQ(r.left - main.left, row.rect.left);
        EXPECT_EQ(r.top - main.top, row.rect.top);
        EXPECT_EQ(r.right - main.left, row.rect.right);
        EXPECT_EQ(r.bottom - main.top, row.rect.bottom);
    }
}

TEST_F(Panel, SetLabelTextWritesOnlyChangedOrEmptyText) {
    SetLabelText(hwnd, LBL_PPS_OFFSET, u"+1.00 ns");
    Flush();
    EXPECT_EQ(Painted(), std::vector<int>{LBL_PPS_OFFSET});
    // Setting a static control's text repaints it even when the text is the same, so an equal text
    // must be stopped before it reaches the label.
    SetLabelText(hwnd, LBL_PPS_OFFSET, u"+1.00 ns");
    Flush();
    EXPECT_TRUE(Painted().empty());
    SetLabelText(hwnd, LBL_PPS_OFFSET, u"+1.01 ns");
    Flush();
    EXPECT_EQ(Painted(), std::vector<int>{LBL_PPS_OFFSET});

    // An empty label is written each time, even with the empty text.
    for (int i = 0; i < 2; ++i) {
        SetLabelText(hwnd, LBL_PPS_OFFSET, u"");
        Flush();
        EXPECT_EQ(Painted(), std::vector<int>{LBL_PPS_OFFSET}) << i;
    }
}

TEST_F(Panel, SetLabelTextAndColorStoresColorBeforeTheText) {
    // The label asks for its colour while it paints, so the new one has to be in g_labels before
    // the text write can cause a paint.
    SetLabelTextAndColor(hwnd, LBL_CRITICAL_ALARMS, u"0012", COLOR_RED);
    Flush();
    EXPECT_EQ(PaintedColor(LBL_CRITICAL_ALARMS), COLOR_RED);

    // Same text, new colour: stored, but nothing repaints until the text changes.
    SetLabelTextAndColor(hwnd, LBL_CRITICAL_ALARMS, u"0012", COLOR_WHITE);
    Flush();
    EXPECT_TRUE(Painted().empty());
    // Label ids start at 1, hence the index of id minus one.
    EXPECT_EQ(g_labels[LBL_CRITICAL_ALARMS - 1].color, COLOR_WHITE);
    SetLabelTextAndColor(hwnd, LBL_CRITICAL_ALARMS, u"0000", COLOR_WHITE);
    Flush();
    EXPECT_EQ(PaintedColor(LBL_CRITICAL_ALARMS), COLOR_WHITE);
}

TEST_F(Panel, NoContactAfterAGreenDatePaintsRedAndKeepsBlankedColours) {
    // Puts a green date and a red alarm on screen first, so that the checks below can tell a
    // colour that was set again from one that was kept.
    Send(hwnd, MakePrimary({12, 0, 0, 21, 12, 2024, true}));
    Send(hwnd, MakeSupplemental({.critical = 0x0012}));
    Flush();
    ASSERT_EQ(PaintedColor(LBL_DATE), COLOR_GREEN);
    ASSERT_EQ(PaintedColor(LBL_CRITICAL_ALARMS), COLOR_RED);

    SendMessageW(hwnd, WM_NO_CONTACT, 0, 0);
    Flush();
    EXPECT_EQ(Text(LBL_DATE), u"No contact");
    EXPECT_EQ(PaintedColor(LBL_DATE), COLOR_RED);
    for (int id : {LBL_HOURS, LBL_MINUTES, LBL_SECONDS, LBL_DISCIPLINE_MODE, LBL_CRITICAL_ALARMS, LBL_MINOR_ALARMS})
        EXPECT_EQ(Text(id), u"") << id;
    EXPECT_EQ(Text(LBL_COLON1), u":");
    EXPECT_EQ(Text(LBL_MINOR_CAPTION), u"Minor:");
    // Blanked, not recoloured: the alarm keeps its red until the next packet sets both.
    EXPECT_EQ(g_labels[LBL_CRITICAL_ALARMS - 1].color, COLOR_RED);

    // Shown again while shown: the texts are written again, captions and colons are not.
    SendMessageW(hwnd, WM_NO_CONTACT, 0, 0);
    Flush();
    std::vector<int> painted = Painted();
    // The 21 labels less the two colons and six captions. The date is among the 13 although it
    // read the same before, so it does not get by on the comparison that skips an unchanged text.
    EXPECT_EQ(painted.size(), 13u);
    for (int id : painted) EXPECT_TRUE(g_labels[id - 1].text[0] == 0) << id;
    EXPECT_EQ(PaintedColor(LBL_DATE), COLOR_RED);
}

TEST_F(Panel, CtlColorGivesTheBlackBrushAndColoursOnlyLabels) {
    struct Case {
        int id;
        bool coloured;
    };
    // The ids around the valid range of 1 to 21: 0 lies just below it, 22 just above, and -1 would
    // turn into a huge index if taken as unsigned.
    for (Case c : {Case{0, false}, Case{22, false}, Case{-1, false}, Case{LBL_PPS_CAPTION, true}}) {
        SCOPED_TRACE(c.id);
        // A label of the panel's own is looked up by id, not by handle.
        HWND control = c.coloured ? GetDlgItem(hwnd, c.id)
                                  : CreateWindowExW(0, u"STATIC", u"x", WS_CHILD | WS_VISIBLE, 0, 300, 10, 10, hwnd,
                                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), NULL, NULL);
        ASSERT_NE(control, nullptr);
        HDC dc = GetDC(control);
        // Colours that no label uses, so an untouched device context can be told from one that was
        // set. The brush is expected in both cases.
        SetTextColor(dc, 0x00123456);
        SetBkColor(dc, 0x00654321);
        LRESULT brush = SendMessageW(hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(control));
        EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), g_hBlackBrush);
        EXPECT_EQ(GetTextColor(dc), c.coloured ? COLOR_CYAN : 0x00123456u);
        EXPECT_EQ(GetBkColor(dc), c.coloured ? COLOR_BLACK : 0x00654321u);
        ReleaseDC(control, dc);
        if (!c.coloured) DestroyWindow(control);
    }
}

TEST(LookupName, GivesTheEntryOrTheNumberInOneSharedBuffer) {
    struct Case {
        int index;
        LPCWSTR const* table;
        int count;
        const char* expected;
    };
    // An index inside the table gives its entry, even an empty one. Outside, the number follows "?
    // " padded to three places: 7 becomes "?   7", -1 becomes "?  -1" and 255 becomes "? 255". The
    // count itself is the first index outside.
    const Case cases[] = {
        {0, g_monthNames, 12, "Jan"},
        {11, g_monthNames, 12, "Dec"},
        {-1, g_monthNames, 12, "?  -1"},
        {12, g_monthNames, 12, "?  12"},
        {5, g_disciplineModeNames, 7, ""},
        {7, g_disciplineModeNames, 7, "?   7"},
        {255, g_gpsStatusNames, 17, "? 255"},
        {16, g_gpsStatusNames, 17, "TRAIM reject"},
        {8, g_disciplineActivityNames, 9, "Recovery"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::u16string(LookupName(c.index, c.table, c.count)), U(c.expected)) << c.index;

    // The second fallback overwrites the first, so a caller must use or copy the text before the
    // next lookup. Entries found in a table are returned as they are and do not touch the buffer.
    LPCWSTR first = LookupName(-1, g_monthNames, 12);
    LPCWSTR second = LookupName(99, g_monthNames, 12);
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::u16string(first), u"?  99");
    EXPECT_EQ(LookupName(3, g_monthNames, 12), g_monthNames[3]);
}

TEST_F(Panel, PrimaryTimingShowsClockAndDateLine) {
    struct Case {
        Primary packet;
        const char* hours;
        const char* minutes;
        const char* seconds;
        const char* date;
        COLORREF color;
    };
    // The packet's month counts from 1 and the table from 0, so month 0 looks up -1 and month 13
    // looks up 12, both shown as fallbacks. Clock fields and days are padded to two digits and
    // years to four, but never cut: 100 minutes stay "100". Second 60, a leap second, is shown as
    // it comes.
    const Case cases[] = {
        {{9, 5, 0, 21, 12, 2024, true}, "09", "05", "00", "21 Dec 2024 UTC", COLOR_GREEN},
        {{9, 5, 0, 21, 12, 2024, false}, "09", "05", "00", "21 Dec 2024 GPS", COLOR_RED},
        {{23, 59, 60, 1, 1, 2025, true}, "23", "59", "60", "01 Jan 2025 UTC", COLOR_GREEN},
        {{0, 0, 0, 21, 0, 2024, true}, "00", "00", "00", "21 ?  -1 2024 UTC", COLOR_GREEN},
        {{0, 0, 0, 21, 13, 2024, false}, "00", "00", "00", "21 ?  12 2024 GPS", COLOR_RED},
        {{0, 0, 0, 0, 6, 999, false}, "00", "00", "00", "00 Jun 0999 GPS", COLOR_RED},
        {{255, 100, 7, 31, 5, 2038, true}, "255", "100", "07", "31 May 2038 UTC", COLOR_GREEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        // Without blanking, a text equal to the previous case's would not be painted, and the
        // colour checked below could stem from that earlier paint.
        SendMessageW(hwnd, WM_NO_CONTACT, 0, 0);
        Flush();
        Send(hwnd, MakePrimary(c.packet));
        Flush();
        EXPECT_EQ(Text(LBL_HOURS), U(c.hours));
        EXPECT_EQ(Text(LBL_MINUTES), U(c.minutes));
        EXPECT_EQ(Text(LBL_SECONDS), U(c.seconds));
        EXPECT_EQ(Text(LBL_DATE), U(c.date));
        EXPECT_EQ(PaintedColor(LBL_DATE), c.color);
        for (int id : {LBL_HOURS, LBL_MINUTES, LBL_SECONDS}) EXPECT_EQ(PaintedColor(id), COLOR_WHITE);
        EXPECT_EQ(Text(LBL_COLON1), u":");
    }
}

TEST_F(Panel, PrimaryTimingWritesOnlyChangedLabels) {
    Send(hwnd, MakePrimary({9, 5, 0, 21, 12, 2024, false}));
    Flush();
    // An identical packet must paint nothing. This holds because none of the labels it fills is
    // empty; an empty one would be written again.
    Send(hwnd, MakePrimary({9, 5, 0, 21, 12, 2024, false}));
    Flush();
    EXPECT_TRUE(Painted().empty());
    Send(hwnd, MakePrimary({9, 5, 1, 21, 12, 2024, false}));
    Flush();
    EXPECT_EQ(Painted(), std::vector<int>{LBL_SECONDS});
    // The colour follows the time scale, and so does the text: both change together.
    Send(hwnd, MakePrimary({9, 5, 1, 21, 12, 2024, true}));
    Flush();
    EXPECT_EQ(Painted(), std::vector<int>{LBL_DATE});
    EXPECT_EQ(PaintedColor(LBL_DATE), COLOR_GREEN);
}

TEST_F(Panel, DisciplineModeTextAndColour) {
    struct Case {
        int mode;
        DWORD holdover;
        const char* text;
        COLORREF color;
    };
    // Only modes 2 and 3 show the holdover: mode 4 ignores its 77 seconds. The count is printed as
    // signed, so 0xFFFFFFFF reads -1. Mode 0 is green, 2 to 4 are yellow and the others red,
    // including the nameless mode 5 and numbers past the table.
    const Case cases[] = {
        {0, 0, "Normal", COLOR_GREEN},
        {1, 0, "Power Up", COLOR_RED},
        {2, 125, "   Auto Holdover (125 s)", COLOR_YELLOW},
        {3, 0, " Manual Holdover (0 s)", COLOR_YELLOW},
        {3, 0xFFFFFFFF, " Manual Holdover (-1 s)", COLOR_YELLOW},
        {4, 77, "Recovery", COLOR_YELLOW},
        {5, 0, "", COLOR_RED},
        {6, 0, "Disabled", COLOR_RED},
        {7, 0, "?   7", COLOR_RED},
        {255, 0, "? 255", COLOR_RED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SendMessageW(hwnd, WM_NO_CONTACT, 0, 0);
        Flush();
        Send(hwnd, MakeSupplemental({.mode = c.mode, .holdover = c.holdover}));
        Flush();
        EXPECT_EQ(Text(LBL_DISCIPLINE_MODE), U(c.text));
        EXPECT_EQ(PaintedColor(LBL_DISCIPLINE_MODE), c.color);
    }
}

TEST_F(Panel, GpsStatusAndActivityTexts) {
    struct Case {
        int status;
        const char* statusText;
        COLORREF statusColor;
        int activity;
        const char* activityText;
    };
    // Status 0 alone is white, and the activity stays white throughout. The status table has 17
    // entries and the activity table 9, so 17 and 9 are the first numbers to fall back to "?".
    // Statuses 3, 7, 13 and 15 are inside the table but have empty names.
    const Case cases[] = {
        {0, "Doing fixes", COLOR_WHITE, 0, "Phase locking"},
        {1, "No Time", COLOR_YELLOW, 1, "Oscillator warming up"},
        {3, "", COLOR_YELLOW, 7, ""},
        {7, "", COLOR_YELLOW, 8, "Recovery"},
        {8, "No usable sats", COLOR_YELLOW, 9, "?   9"},
        {12, "Sat unusable", COLOR_YELLOW, 6, "Inactive"},
        {13, "", COLOR_YELLOW, 4, "Initializing loop filter"},
        {15, "", COLOR_YELLOW, 5, "Compensating OCXO"},
        {16, "TRAIM reject", COLOR_YELLOW, 2, "Frequency locking"},
        {17, "?  17", COLOR_YELLOW, 255, "? 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        SendMessageW(hwnd, WM_NO_CONTACT, 0, 0);
        Flush();
        Send(hwnd, MakeSupplemental({.status = c.status, .activity = c.activity}));
        Flush();
        EXPECT_EQ(Text(LBL_GPS_STATUS), U(c.statusText));
        EXPECT_EQ(PaintedColor(LBL_GPS_STATUS), c.statusColor);
        EXPECT_EQ(Text(LBL_DISCIPLINE_ACTIVITY), U(c.activityText));
        EXPECT_EQ(PaintedColor(LBL_DISCIPLINE_ACTIVITY), COLOR_WHITE);
    }
}

TEST_F(Panel, MeasurementsAndAlarmWords) {
    struct Case {
        Supplemental packet;
        const char* pps;
        const char* frequency;
        const char* dac;
        const char* temperature;
        const char* critical;
        COLORREF criticalColor;
        const char* minor;
        COLORREF minorColor;
    };
    // 0.125 is exact in binary and lies halfway between two results, so it rounds to the even
    // digit, 0.12. The largest negative float gives the longest text: a sign, 39 digits, ".00" and
    // " ns" make 46 characters, which the formatting buffer must hold with the terminator. An
    // alarm word is coloured as soon as it is not zero.
    const Case cases[] = {
        {{.pps = 0, .frequency = 0, .dac = 1.5f, .temperature = -3.5f},
         "+0.00 ns", "+0.00 ppb", "+1.5000 v", "-3.5 C", "0000", COLOR_WHITE, "0000", COLOR_WHITE},
        {{.critical = 0x0012, .minor = 0xABCD, .pps = -1234.5f, .frequency = 0.125f, .dac = -0.25f, .temperature = 41.5f},
         "-1234.50 ns", "+0.12 ppb", "-0.2500 v", "41.5 C", "0012", COLOR_RED, "ABCD", COLOR_YELLOW},
        {{.critical = 0xFFFF, .minor = 0x0001, .pps = -3.4028234663852886e38f, .temperature = 100.0f},
         "-340282346638528859811704183484516925440.00 ns", "+0.00 ppb", "+0.0000 v", "100.0 C", "FFFF", COLOR_RED,
         "0001", COLOR_YELLOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pps);
        SendMessageW(hwnd, WM_NO_CONTACT, 0, 0);
        Flush();
        Send(hwnd, MakeSupplemental(c.packet));
        Flush();
        EXPECT_EQ(Text(LBL_PPS_OFFSET), U(c.pps));
        EXPECT_EQ(Text(LBL_10MHZ_OFFSET), U(c.frequency));
        EXPECT_EQ(Text(LBL_DAC_VOLTAGE), U(c.dac));
        EXPECT_EQ(Text(LBL_TEMPERATURE), U(c.temperature));
        EXPECT_EQ(Text(LBL_CRITICAL_ALARMS), U(c.critical));
        EXPECT_EQ(PaintedColor(LBL_CRITICAL_ALARMS), c.criticalColor);
        EXPECT_EQ(Text(LBL_MINOR_ALARMS), U(c.minor));
        EXPECT_EQ(PaintedColor(LBL_MINOR_ALARMS), c.minorColor);
        // The measurements stay white whatever the alarm words say.
        for (int id : {LBL_PPS_OFFSET, LBL_10MHZ_OFFSET, LBL_DAC_VOLTAGE, LBL_TEMPERATURE})
            EXPECT_EQ(PaintedColor(id), COLOR_WHITE) << id;
    }
}

TEST_F(Panel, RepeatedSupplementalWritesOnlyEmptyLabels) {
    // Chosen so that no label ends up empty; the fields left at zero still print text, such as
    // "0000" for the minor alarms.
    const Supplemental full = {.mode = 2, .holdover = 30, .critical = 1, .status = 1, .activity = 3, .dac = 2.5f};
    Send(hwnd, MakeSupplemental(full));
    Flush();
    Send(hwnd, MakeSupplemental(full));
    Flush();
    EXPECT_TRUE(Painted().empty());

    // Mode 5, status 14 and activity 7 have empty names, so these three labels are written again
    // by an identical packet while the numbers are not.
    const Supplemental blanks = {.mode = 5, .status = 14, .activity = 7, .dac = 2.5f};
    Send(hwnd, MakeSupplemental(blanks));
    Flush();
    Send(hwnd, MakeSupplemental(blanks));
    Flush();
    EXPECT_EQ(Painted(), (std::vector<int>{LBL_DISCIPLINE_MODE, LBL_DISCIPLINE_ACTIVITY, LBL_GPS_STATUS}));
    EXPECT_EQ(PaintedColor(LBL_DISCIPLINE_MODE), COLOR_RED);
    EXPECT_EQ(PaintedColor(LBL_GPS_STATUS), COLOR_YELLOW);
}

// Every value the receiver can really report keeps its whole text on its label's one line: the
// paint trace says how each text laid out.
TEST_F(Panel, EveryRealValueFitsItsLabel) {
    char path[] = "/tmp/app_panel_fit_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp has created the file and filled in its name; the name is all that is needed, since
    // the trace is opened by path.
    close(fd);
    ASSERT_TRUE(skv::testing::TraceTo(path));
    // Sixty turns go through all minutes and seconds, and also all hours, days and months by
    // remainder. At v = 59 the packet holds 11:59:59 on day 29 of month 12, as GPS time.
    for (int v = 0; v <= 59; ++v) {
        Send(hwnd, MakePrimary({v % 24, v, v, 1 + v % 31, 1 + v % 12, 2024, v % 2 == 0}));
        Flush();
    }
    // Months 0 and 13 bring in the fallback text, which is longer than a month's name.
    for (int month = 0; month <= 13; ++month)
        for (int day : {0, 28, 31}) {
            Send(hwnd, MakePrimary({23, 59, 59, day, month, month % 2 ? 1980 : 2099, month % 2 == 0}));
            Flush();
        }
    // Past a week of holdover the receiver has long been in another state.
    for (int mode = 0; mode <= 8; ++mode)
        for (DWORD holdover : {0u, 86399u, 604800u}) {
            // The loop's last turn sends 255, the largest number a byte can hold. The holdovers
            // are none, one second short of a day, and a week: 7 * 86400 = 604800.
            Send(hwnd, MakeSupplemental({.mode = mode == 8 ? 255 : mode, .holdover = holdover}));
            Flush();
        }
    for (int index = 0; index <= 18; ++index) {
        // Index 18 is sent as 255 here as well. The activity table ends before the status table,
        // so the activity falls back from 9 on.
        Send(hwnd, MakeSupplemental({.status = index == 18 ? 255 : index, .activity = index == 18 ? 255 : index}));
        Flush();
    }
    for (float sign : {1.0f, -1.0f})
        for (WORD word = 0; word < 16; ++word) {
            // Repeats one hex digit in all four places: 0xA * 0x1111 is 0xAAAA. The widest digit
            // is thus tried at full length, and 0xF gives 0xFFFF, which still fits a WORD.
            WORD alarms = static_cast<WORD>(word * 0x1111);
            Send(hwnd, MakeSupplemental({.critical = alarms, .minor = alarms, .pps = sign * 99999.99f,
                                         .frequency = sign * 9999.99f, .dac = sign * 9.9999f,
                                         .temperature = word % 2 ? -55.5f : 125.5f}));
            Flush();
        }
    // The trace is closed before it is read, so that its last lines are in the file.
    skv::testing::StopTrace();
    std::ifstream in(path);
    // The open stream can still read the file after its name is gone, and nothing stays behind if
    // a check below fails.
    std::remove(path);
    int paints = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"ev\":\"paint\"") == std::string::npos) continue;
        ++paints;
        // An empty text lays out as zero lines. The comma belongs to the pattern: without it, a
        // count of 10 or more would pass for 1.
        bool oneLine = line.find("\"lines\":1,") != std::string::npos || line.find("\"lines\":0,") != std::string::npos;
        EXPECT_TRUE(oneLine && line.find("\"clipped\":false") != std::string::npos) << line;
    }
    // Guards against an empty trace, which would pass the loop unchecked. The first loop alone
    // changes hours, minutes, seconds and date in each of its 60 turns, which makes 240 paints.
    EXPECT_GT(paints, 200) << "the values were painted";
}

// `--status` reads the screen as the labels painted it: the views' own texts, in the screen's
// lines, whatever the packets held.
TEST_F(Panel, TheStatusTellsTheLabelsAsPainted) {
    // The first line is the two colons with no digits around them. The mode, activity and status
    // labels are empty but keep their lines, and a caption without a value has no trailing blanks.
    const char* const noContact = "::\nNo contact\n\n\n\nPPS:\n10Mhz:\nDAC:\nTemp:\nCrit:\nMinor:\n";
    struct Case {
        const char* name;
        std::vector<Primary> primaries;
        std::vector<Supplemental> supplementals;
        bool silentAfter;
        const char* text;
    };
    // Captions are padded so that values start in the eighth column. The blanks that lead the
    // label's holdover text are dropped here. Where a case has no primary packet, the clock and
    // date lines stay as no contact left them.
    const Case cases[] = {
        {"made", {}, {}, false, noContact},
        {"shown",
         {{9, 5, 0, 21, 12, 2024, true}},
         {{.mode = 2, .holdover = 125, .critical = 0x12, .minor = 0xABCD, .status = 16, .activity = 3, .pps = -3.5f,
           .frequency = 0.25f, .dac = 1.5f, .temperature = -3.5f}},
         false,
         "09:05:00\n21 Dec 2024 UTC\nAuto Holdover (125 s)\nPlacing PPS\nTRAIM reject\nPPS:   -3.50 ns\n"
         "10Mhz: +0.25 ppb\nDAC:   +1.5000 v\nTemp:  -3.5 C\nCrit:  0012\nMinor: ABCD\n"},
        {"the lookups' fallbacks",
         {{23, 59, 60, 0, 0, 980, false}},
         {{.mode = 7, .status = 17, .activity = 9}},
         false,
         "23:59:60\n00 ?  -1 0980 GPS\n?   7\n?   9\n?  17\nPPS:   +0.00 ns\n10Mhz: +0.00 ppb\nDAC:   +0.0000 v\n"
         "Temp:  0.0 C\nCrit:  0000\nMinor: 0000\n"},
        {"empty names keep their lines", {}, {{.mode = 5, .status = 3, .activity = 7}}, false,
         "::\nNo contact\n\n\n\nPPS:   +0.00 ns\n10Mhz: +0.00 ppb\nDAC:   +0.0000 v\nTemp:  0.0 C\nCrit:  0000\n"
         "Minor: 0000\n"},
        {"silent after data", {{9, 5, 0, 21, 12, 2024, true}}, {{.mode = 1}}, true, noContact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendMessageW(hwnd, WM_NO_CONTACT, 0, 0);
        for (const Primary& p : c.primaries) Send(hwnd, MakePrimary(p));
        for (const Supplemental& s : c.supplementals) Send(hwnd, MakeSupplemental(s));
        if (c.silentAfter) SendMessageW(hwnd, WM_NO_CONTACT, 0, 0);
        // One flush after all messages is enough, but it must come before ReadRecord, which is to
        // find the texts as painted.
        Flush();
        skv::metrics::Status status{};
        skv::labels::ReadRecord(status.screen);
        const std::string text = skv::metrics::StatusText(status);
        // Compares just the part made from the screen, which ends where the arrival delay begins.
        EXPECT_EQ(text.substr(0, text.find("Arrival delay: ")), c.text);
    }
}

// A label's text longer than the record's field is cut there, never inside a character.
TEST_F(Panel, TheStatusRecordCutsALongTextAtAWholeCharacter) {
    constexpr std::size_t kField = skv::labels::ScreenRecord::kTextLength;
    // One character outside the basic plane, which takes two UTF-16 units.
    const std::u16string pair = u"\U0001F600";
    // Lengths count UTF-16 units. With kField - 1 letters before it, the pair would straddle the
    // end, so it is dropped whole and kField - 1 units remain. With kField - 2 letters it just
    // fits, and the "b" after it is lost.
    struct Case {
        std::u16string text;
        std::size_t kept;
    } cases[] = {
        {std::u16string(kField, u'a'), kField},
        {std::u16string(kField - 1, u'a') + pair, kField - 1},
        {std::u16string(kField - 2, u'a') + pair + u"b", kField},
    };
    for (const Case& c : cases) {
        // Written directly to the control, past SetLabelText, so the length reaches the record
        // uncut.
        SetDlgItemTextW(hwnd, LBL_DATE, c.text.c_str());
        Flush();
        skv::labels::ScreenRecord record{};
        skv::labels::ReadRecord(record);
        ASSERT_EQ(record.count, static_cast<std::uint32_t>(LABEL_COUNT));
        const auto& date = record.labels[LBL_DATE - 1];
        EXPECT_EQ(date.id, LBL_DATE);
        // Built from the stored length, so the check does not depend on a terminator after a text
        // that fills the field.
        EXPECT_EQ(std::u16string(date.text, date.length), c.text.substr(0, c.kept)) << c.kept;
    }
}
