// The Win32 services the dialogs share, on real windows: read-only mode and reading a control's
// text into a heap string, its out-of-memory path included.
#include <gtest/gtest.h>

#include <windows.h>

#include "base/base.h"
#include "dialogs/dialogs.h"
#include "support.h"

namespace {

// A hidden top-level window with child buttons and an edit control, released at the end.
struct Window {
    HWND parent;
    explicit Window(const std::vector<int> &ids)
    {
        parent = CreateWindowExA(0, "Static", "Title", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr,
                                 nullptr, nullptr);
        for (int id : ids)
            Add("Button", id, WS_CHILD | WS_VISIBLE);
    }
    HWND Add(const char *cls, int id, DWORD style, const char *text = "")
    {
        return CreateWindowExA(0, cls, text, style, 0, 0, 50, 20, parent,
                               (HMENU)(INT_PTR)(id & 0xFFFF), nullptr, nullptr);
    }
    ~Window() { DestroyWindow(parent); }
    std::vector<int> EnabledIds() const
    {
        std::vector<int> ids;
        for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (IsWindowEnabled(c))
                ids.push_back((short)GetDlgCtrlID(c));
        return ids;
    }
};

TEST(DialogReadOnly, KeepsOnlyTheGivenControls)
{
    const struct {
        int keep1, keep2, keep3;
        std::vector<int> enabled;  // in child order: 2, 5, 9, -1, then the hidden 7
    } table[] = {
        {2, 0, 0, {2}},
        {2, -1, 0, {2}},  // negative ids are skipped, even when a control has that id
        {0, 0, 0, {}},
        {7, 5, 0, {5, 7}},
    };
    for (const auto &c : table) {
        Window w({2, 5, 9, -1});
        HWND hidden = w.Add("Static", 7, WS_CHILD, "note");
        Dlg_SetReadOnly(w.parent, c.keep1, c.keep2, c.keep3);
        EXPECT_EQ(w.EnabledIds(), c.enabled) << c.keep1 << " " << c.keep2 << " " << c.keep3;
        // The parent stays hidden, so the child's own visibility is its style bit.
        bool shown = c.keep1 == 7 || c.keep2 == 7 || c.keep3 == 7;
        EXPECT_EQ((GetWindowLongA(hidden, GWL_STYLE) & WS_VISIBLE) != 0, shown);
    }
}

TEST(DialogReadText, CopiesTheTextIntoANewString)
{
    Window w({});
    w.Add("Edit", 10, WS_CHILD, "  hello  ");
    w.Add("Edit", 11, WS_CHILD, "");
    AllocFailureWalk([&](AllocAttempt &step) {
        char *place = Mem_StrDup("old");
        step.Arm();
        uint32_t result = Dlg_ReadEditText(w.parent, 10, &place);
        step.Disarm();
        if (step.failed()) {
            EXPECT_EQ(result, FLT_ERR_NOMEM);
            EXPECT_EQ(place, nullptr);
        } else {
            EXPECT_EQ(result, FLT_OK);
            EXPECT_STREQ(place, "  hello  ");
        }
        Mem_Free(place);
    });

    long live = Mem_LiveBlocks();
    char *place = Mem_StrDup("old");
    EXPECT_EQ(Dlg_ReadEditText(w.parent, 11, &place), FLT_OK);
    EXPECT_EQ(place, nullptr) << "an empty text leaves no string";
    EXPECT_EQ(Mem_LiveBlocks(), live) << "the old string was released";

    EXPECT_EQ(Dlg_ReadEditText(w.parent, 0, &place), FLT_OK);
    EXPECT_STREQ(place, "Title") << "id 0 reads the window itself";

    EXPECT_EQ(Dlg_ReadEditText(w.parent, 99, &place), FLT_ERR_BADARG);
    EXPECT_STREQ(place, "Title") << "nothing is released for a missing control";
    EXPECT_EQ(Dlg_ReadEditText(w.parent, 10, nullptr), FLT_ERR_BADARG);
    Mem_Free(place);
}

}  // namespace
