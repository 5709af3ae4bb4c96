// The resources that the built rulesift.dll carries, found as the dialogs find them (through
// GetModuleHandleA("rulesift")): every string, and each template control by control (id,
// class, style, extended style, text and rectangle in dialog units).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "../../unit/dialogs/string_table.h"
#include "fixture.h"

namespace {

// One control as Parse reads it from either template format and as the tests write it by hand, so
// both sides compare field by field. The id is a signed int because labels that need no id carry
// -1, and both formats are widened to that same value.
struct Control {
    int id;
    std::string cls;  // predefined classes by name
    DWORD style;
    DWORD exStyle;
    std::string text;
    short x, y, w, h;
};

// A decoded template that owns copies of all its text, so nothing in it points back into the DLL.
// Font fields stay zero or empty when the style lacks DS_SETFONT, and weight, italic and charset
// stay zero in a classic template, which has no room for them.
struct Template {
    bool extended;
    DWORD style, exStyle;
    short x, y, w, h;
    std::string title;
    WORD pointSize;
    WORD weight;
    BYTE italic, charset;
    std::string font;
    std::vector<Control> controls;
};

// Reads a string or ordinal field (16-bit units) at p, moving p past it.
std::string ReadSzOrOrd(const WORD *&p)
{
    // The order is that of the predefined class ordinals from 0x80 to 0x85, since the ordinal
    // minus 0x80 is the index: 0x82 gives "Static". Reordering the names would misname controls.
    static const char *const predefined[] = {"Button",  "Edit",      "Static",
                                             "ListBox", "ScrollBar", "ComboBox"};
    // A first word of 0xFFFF means that one ordinal word follows instead of text, so the field is
    // exactly two words long.
    if (*p == 0xFFFF) {
        WORD ord = p[1];
        p += 2;
        if (ord >= 0x80 && ord <= 0x85)
            return predefined[ord - 0x80];
        return "#" + std::to_string(ord);
    }
    // A lone zero word is an absent or empty field: the loop does not run, the result is empty and
    // p still moves one word. Each character is narrowed to its low byte, which is enough for the
    // ASCII texts expected here.
    std::string s;
    while (*p)
        s += (char)*p++;
    p++;
    return s;
}

// Rounds p up to the next multiple of four bytes counted from base, the start of the template.
// Offset 26 becomes 28, while 28 stays 28.
const WORD *AlignDword(const WORD *p, const BYTE *base)
{
    size_t offset = (const BYTE *)p - base;
    return (const WORD *)(base + ((offset + 3) & ~(size_t)3));
}

Template Parse(const BYTE *base)
{
    Template t = {};
    const WORD *p = (const WORD *)base;
    WORD count;
    // An extended template opens with version word 1 and signature 0xFFFF. A classic one opens
    // directly with its style.
    t.extended = p[0] == 1 && p[1] == 0xFFFF;
    if (t.extended) {
        // After the signature, d[0] is the help id, which is not kept. The extended style comes
        // before the style here, the reverse of the classic header.
        const DWORD *d = (const DWORD *)(p + 2);
        t.exStyle = d[1];
        t.style = d[2];
        p = (const WORD *)(d + 3);
    } else {
        const DWORD *d = (const DWORD *)p;
        t.style = d[0];
        t.exStyle = d[1];
        p = (const WORD *)(d + 2);
    }
    count = *p++;
    t.x = (short)*p++;
    t.y = (short)*p++;
    t.w = (short)*p++;
    t.h = (short)*p++;
    // Menu and class are read only to move p past them. Both fields have variable length, so the
    // title cannot be found without this.
    ReadSzOrOrd(p);  // menu
    ReadSzOrOrd(p);  // class
    t.title = ReadSzOrOrd(p);
    // The font fields exist only when this style bit is set. Reading them regardless would take
    // the first control's bytes for a font and shift everything after it.
    if (t.style & DS_SETFONT) {
        t.pointSize = *p++;
        if (t.extended) {
            t.weight = *p++;
            // Italic and charset are single bytes sharing one word, hence one step of p for both.
            t.italic = *(const BYTE *)p;
            t.charset = *((const BYTE *)p + 1);
            p++;
        }
        t.font = ReadSzOrOrd(p);
    }
    for (WORD i = 0; i < count; i++) {
        // Every item starts on a four-byte boundary, but the strings before it can end on an odd
        // word. Without this step the next item would be read two bytes early.
        p = AlignDword(p, base);
        Control c = {};
        if (t.extended) {
            const DWORD *d = (const DWORD *)p;
            c.exStyle = d[1];
            c.style = d[2];
            const short *s = (const short *)(d + 3);
            c.x = s[0], c.y = s[1], c.w = s[2], c.h = s[3];
            // The extended id is a full DWORD after the four shorts, so 0xFFFFFFFF becomes -1. It
            // takes two words, which is why p then moves on by six shorts rather than five.
            c.id = (int)*(const DWORD *)(s + 4);
            p = (const WORD *)(s + 6);
        } else {
            const DWORD *d = (const DWORD *)p;
            c.style = d[0];
            c.exStyle = d[1];
            const short *s = (const short *)(d + 2);
            c.x = s[0], c.y = s[1], c.w = s[2], c.h = s[3];
            // The classic id is 16 bits. Going through short extends the sign, so 0xFFFF also
            // becomes -1 and not 65535.
            c.id = (short)s[4];
            p = (const WORD *)(s + 5);
        }
        c.cls = ReadSzOrOrd(p);
        c.text = ReadSzOrOrd(p);
        WORD extra = *p++;
        p = (const WORD *)((const BYTE *)p + extra);
        t.controls.push_back(c);
    }
    return t;
}

// Finds the template in the DLL already loaded in this process, since GetModuleHandleA loads
// nothing itself. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value. A template that is not found comes back empty, and the caller's comparisons then fail
// too.
Template Load(int id)
{
    HMODULE module = GetModuleHandleA("rulesift");
    EXPECT_NE(module, nullptr);
    HRSRC found = FindResourceExA(module, (LPCSTR)RT_DIALOG, MAKEINTRESOURCEA(id),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    EXPECT_NE(found, nullptr) << "template " << id;
    if (!found)
        return {};
    // The locked resource is memory of the module and needs no release. Parse copies what it
    // keeps.
    return Parse((const BYTE *)LockResource(LoadResource(module, found)));
}

// Compares controls by position, so a change of order fails even if the set is the same. Order
// matters to users because it sets the tab order.
void ExpectControls(const Template &t, const std::vector<Control> &expected)
{
    // Stops this function on a size mismatch, as the loop indexes both vectors by the expected
    // size. The calling test goes on.
    ASSERT_EQ(t.controls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        const Control &a = t.controls[i], &e = expected[i];
        SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(e.id));
        EXPECT_EQ(a.id, e.id);
        // Window class names ignore case in Windows, so a template spelling such as "BUTTON" is
        // accepted.
        EXPECT_EQ(lstrcmpiA(a.cls.c_str(), e.cls.c_str()), 0) << a.cls;
        EXPECT_EQ(a.style, e.style) << std::hex << a.style;
        EXPECT_EQ(a.exStyle, e.exStyle) << std::hex << a.exStyle;
        EXPECT_EQ(a.text, e.text);
        EXPECT_EQ(a.x, e.x);
        EXPECT_EQ(a.y, e.y);
        EXPECT_EQ(a.w, e.w);
        EXPECT_EQ(a.h, e.h);
    }
}

// Style words by kind.
const DWORD GROUPBOX = 0x50000007, CHECK = 0x50010003, CHECK_WRAP = 0x50012503, LABEL = 0x50020000,
            LABEL_RIGHT = 0x50020002, PUSH = 0x50010000, DEFPUSH = 0x50010001, LINE = 0x50000010,
            RADIO_FIRST = 0x50038009, RADIO = 0x50018009, COMBO = 0x50010003;

// The frame of a template: its kind, style, title and size, and the font all of them use (MS
// Sans Serif at 8 points; an extended template also names weight 0, upright, charset 1).
void ExpectFrame(const Template &t, bool extended, DWORD style, DWORD exStyle, const char *title,
                 short w, short h)
{
    SCOPED_TRACE(title);
    EXPECT_EQ(t.extended, extended);
    EXPECT_EQ(t.style, style);
    EXPECT_EQ(t.exStyle, exStyle);
    EXPECT_EQ(t.title, title);
    EXPECT_EQ(t.w, w);
    EXPECT_EQ(t.h, h);
    // Also shows that the template has a font at all: without DS_SETFONT, Parse would leave 0
    // here.
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.font, "MS Sans Serif");
    if (extended) {
        EXPECT_EQ(t.weight, 0);
        EXPECT_EQ(t.italic, 0);
        EXPECT_EQ(t.charset, 1);
    }
}

// Control 1020, the read-only notice, is expected without the WS_VISIBLE bit that the other styles
// here have, so it starts hidden.
TEST(DllResources, FiltersTemplate)
{
    Template t = Load(IDD_FILTERS);
    ExpectFrame(t, true, 0x80C808C0u, 0u, "Filters", 360, 244);
    ExpectControls(
        t, {
               {1021, "Button", GROUPBOX, 0, "Default", 6, 8, 347, 50},
               {1013, "Button", CHECK, 0, "&Save (only if download directory is specified)", 16, 17,
                225, 8},
               {1014, "Button", CHECK_WRAP, 0,
                "&Delete from the server (caution: all messages that are not matched by filters "
                "from the filter lists will be deleted)",
                16, 27, 329, 16},
               {-1, "Static", LABEL, 0, "Filters", 9, 60, 24, 8},
               {1003, "SysListView32", 0x50818009, WS_EX_CLIENTEDGE, "List2", 6, 96, 348, 110},
               {1008, "Button", PUSH, 0, "&Add Filter", 6, 208, 61, 14},
               {1009, "Button", PUSH, 0, "&Edit Filter", 101, 208, 61, 14},
               {1010, "Button", PUSH, 0, "Delete Filter", 196, 208, 61, 14},
               {1011, "Button", PUSH, 0, "Delete All", 291, 208, 61, 14},
               {1763, "Static", LINE, 0, "", 5, 224, 350, 1},
               {1015, "Button", PUSH, 0, "&Close", 154, 227, 50, 14},
               {-1, "Static", LABEL, 0,
                "All filters are processed for every message. If several filters match one message "
                "the safest actions are applied. For example: if one filter requires to delete a "
                "message and another to save, then the 'save' action is chosen.",
                37, 69, 316, 24},
               {-1, "Static", LABEL_RIGHT, 0, "Note:", 8, 68, 25, 8},
               {1020, "Static", 0x40000001, 0, "Filter is loaded from a READ-ONLY file", 78, 1, 203,
                8},
               {1017, "Button", CHECK_WRAP, 0,
                "&Save automatically deleted messages in a SPAM directory (only if specified)", 16,
                45, 329, 8},
           });
}

// The radio ids 1023, 1019 and 1024 are not consecutive, so code handling this group cannot treat
// them as a range.
TEST(DllResources, EditFilterTemplate)
{
    Template t = Load(IDD_EDIT_FILTER);
    ExpectFrame(t, true, 0x80C80AC4u, 0x200u, "Edit Filter", 291, 195);
    ExpectControls(
        t,
        {
            {-1, "Static", LABEL, 0, "If next part of the message", 9, 5, 92, 8},
            {1002, "ComboBox", COMBO, 0, "", 119, 3, 168, 105},
            {1005, "ComboBox", COMBO, 0, "", 9, 19, 110, 105},
            {1012, "Edit", 0x50810080, 0, "", 10, 32, 276, 12},
            {-1, "Static", LABEL, 0, "then perform following operations:", 10, 46, 115, 8},
            {1763, "Static", LINE, 0, "", 121, 50, 166, 1},
            {1007, "Button", CHECK, 0, "Do &not notify", 11, 56, 192, 8},
            {1003, "Button", CHECK, 0, "Sho&w", 11, 67, 192, 8},
            {1004, "Button", CHECK, 0, "&Retrieve whole message", 22, 78, 177, 8},
            {1001, "Button", CHECK, 0, "Sa&ve (only if download directory is specified)", 11, 89,
             192, 8},
            {1000, "Button", CHECK, 0, "&Delete", 11, 102, 192, 8},
            {1022, "Static", LABEL, 0,
             "Use following rule to download deleted message to the SPAM folder", 31, 113, 246, 8},
            {1023, "Button", RADIO_FIRST, 0, "Default for this Account", 40, 124, 193, 8},
            {1019, "Button", RADIO, 0, "Always for this Filter", 40, 135, 190, 8},
            {1024, "Button", RADIO, 0, "Never for this Filter", 40, 146, 191, 8},
            {1006, "Button", CHECK, 0, "&Return &ERROR : User Unknown", 11, 158, 192, 8},
            {1764, "Static", LINE, 0, "", 3, 172, 283, 1},
            {1010, "Button", PUSH, 0, "&Save", 93, 178, 50, 14},
            {2, "Button", PUSH, 0, "&Cancel", 147, 178, 50, 14},
        });
}

// The one classic template, so the weight, italic and charset checks are skipped. RADIO_FIRST
// differs from RADIO by WS_GROUP, which makes 1017 and 1019 each begin a group; without it on
// 1019, choosing a field would clear the choice of list. Ids are unique only within a dialog: 1017
// is a check box in the filters template.
TEST(DllResources, AddFilterTemplate)
{
    Template t = Load(IDD_ADD_FILTER);
    ExpectFrame(t, false, 0x80C808C0u, 0u, "Add filter", 110, 102);
    ExpectControls(t, {
                          {-1, "Button", GROUPBOX, 0, "To", 3, 3, 104, 34},
                          {1017, "Button", RADIO_FIRST, 0, "Global", 14, 13, 79, 8},
                          {1018, "Button", RADIO, 0, "Account", 14, 24, 79, 8},
                          {-1, "Button", GROUPBOX, 0, "Field", 3, 38, 104, 44},
                          {1019, "Button", RADIO_FIRST, 0, "From", 14, 49, 79, 8},
                          {1020, "Button", RADIO, 0, "To", 14, 59, 79, 8},
                          {1021, "Button", RADIO, 0, "Subject", 14, 69, 86, 8},
                          {2, "Button", PUSH, 0, "Cancel", 3, 85, 50, 14},
                          {1, "Button", DEFPUSH, 0, "OK", 57, 85, 50, 14},
                      });
}

TEST(DllResources, StringTable)
{
    HMODULE module = GetModuleHandleA("rulesift");
    ASSERT_NE(module, nullptr);
    char buf[1024];
    for (const auto &entry : kExpectedStrings) {
        // Spoils the text left by the previous entry, so a load that writes nothing cannot pass on
        // old contents.
        buf[0] = 'x';
        LoadStringA(module, entry.id, buf, sizeof buf);
        EXPECT_STREQ(buf, entry.text) << entry.id;
    }
    for (uint32_t id : kMissingStrings)
        EXPECT_EQ(LoadStringA(module, id, buf, sizeof buf), 0) << id;
}

}  // namespace
