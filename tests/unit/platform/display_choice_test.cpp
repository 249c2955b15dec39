// Which display the dialogs use: under a Wayland session always the
// compositor itself, never the XWayland server of the same session (any X11
// client there can read the keys typed into an X11 window), whatever
// DISPLAY or an xcb QT_QPA_PLATFORM says.
#include <gtest/gtest.h>

#include <string>

#include "platform/display.h"

namespace platform {
namespace {

struct Case {
  const char* name;
  DisplayEnvironment env;
  DisplayKind kind;
  const char* qtPlatform;
};

class DisplayChoiceTest : public ::testing::TestWithParam<Case> {};

TEST_P(DisplayChoiceTest, FollowsTheSessionsDisplays) {
  const Case& c = GetParam();
  const DisplayChoice choice = ChooseDisplay(c.env);
  EXPECT_EQ(choice.kind, c.kind);
  EXPECT_EQ(choice.qtPlatform, c.qtPlatform);
  EXPECT_EQ(choice.why.empty(), c.kind != DisplayKind::None) << choice.why;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DisplayChoiceTest,
    ::testing::Values(
        Case{"WaylandAlone", {"", "wayland-0", true, "", false}, DisplayKind::Wayland, "wayland"},
        Case{"WaylandWithXWayland", {"", "wayland-0", true, ":0", true}, DisplayKind::Wayland, "wayland"},
        Case{"XcbAskedUnderWayland", {"xcb", "wayland-0", true, ":0", true}, DisplayKind::Wayland, "wayland"},
        Case{"XcbWithOptionsUnderWayland",
             {"xcb:nograb", "wayland-1", true, ":1", true},
             DisplayKind::Wayland,
             "wayland"},
        Case{"OffscreenStaysOffscreen", {"offscreen", "wayland-0", true, ":0", true}, DisplayKind::Explicit, ""},
        Case{"WaylandAskedExplicitly", {"wayland", "", false, "", false}, DisplayKind::Explicit, ""},
        Case{"StaleWaylandNameInAnX11Session", {"", "wayland-0", false, ":0", true}, DisplayKind::X11, "xcb"},
        Case{"X11Session", {"", "", false, ":0", true}, DisplayKind::X11, "xcb"},
        Case{"XcbAskedInAnX11Session", {"xcb", "", false, ":0", true}, DisplayKind::X11, "xcb"},
        Case{"XcbAskedWithoutAnyServer", {"xcb", "", false, ":5", false}, DisplayKind::None, ""},
        Case{"NothingAnswers", {"", "wayland-0", false, ":0", false}, DisplayKind::None, ""},
        Case{"NothingSet", {}, DisplayKind::None, ""}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace platform
