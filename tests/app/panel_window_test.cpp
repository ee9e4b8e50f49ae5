// The real panel window next to a main window: layout, clicks and typing as
// GLUT delivers them, callbacks in the main window's context, and redraws.
#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/control_panel.h"
#include "app/world_shell.h"
#include "metaball/metaball_field.h"
#include "platform/panel/panel.h"
#include "sim/world.h"

namespace {

// Drives a real GLUT panel beside a main window and checks what its controls do to the
// ControlPanel fields, the World, the metaballs and the GL state. gui() builds both windows once;
// posted mouse and key events wait in the panel until settle() has pumped sync() and GLUT events
// long enough to digest them, and only then are results read. Clicks find their target through
// layout(), which reads back the rectangles the panel has drawn. The panel and the settings are
// shared by the whole process, so tests that change settings begin with resetSettings().
struct Rect {
  int x, y, w, h;
};

// Counts redraws of the main window, so a test can compare it before and after a click to see
// whether the click caused one.
int gMainFrames = 0;
void mainDisplay() {
  ++gMainFrames;
  glClear(GL_COLOR_BUFFER_BIT);
  glutSwapBuffers();
}

// GLUT does not redraw a covered window, and windows of tests running in
// parallel on a shared display cover each other: use a private X server,
// which ends with this process.
void usePrivateDisplay() {
  // The pipe brings back the display number: given -displayfd, Xvfb picks a free display itself
  // and writes its number and a newline there once it is up.
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    // The death signal setting survives the exec, so it applies to Xvfb itself and not just to
    // this forked copy.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    FILE* null = fopen("/dev/null", "w");
    if (null) {
      dup2(fileno(null), 1);
      dup2(fileno(null), 2);
    }
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset",
           (char*)nullptr);
    _exit(127);
  }
  // The parent must drop its own write end. Otherwise, when Xvfb cannot start and the child exits
  // with 127, the read below would wait forever instead of seeing end of file.
  close(fds[1]);
  std::string number;
  char c;
  while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // A reply of "7" and a newline gives DISPLAY ":7". With no reply the inherited DISPLAY stays in
  // force.
  if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
}

struct Gui {
  int mainWindow = 0;
  panel::Panel* p = nullptr;
};

// One main window and one panel per process, made at first use.
Gui& gui() {
  // The order matters: DISPLAY has to be set before glutInit() connects to the server, and the
  // main window has to exist before build(), which is given its id.
  static Gui g = [] {
    Gui made;
    usePrivateDisplay();
    int argc = 1;
    char name[] = "panel_window_test";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(800, 800);
    made.mainWindow = glutCreateWindow("Kelvane Systems Editor");
    glutDisplayFunc(mainDisplay);
    ControlPanel::instance().build(made.mainWindow);
    made.p = ControlPanel::instance().glui;
    return made;
  }();
  return g;
}

// One idle call as the program makes it, then one round of GLUT events.
void pump() {
  ControlPanel::instance().sync();
  glutMainLoopEvent();
}

// Until the panel has drawn and digested everything posted to it.
void settle() {
  // Bounded at 5000 rounds with a 200 microsecond sleep in each, so a panel that never finishes
  // fails the assertion after a second or more instead of hanging the run.
  for (int i = 0; i < 5000 && panel::digesting(gui().p); ++i) {
    pump();
    usleep(200);
  }
  ASSERT_FALSE(panel::digesting(gui().p));
  // One more round after the panel has gone idle, so that a redisplay requested by its last
  // callback is also carried out.
  pump();
}

// Returns the drawn rows in the order of the dump, each with its label and rectangle. It settles
// first, so the rectangles belong to the current state of the panel.
std::vector<std::pair<std::string, Rect>> layout() {
  settle();
  char path[] = "/tmp/panel_layout_XXXXXX";
  // mkstemp() creates the file as well as a unique name; only the name is needed here, so the
  // descriptor is closed at once.
  int fd = mkstemp(path);
  close(fd);
  panelDumpLayout(path);
  std::vector<std::pair<std::string, Rect>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Splitting at the last tab keeps the whole label in front of it. A line "FLUSH!", tab, "10 20
    // 80 18" gives the label "FLUSH!" and Rect{10, 20, 80, 18}.
    size_t tab = line.rfind('\t');
    Rect r{};
    std::istringstream(line.substr(tab + 1)) >> r.x >> r.y >> r.w >> r.h;
    rows.push_back({line.substr(0, tab), r});
  }
  remove(path);
  return rows;
}

Rect rectOf(const std::string& label) {
  for (const auto& row : layout())
    if (row.first == label) return row.second;
  ADD_FAILURE() << "not drawn: " << label;
  // A rectangle outside the window: a click on its centre, (-100, -100), hits no control, so the
  // test goes on with its failure recorded.
  return Rect{-100, -100, 1, 1};
}

// Press and release both before the next panel frame, as xdotool clicks.
void click(const std::string& label) {
  Rect r = rectOf(label);
  int x = r.x + r.w / 2, y = r.y + r.h / 2;
  panel::postMouseMotion(gui().p, x, y);
  panel::postMouseButton(gui().p, GLUT_LEFT_BUTTON, GLUT_DOWN, x, y, 0);
  panel::postMouseButton(gui().p, GLUT_LEFT_BUTTON, GLUT_UP, x, y, 0);
  settle();
}

// The click gives the row the keyboard. All characters and the closing Enter (13) are then posted
// without pumping in between, so the panel receives them as one burst, and the value is final only
// after settle().
void type(const std::string& label, const std::string& text) {
  click(label);
  for (char c : text) {
    panel::postKey(gui().p, (unsigned char)c, true, 0);
    panel::postKey(gui().p, (unsigned char)c, false, 0);
  }
  panel::postKey(gui().p, 13, true, 0);
  panel::postKey(gui().p, 13, false, 0);
  settle();
}

void resetSettings() {
  ControlPanel& cp = ControlPanel::instance();
  // The panel pointer is carried over setDefaults(), so the singleton keeps referring to the
  // window that is on screen whatever the defaults do to that field.
  panel::Panel* keep = cp.glui;
  cp.setDefaults();
  cp.glui = keep;
  // Assigns into the existing object after the defaults are in place. The World keeps its address,
  // so references that tests took earlier stay valid.
  World::instance() = worldWithPanelPhysics();
  settle();
}

// GL state belongs to a context, so the window asked about is made current for the query and the
// former one is restored. The query writes two values, front and back, hence the array; the front
// one is returned.
GLint polygonMode(int window) {
  int current = glutGetWindow();
  glutSetWindow(window);
  GLint mode[2] = {0, 0};
  glGetIntegerv(GL_POLYGON_MODE, mode);
  glutSetWindow(current);
  return mode[0];
}

// Every control field, by row label, to compare before and after an action.
std::map<std::string, double> settings() {
  const ControlPanel& cp = ControlPanel::instance();
  std::map<std::string, double> s;
  int n = 0;
  for (const PanelControlRow& r : panelControls()) {
    // The row number keeps equal labels apart: "Metaball Chain" occurs twice and would otherwise
    // overwrite its own entry. Rows bound to no field add nothing to the map.
    std::string key = std::string(r.label) + "#" + std::to_string(n++);
    if (r.intField) s[key] = cp.*r.intField;
    if (r.floatField) s[key] = cp.*r.floatField;
  }
  return s;
}

TEST(PanelWindow, BuildMakesEveryControlOfTheTableAndLeavesTheMainWindowCurrent) {
  Gui& g = gui();
  ASSERT_NE(g.p, nullptr);
  EXPECT_EQ(glutGetWindow(), g.mainWindow);
  EXPECT_NE(panel::window(g.p), g.mainWindow);
  ControlPanel& cp = ControlPanel::instance();
  EXPECT_EQ(cp.mainWindow, g.mainWindow);
  const std::vector<PanelControlRow>& rows = panelControls();
  ASSERT_EQ(panel::controlCount(g.p), (int)rows.size());
  int radioValue = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].label);
    panel::ControlInfo c = panel::describeControl(g.p, (int)i);
    EXPECT_EQ(c.kind, rows[i].kind);
    EXPECT_STREQ(c.label, rows[i].label);
    EXPECT_EQ(c.parent, rows[i].parent);  // made in table order: handles equal rows
    // Compares addresses, not values: the control must be bound to this very field of the
    // singleton, or to none.
    EXPECT_EQ(c.liveInt, rows[i].intField ? &(cp.*rows[i].intField) : nullptr);
    EXPECT_EQ(c.liveFloat, rows[i].floatField ? &(cp.*rows[i].floatField) : nullptr);
    EXPECT_EQ(c.hasLimits, rows[i].hasLimits);
    EXPECT_EQ(c.lo, rows[i].lo);
    EXPECT_EQ(c.hi, rows[i].hi);
    EXPECT_EQ(c.id, rows[i].id);
    EXPECT_EQ(c.callback != nullptr, rows[i].id >= 0);
    // Radio values restart at 0 in each group and count up in table order, so the third button of
    // a group has to carry 2.
    if (c.kind == panel::ControlKind::RadioGroup) radioValue = 0;
    if (c.kind == panel::ControlKind::RadioButton) {
      EXPECT_EQ(c.value, radioValue++);
    }
  }
}

TEST(PanelWindow, EveryControlIsDrawnInTableOrderInsideTheWindow) {
  gui();
  std::vector<std::string> want;
  for (const PanelControlRow& r : panelControls()) {
    if (r.kind == panel::ControlKind::Panel || r.kind == panel::ControlKind::RadioGroup) continue;
    std::string label = r.label;
    // The two rows with this label get the name of their group in front, as in the dump; parent 2
    // is the table row of the Primitive group.
    if (label == "Metaball Chain") label = (r.parent == 2 ? "Primitive/" : "Freeform Drawing/") + label;
    want.push_back(label);
  }
  auto rows = layout();
  // Has to be an assertion, since the loop indexes both lists with the same i.
  ASSERT_EQ(rows.size(), want.size());
  int bottom = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Rect& r = rows[i].second;
    SCOPED_TRACE(rows[i].first);
    EXPECT_EQ(rows[i].first, want[i]);
    EXPECT_GE(r.x, 0);
    EXPECT_GT(r.w, 0);
    EXPECT_GT(r.h, 0);
    EXPECT_LE(r.x + r.w, 380);
    EXPECT_LE(r.y + r.h, 800);  // all fit without scrolling
    EXPECT_GE(r.y, bottom);     // top to bottom, one per row
    bottom = r.y + r.h;
  }
  EXPECT_EQ(rectOf("WireFrame").w, rectOf("WireFrame").h);  // the box only
}

TEST(PanelWindow, ClicksWithinOneFrameChangeExactlyTheirControl) {
  gui();
  resetSettings();
  struct Case {
    const char* click;
    int ControlPanel::*field;
    int want;
  } cases[] = {
      {"CreateMode", &ControlPanel::createMode, 1},
      {"CreateMode", &ControlPanel::createMode, 0},
      {"Particle Chain", &ControlPanel::primitiveType, 1},
      {"Primitive/Metaball Chain", &ControlPanel::primitiveType, 4},
      {"Freeform Drawing/Metaball Chain", &ControlPanel::freeformMode, 4},
      {"Single Particle", &ControlPanel::freeformMode, 1},
      {"Metaball Display", &ControlPanel::metaballDisplay, 0},
      {"Spring Muscle", &ControlPanel::springMuscle, 1},
  };
  // Settings are reset once, not per case, so each case starts from what the one before left: the
  // first CreateMode click gives 1 and the second gives 0.
  ControlPanel& cp = ControlPanel::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.click);
    std::map<std::string, double> before = settings();
    int mainBefore = gMainFrames;
    click(c.click);
    EXPECT_EQ(cp.*c.field, c.want);
    std::map<std::string, double> after = settings();
    int differing = 0;
    for (const auto& kv : before) differing += after[kv.first] != kv.second;
    // Both Metaball Chain cases want 4, but in different fields, so a single difference also
    // proves that the other group was left alone.
    EXPECT_EQ(differing, 1);
    EXPECT_GT(gMainFrames, mainBefore);  // the main window was redisplayed
  }
}

TEST(PanelWindow, WireFrameActsOnTheMainWindowOnly) {
  Gui& g = gui();
  resetSettings();
  ControlPanel& cp = ControlPanel::instance();
  click("WireFrame");
  EXPECT_EQ(cp.wireFrame, 1);
  // Polygon mode is per context, so lines here and fill in the panel show that the callback ran
  // with the main window current.
  EXPECT_EQ(polygonMode(g.mainWindow), GL_LINE);
  EXPECT_EQ(polygonMode(panel::window(g.p)), GL_FILL);
  click("WireFrame");
  EXPECT_EQ(cp.wireFrame, 0);
  EXPECT_EQ(polygonMode(g.mainWindow), GL_FILL);
}

TEST(PanelWindow, FlushEmptiesBothSystemsAndTheMetaballs) {
  gui();
  resetSettings();
  World& world = World::instance();
  // Puts something into every container checked below, so that finding them empty means the click
  // emptied them.
  addParticleFromPanel(world.system(0), 0.1f, 0.2f, 0, 0);
  addParticleFromPanel(world.system(0), 0.3f, 0.2f, 0, 0);
  addSpringFromPanel(world.system(0), 0, 1, 0.2f);
  addParticleFromPanel(world.system(1), 0.5f, 0.5f, 0, 1);
  MetaballField::instance().addElement(0.5f, 0.5f, 0.01f, 0, 0);
  click("FLUSH!");
  EXPECT_TRUE(world.system(0).particles.empty());
  EXPECT_TRUE(world.system(0).springs.empty());
  EXPECT_TRUE(world.system(1).particles.empty());
  EXPECT_TRUE(MetaballField::instance().elements.empty());
  click("FLUSH!");  // on an empty scene
  EXPECT_TRUE(world.system(0).particles.empty());
}

TEST(PanelWindow, TypedValuesAreClampedReportedAndPushed) {
  gui();
  // Each case sets either field or intField and leaves the other null. The message is compared as
  // a prefix, so it may be cut short; an empty one demands a silent console. The text 1e40 exceeds
  // the float range, arrives as infinity and is clamped to 25.
  struct Case {
    const char* label;
    const char* text;
    float ControlPanel::*field;
    int ControlPanel::*intField;
    float want;
    const char* message;  // on the console when the typed value was out of range
  } cases[] = {
      {"Spring K:", "30", &ControlPanel::springK, nullptr, 25.0f,
       "Spring K: 30 is out of range (0 to 25): set to 25\n"},
      {"Spring K:", "12.5", &ControlPanel::springK, nullptr, 12.5f, ""},
      {"Spring K:", "1e40", &ControlPanel::springK, nullptr, 25.0f, "Spring K: inf is out of range"},
      {"Gravity:", "-6", &ControlPanel::gravity, nullptr, -5.0f, "Gravity: -6 is out of range (-5 to 5): set to -5\n"},
      {"Gravity:", "-0.5", &ControlPanel::gravity, nullptr, -0.5f, ""},
      {"Viscosity", "0.25", &ControlPanel::viscosity, nullptr, 0.25f, ""},
      {"Particle Radius:", "0", &ControlPanel::particleRadius, nullptr, 0.001f, "Particle Radius: 0 is out of range"},
      {"Particle Radius:", "-1", &ControlPanel::particleRadius, nullptr, 0.001f, "Particle Radius: -1 is out"},
      {"Particle Radius:", "0.5", &ControlPanel::particleRadius, nullptr, 0.5f, ""},  // passes 0 on the way
      {"Spring Fineness:", "1", nullptr, &ControlPanel::springFineness, 2.0f,
       "Spring Fineness: 1 is out of range (2 to 25): set to 2\n"},
      {"Spring Fineness:", "-100", nullptr, &ControlPanel::springFineness, 2.0f, "Spring Fineness: -100 is out"},
      {"Spring Fineness:", "12", nullptr, &ControlPanel::springFineness, 12.0f, ""},  // passes 1 on the way
  };
  ControlPanel& cp = ControlPanel::instance();
  World& world = World::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.text);
    resetSettings();
    // Capture starts after the reset, so only output caused by the typing is compared.
    testing::internal::CaptureStderr();
    type(c.label, c.text);
    std::string console = testing::internal::GetCapturedStderr();
    if (c.field) {
      EXPECT_EQ(cp.*c.field, c.want);
    } else {
      EXPECT_EQ(cp.*c.intField, (int)c.want);
    }
    if (*c.message) {
      // rfind() with position 0 can match only at the start, so 0 means the console text begins
      // with the message. The next check finds the first newline in last place, which allows
      // exactly one line.
      EXPECT_EQ(console.rfind(c.message, 0), 0u) << console;
      EXPECT_EQ(console.find('\n'), console.size() - 1) << "one line: " << console;
    } else {
      EXPECT_EQ(console, "");
    }
    // Gravity and Viscosity reach particles that already exist, in both systems.
    EXPECT_EQ(world.system(0).gravity, cp.gravity);
    EXPECT_EQ(world.system(1).gravity, cp.gravity);
    EXPECT_EQ(world.system(0).viscosity, cp.viscosity);
    EXPECT_EQ(world.system(1).viscosity, cp.viscosity);
  }
}

TEST(PanelWindow, SyncRedrawsOnlyForProgramChangesAndLeavesTheMainWindowCurrent) {
  Gui& g = gui();
  resetSettings();
  long quiet = panel::framesDrawn(g.p);
  for (int i = 0; i < 30; ++i) pump();
  EXPECT_EQ(panel::framesDrawn(g.p), quiet);  // nothing changed: the main window keeps its frame rate

  ControlPanel& cp = ControlPanel::instance();
  // Written straight into the field, so only sync() can notice it. The panel must redraw and must
  // not write its older value back.
  cp.springK = 7.5f;  // changed by the program, not the panel
  for (int i = 0; i < 5; ++i) pump();
  EXPECT_GT(panel::framesDrawn(g.p), quiet);
  EXPECT_EQ(cp.springK, 7.5f);

  // Starts with the panel's window current, so the check below passes only if sync() itself
  // switches to the main window.
  glutSetWindow(panel::window(g.p));
  cp.sync();
  EXPECT_EQ(glutGetWindow(), g.mainWindow);
}

}  // namespace
