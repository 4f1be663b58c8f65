// Where the window lays the character preview's view from the page's stage and its seen part.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/gui.h"

namespace {

using platform::gui::PageRect;
using platform::gui::PxRect;

// Runs preview_layout over a table of page stages and seen parts and compares the two rectangles
// it returns: the view, which is placed and sized, and the shown part of it. Inputs are in CSS px
// with a zoom, results in whole window px. Rectangles are compared as text, so that a failed check
// prints readable numbers.
std::string text_of(const PxRect &r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

TEST(PreviewLayout, TheViewKeepsTheStageInsideTheMainViewAndOnlyTheSeenPartIsDrawn) {
    struct Case {
        const char *what;
        PageRect stage, visible;
        double zoom;
        int main_w, main_h;
        // An empty shown means that nothing is drawn.
        PxRect view, shown;
    };
    // In the scrolled case 42 * 1.25 = 52.5 becomes 53 and -142 * 1.25 = -177.5 becomes -178, so
    // halves round away from zero. The view then ends at -178 + 375 = 197, which leaves 197 - 10 =
    // 187 for the shown height. Far off the window, the position stops at -1100 and 700, one main
    // view size away.
    const Case cases[] = {
        {"all seen",
         {123, 93, 340, 480},
         {123, 93, 340, 480},
         1,
         1100,
         700,
         {123, 93, 340, 480},
         {123, 93, 340, 480}},
        {"the zoom scales CSS px",
         {43.2, 60, 340, 300},
         {43.2, 60, 340, 300},
         1.25,
         900,
         580,
         {54, 75, 425, 375},
         {54, 75, 425, 375}},
        // A scrolled box: the stage starts above the window, the box shows its lower part.
        {"scrolled",
         {42, -142, 340, 300},
         {42, 8, 340, 150},
         1.25,
         900,
         580,
         {53, -178, 425, 375},
         {53, 10, 425, 187}},
        {"covered: nothing drawn",
         {123, 93, 340, 480},
         {123, 93, 0, 0},
         1,
         1100,
         700,
         {123, 93, 340, 480},
         {}},
        {"a seen part past the stage and the window is cut to both",
         {800, 500, 340, 480},
         {0, 0, 2000, 2000},
         1,
         1100,
         700,
         {800, 500, 340, 480},
         {800, 500, 300, 200}},
        // What the page may send must not make a web process draw 32767 px squares.
        {"never larger than the main view",
         {0, 0, 32767, 32767},
         {0, 0, 32767, 32767},
         1,
         1100,
         700,
         {0, 0, 1100, 700},
         {0, 0, 1100, 700}},
        {"far off the window",
         {-32767, 32767, 340, 480},
         {-32767, 32767, 340, 480},
         1,
         1100,
         700,
         {-1100, 700, 340, 480},
         {}},
        {"a zoom that is no number counts as 1",
         {10, 20, 30, 40},
         {10, 20, 30, 40},
         NAN,
         1100,
         700,
         {10, 20, 30, 40},
         {10, 20, 30, 40}},
        {"no main view yet", {10, 20, 30, 40}, {10, 20, 30, 40}, 1, 0, 0, {1, 1, 1, 1}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto got =
            platform::gui::preview_layout(c.stage, c.visible, c.zoom, c.main_w, c.main_h);
        EXPECT_EQ(text_of(got.view), text_of(c.view));
        // Emptiness is compared first, since the numbers of an empty rectangle don't matter and
        // are not checked.
        EXPECT_EQ(got.shown.empty(), c.shown.empty());
        if (!c.shown.empty()) {
            EXPECT_EQ(text_of(got.shown), text_of(c.shown));
        }
    }
}

} // namespace
