/*
 * Draws a GLUT window of checkboxes, spinners, radio buttons, buttons and titled frames with
 * ImGui, bound to the caller's own int and float variables. The add functions append controls to
 * one flat list whose indices serve as handles and parent links; createPanel has to come first.
 * Input callbacks turn GLUT events into panel events; display draws the tree, stores edits in the
 * live variables, then lets held events through and runs the callbacks of changed controls.
 * syncLive asks for a redraw when a live variable no longer matches what was last drawn.
 */
#include "platform/panel/panel.h"

#include <GL/freeglut.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "backends/imgui_impl_glut.h"
#include "backends/imgui_impl_opengl2.h"
#include "imgui.h"

namespace panel {

// One entry of the panel's list; the fields in use depend on kind. The live pointers are borrowed:
// the draw code reads through them at every frame, so the variables must outlive the panel, and a
// checkbox, spinner or radio group needs a non-null one.
struct Control {
  ControlKind kind;
  std::string label;
  int parent;
  DataType type = DataType::None;
  int* liveInt = nullptr;
  float* liveFloat = nullptr;
  bool hasLimits = false;
  float lo = 0.0f, hi = 0.0f;
  float step = 1.0f;
  int value = 0;        // radio button: its value in the group
  int buttonCount = 0;  // radio group: buttons added so far
  int id = -1;
  ControlCallback callback = nullptr;
  // What the last frame drew.
  bool drawn = false;
  float x = 0, y = 0, w = 0, h = 0;
  int shownInt = 0;
  float shownFloat = 0.0f;
  // Spinner: the last value typed, reported when committed out of range.
  bool typedOutOfRange = false;
  double typed = 0.0;
};

enum class EventType { Button, Motion, Leave, Key, Special };

struct Event {
  EventType type;
  int code;  // button, character or special key
  bool down;
  int x, y;
  int mods;
};

// Window ids are GLUT's, 0 for none. held keeps input in arrival order, and changed keeps control
// indices in the order of the edits.
struct Panel {
  int window = 0;
  int mainWindow = 0;
  std::vector<Control> controls;
  std::deque<Event> held;
  std::vector<int> changed;  // controls changed by the user in this frame
  int settleFrames = 0;
  bool itemActive = false;
  long frames = 0;
};

namespace {

// GLUT callbacks carry no user pointer, so they find the panel here. createPanel sets it once and
// it stays set for the rest of the run.
Panel* gPanel = nullptr;

// ImGui needs a few frames after input to settle hover and active states.
const int kSettleFrames = 3;
// A window that never draws (unmapped) must not make the queue grow forever.
const size_t kMaxHeld = 1024;
// Spinner fields line up in one column, whatever the panel nesting.
const float kFieldColumn = 170.0f;
const float kFieldWidth = 110.0f;

bool validIndex(const Panel* p, int i) { return p && i >= 0 && i < (int)p->controls.size(); }

int add(Panel* p, ControlKind kind, int parent, const char* label) {
  if (!p) return -1;
  // A parent has to be in the list already, so its index is smaller than its child's. That rules
  // out cycles: drawChildren's recursion and the walk up in panelDumpLayout both come to an end.
  if (parent != -1 && !validIndex(p, parent)) {
    fprintf(stderr, "panel: control \"%s\" has no parent %d\n", label ? label : "", parent);
    return -1;
  }
  Control c;
  c.kind = kind;
  c.label = label ? label : "";
  c.parent = parent;
  // Growing the vector can move every Control, so a Control reference must not be kept across an
  // add; the returned index stays good because entries are not removed.
  p->controls.push_back(c);
  return (int)p->controls.size() - 1;
}

// A control that stores into a live int and may carry an id and a callback.
int addLiveInt(Panel* p, ControlKind kind, int parent, const char* label, int* live, int id, ControlCallback cb) {
  int i = add(p, kind, parent, label);
  if (i < 0) return i;
  Control& c = p->controls[i];
  c.type = DataType::Int;
  c.liveInt = live;
  c.id = id;
  c.callback = cb;
  return i;
}

int setMods(int mods) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = (mods & GLUT_ACTIVE_CTRL) != 0;
  io.KeyShift = (mods & GLUT_ACTIVE_SHIFT) != 0;
  io.KeyAlt = (mods & GLUT_ACTIVE_ALT) != 0;
  return mods;
}

// GLUT reports Ctrl+letter as 1..26 and cannot tell upper from lower case
// keys apart: mark every form as down so shortcuts (Ctrl+A) are seen.
void setCharKey(unsigned char c, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  if (c >= 1 && c <= 26) {
    // Ctrl+A arrives as 1 and marks entries 1, 97 and 65; the key map looks at 65. Tab (9),
    // Backspace (8) and Enter (13) also fall in this range and mark I, H and M, which the key map
    // does not use.
    io.KeysDown[c] = io.KeysDown[c - 1 + 'a'] = io.KeysDown[c - 1 + 'A'] = down;
  } else if (c >= 'a' && c <= 'z') {
    io.KeysDown[c] = io.KeysDown[c - 'a' + 'A'] = down;
  } else if (c >= 'A' && c <= 'Z') {
    io.KeysDown[c] = io.KeysDown[c - 'A' + 'a'] = down;
  } else {
    io.KeysDown[c] = down;
  }
}

// Returns true when the event changed a button or key state (ImGui sees at
// most one such change per frame).
bool apply(const Event& e) {
  ImGuiIO& io = ImGui::GetIO();
  switch (e.type) {
    case EventType::Motion:
      io.MousePos = ImVec2((float)e.x, (float)e.y);
      return false;
    case EventType::Leave:
      io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
      return false;
    case EventType::Button: {
      setMods(e.mods);
      io.MousePos = ImVec2((float)e.x, (float)e.y);
      // GLUT numbers left, middle, right; ImGui left, right, middle.
      int b = e.code == GLUT_LEFT_BUTTON ? 0 : e.code == GLUT_RIGHT_BUTTON ? 1 : e.code == GLUT_MIDDLE_BUTTON ? 2 : -1;
      if (b < 0) {
        // Without a wheel callback GLUT reports the wheel as buttons 3 and 4.
        if (e.down && (e.code == 3 || e.code == 4)) io.MouseWheel += e.code == 3 ? 1.0f : -1.0f;
        return false;
      }
      io.MouseDown[b] = e.down;
      return true;
    }
    case EventType::Key:
      setMods(e.mods);
      if (e.down && e.code >= 32 && e.code != 127) io.AddInputCharacter((unsigned int)e.code);
      setCharKey((unsigned char)e.code, e.down);
      return true;
    case EventType::Special:
      setMods(e.mods);
      // Special keys live at 256 and up so they can't collide with character codes; setKeyMap uses
      // the same offset. Codes that would fall outside the 512 entries are dropped.
      if (e.code >= 0 && 256 + e.code < 512) io.KeysDown[256 + e.code] = e.down;
      return true;
  }
  return false;
}

// Applies a press or motion at once when nothing is waiting, but queues a release until a frame
// has been drawn. If a click's press and release both arrive between two frames, the next frame
// sees the button down, releaseHeld then lifts it, and the frame after sees it up; without the
// queue ImGui would miss the click.
void post(Panel* p, const Event& e) {
  if (!p) return;
  bool release = e.type != EventType::Motion && e.type != EventType::Leave && !e.down;
  if (p->held.size() >= kMaxHeld) {
    // A full queue is applied in order with no frames in between: short clicks in it may be
    // missed, but buttons and keys end in their latest state.
    while (!p->held.empty()) {
      apply(p->held.front());
      p->held.pop_front();
    }
  }
  // Keep the order: once something is held back, everything after waits too.
  if (p->held.empty() && !release)
    apply(e);
  else
    p->held.push_back(e);
  p->settleFrames = kSettleFrames;
  glutPostWindowRedisplay(p->window);
}

// After a frame: feed held events up to the next button or key change.
void releaseHeld(Panel* p) {
  // With motion, release, motion, press waiting, the first call applies the first two and the next
  // call the other two, so a frame is drawn between the release and the press.
  while (!p->held.empty()) {
    Event e = p->held.front();
    p->held.pop_front();
    if (apply(e)) break;
  }
}

void markChanged(Panel* p, int i) { p->changed.push_back(i); }

void storeInt(Panel* p, int i, int v) {
  Control& c = p->controls[i];
  if (c.hasLimits) v = clampToLimits(v, (int)std::lround(c.lo), (int)std::lround(c.hi));
  // Compared after clamping, so pressing + at an upper limit of 10 (11 clamped to 10) neither
  // marks the control nor runs its callback.
  if (v == *c.liveInt) return;
  *c.liveInt = v;
  markChanged(p, i);
}

void storeFloat(Panel* p, int i, float v) {
  Control& c = p->controls[i];
  if (c.hasLimits)
    v = clampToLimits(v, c.lo, c.hi);
  else if (std::isnan(v))
    return;  // keep the last good value
  if (v == *c.liveFloat) return;
  *c.liveFloat = v;
  markChanged(p, i);
}

void record(Control& c, ImVec2 min, ImVec2 size) {
  c.drawn = true;
  c.x = min.x;
  c.y = min.y;
  c.w = size.x;
  c.h = size.y;
}

void recordItem(Control& c) {
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  record(c, min, ImVec2(max.x - min.x, max.y - min.y));
}

void drawChildren(Panel* p, int parent);

void drawCheckbox(Panel* p, int i) {
  Control& c = p->controls[i];
  // Any nonzero value shows as ticked, but a click stores just 0 or 1: a live 5 becomes 0 on the
  // first click and 1 on the second.
  bool on = *c.liveInt != 0;
  if (ImGui::Checkbox(c.label.c_str(), &on)) storeInt(p, i, on ? 1 : 0);
  float s = ImGui::GetFrameHeight();
  record(p->controls[i], ImGui::GetItemRectMin(), ImVec2(s, s));
  p->controls[i].shownInt = *p->controls[i].liveInt;
}

void drawSpinner(Panel* p, int i) {
  // This reference stays valid through the stores below: they only note the index in changed, and
  // callbacks, which might add controls, wait until the frame is over.
  Control& c = p->controls[i];
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(c.label.c_str());
  ImGui::SameLine();
  ImGui::SetCursorPosX(kFieldColumn);
  ImGui::SetNextItemWidth(kFieldWidth);
  // Edit a copy: the clamped value goes to the live variable, while the field
  // keeps showing what is being typed until it is left.
  bool edited = false;
  double typed = 0.0;
  if (c.type == DataType::Int) {
    int v = *c.liveInt;
    if ((edited = ImGui::InputInt("##value", &v, 0, 0))) {
      typed = v;
      storeInt(p, i, v);
    }
  } else {
    float v = *c.liveFloat;
    if ((edited = ImGui::InputFloat("##value", &v, 0.0f, 0.0f, "%.6g"))) {
      typed = v;
      storeFloat(p, i, v);
    }
  }
  if (edited) {
    // Written as a negated test so that NaN counts as out of range too. With limits 0 to 10,
    // typing 25 stores 10 at once and sets this flag; the message follows when the field is left.
    c.typedOutOfRange = c.hasLimits && !(typed >= c.lo && typed <= c.hi);
    c.typed = typed;
  }
  // Say so once the typed value is committed, not at every keystroke.
  if (ImGui::IsItemDeactivatedAfterEdit() && c.typedOutOfRange) {
    double now = c.type == DataType::Int ? (double)*c.liveInt : (double)*c.liveFloat;
    fprintf(stderr, "%s %g is out of range (%g to %g): set to %g\n", c.label.c_str(), c.typed, c.lo, c.hi, now);
    c.typedOutOfRange = false;
  }
  recordItem(c);
  float s = ImGui::GetFrameHeight();
  float gap = ImGui::GetStyle().ItemInnerSpacing.x;
  ImGui::PushButtonRepeat(true);
  for (int dir = -1; dir <= 1; dir += 2) {
    ImGui::SameLine(0.0f, gap);
    if (ImGui::Button(dir < 0 ? "-" : "+", ImVec2(s, s))) {
      // The sum is done in double and clamped before the cast: 2147483647 + 1 gives 2147483648,
      // which is cut back to INT_MAX instead of overflowing. The step is rounded to a whole
      // number, so 2.6 moves by 3.
      if (c.type == DataType::Int)
        storeInt(p, i, (int)std::fmax(INT_MIN, std::fmin(INT_MAX, (double)*c.liveInt + dir * std::lround(c.step))));
      else
        storeFloat(p, i, *c.liveFloat + dir * c.step);
    }
  }
  ImGui::PopButtonRepeat();
  if (c.type == DataType::Int)
    c.shownInt = *c.liveInt;
  else
    c.shownFloat = *c.liveFloat;
}

// Buttons are found by scanning the list for entries whose parent is this group. A click stores
// the button's value through the group, so the change mark and callback belong to the group, not
// to the button.
void drawRadioGroup(Panel* p, int g) {
  for (int i = 0; i < (int)p->controls.size(); ++i) {
    Control& b = p->controls[i];
    if (b.parent != g || b.kind != ControlKind::RadioButton) continue;
    ImGui::PushID(i);
    if (ImGui::RadioButton(b.label.c_str(), *p->controls[g].liveInt == b.value)) storeInt(p, g, b.value);
    recordItem(p->controls[i]);
    ImGui::PopID();
  }
  p->controls[g].shownInt = *p->controls[g].liveInt;
  p->controls[g].drawn = true;
}

// An etched frame with its title on the top edge, as GLUI draws it.
void drawPanel(Panel* p, int i) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 top = ImGui::GetCursorScreenPos();
  float fs = ImGui::GetFontSize();
  float pad = 6.0f;
  ImGui::Dummy(ImVec2(0.0f, fs));
  ImGui::Indent(pad);
  // The group gathers the children into one item, so its rectangle gives the bottom of the frame.
  // The frame can therefore be drawn only after them.
  ImGui::BeginGroup();
  drawChildren(p, i);
  ImGui::EndGroup();
  ImGui::Unindent(pad);
  float bottom = ImGui::GetItemRectMax().y + pad * 0.5f;
  float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - 1.0f;
  // The top edge runs through the middle of the title row: with a 13 pixel font it lies 6.5 below
  // top.
  ImVec2 a(top.x, top.y + fs * 0.5f), b(right, bottom);
  dl->AddRect(ImVec2(a.x + 1, a.y + 1), ImVec2(b.x + 1, b.y + 1), IM_COL32(255, 255, 255, 255));
  dl->AddRect(a, b, IM_COL32(128, 128, 128, 255));
  const char* title = p->controls[i].label.c_str();
  ImVec2 ts = ImGui::CalcTextSize(title);
  ImVec2 tp(top.x + pad + 2.0f, top.y);
  // Paints the background over the part of the top edge behind the title, so it must follow both
  // rectangles and come before the text.
  dl->AddRectFilled(ImVec2(tp.x - 2, tp.y), ImVec2(tp.x + ts.x + 2, tp.y + ts.y),
                    ImGui::GetColorU32(ImGuiCol_WindowBg));
  dl->AddText(tp, ImGui::GetColorU32(ImGuiCol_Text), title);
  ImGui::Dummy(ImVec2(0.0f, pad * 0.5f));
  record(p->controls[i], a, ImVec2(b.x - a.x, b.y - a.y));
}

void drawControl(Panel* p, int i) {
  // The index keeps ImGui ids distinct, so two controls with the same label, or the spinners'
  // shared ##value, don't act as one.
  ImGui::PushID(i);
  switch (p->controls[i].kind) {
    case ControlKind::Checkbox:
      drawCheckbox(p, i);
      break;
    case ControlKind::Spinner:
      drawSpinner(p, i);
      break;
    case ControlKind::RadioGroup:
      drawRadioGroup(p, i);
      break;
    case ControlKind::Panel:
      drawPanel(p, i);
      break;
    case ControlKind::Button:
      if (ImGui::Button(p->controls[i].label.c_str())) markChanged(p, i);
      recordItem(p->controls[i]);
      break;
    case ControlKind::RadioButton:
      break;  // drawn by its group
  }
  ImGui::PopID();
}

void drawChildren(Panel* p, int parent) {
  for (int i = 0; i < (int)p->controls.size(); ++i)
    if (p->controls[i].parent == parent && p->controls[i].kind != ControlKind::RadioButton) drawControl(p, i);
}

// Callbacks run after the frame, once every value of it is stored, with the
// main graphics window current.
void runCallbacks(Panel* p) {
  if (p->changed.empty()) return;
  std::vector<int> changed;
  // Swapped out first, so the loop runs over a fixed list even if a callback leads to new changes;
  // those wait for a later frame.
  changed.swap(p->changed);
  int current = glutGetWindow();
  for (int i : changed) {
    const Control& c = p->controls[i];
    if (!c.callback) continue;
    if (p->mainWindow > 0) glutSetWindow(p->mainWindow);
    c.callback(c.id);
  }
  if (p->mainWindow > 0) glutPostWindowRedisplay(p->mainWindow);
  if (current > 0) glutSetWindow(current);
  p->settleFrames = kSettleFrames;
}

// Runs one frame. Order matters: held input is let through only after this frame is drawn, so that
// a waiting change gets a frame of its own, and callbacks come after drawing so they see all
// stored values. Further frames are requested until the queue is empty and the settle count
// reaches 0.
void display() {
  Panel* p = gPanel;
  if (!p) return;
  ImGuiIO& io = ImGui::GetIO();
  ImGui_ImplOpenGL2_NewFrame();
  ImGui_ImplGLUT_NewFrame();  // also starts the ImGui frame
  for (Control& c : p->controls) c.drawn = false;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("##panel", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  drawChildren(p, -1);
  ImGui::End();
  p->itemActive = ImGui::IsAnyItemActive();
  ImGui::Render();
  glViewport(0, 0, (int)io.DisplaySize.x, (int)io.DisplaySize.y);
  const ImVec4& bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(bg.x, bg.y, bg.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
  glutSwapBuffers();
  ++p->frames;

  releaseHeld(p);
  runCallbacks(p);
  if (p->settleFrames > 0) --p->settleFrames;
  if (!p->held.empty() || p->settleFrames > 0) glutPostWindowRedisplay(p->window);
}

void reshape(int w, int h) {
  ImGui::GetIO().DisplaySize = ImVec2((float)(w > 0 ? w : 1), (float)(h > 0 ? h : 1));
  if (gPanel) glutPostWindowRedisplay(gPanel->window);
}

void mouseFunc(int button, int state, int x, int y) {
  // GLUT answers glutGetModifiers only inside an input callback, so the state is read here and
  // travels with the event.
  postMouseButton(gPanel, button, state, x, y, glutGetModifiers());
}
void motionFunc(int x, int y) { postMouseMotion(gPanel, x, y); }
void wheelFunc(int, int dir, int x, int y) {
  if (!gPanel) return;
  postMouseMotion(gPanel, x, y);
  ImGui::GetIO().MouseWheel += dir > 0 ? 1.0f : -1.0f;
}
void entryFunc(int state) {
  if (state == GLUT_LEFT) post(gPanel, Event{EventType::Leave, 0, false, 0, 0, 0});
}
void keyboardFunc(unsigned char c, int, int) { postKey(gPanel, c, true, glutGetModifiers()); }
void keyboardUpFunc(unsigned char c, int, int) { postKey(gPanel, c, false, glutGetModifiers()); }
void specialFunc(int key, int, int) { postSpecialKey(gPanel, key, true, glutGetModifiers()); }
void specialUpFunc(int key, int, int) { postSpecialKey(gPanel, key, false, glutGetModifiers()); }

// The key indices our input functions write into io.KeysDown.
void setKeyMap() {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Tab] = '\t';
  io.KeyMap[ImGuiKey_LeftArrow] = 256 + GLUT_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = 256 + GLUT_KEY_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = 256 + GLUT_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = 256 + GLUT_KEY_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = 256 + GLUT_KEY_PAGE_UP;
  io.KeyMap[ImGuiKey_PageDown] = 256 + GLUT_KEY_PAGE_DOWN;
  io.KeyMap[ImGuiKey_Home] = 256 + GLUT_KEY_HOME;
  io.KeyMap[ImGuiKey_End] = 256 + GLUT_KEY_END;
  io.KeyMap[ImGuiKey_Insert] = 256 + GLUT_KEY_INSERT;
  io.KeyMap[ImGuiKey_Delete] = 127;
  io.KeyMap[ImGuiKey_Backspace] = 8;
  io.KeyMap[ImGuiKey_Space] = ' ';
  io.KeyMap[ImGuiKey_Enter] = 13;
  io.KeyMap[ImGuiKey_Escape] = 27;
  io.KeyMap[ImGuiKey_KeyPadEnter] = 13;
  io.KeyMap[ImGuiKey_A] = 'A';
  io.KeyMap[ImGuiKey_C] = 'C';
  io.KeyMap[ImGuiKey_V] = 'V';
  io.KeyMap[ImGuiKey_X] = 'X';
  io.KeyMap[ImGuiKey_Y] = 'Y';
  io.KeyMap[ImGuiKey_Z] = 'Z';
}

void setStyle() {
  ImGui::StyleColorsLight();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 0.0f;
  style.WindowBorderSize = 0.0f;
  style.WindowPadding = ImVec2(8.0f, 6.0f);
  style.FramePadding = ImVec2(4.0f, 2.0f);
  style.FrameBorderSize = 1.0f;
  style.ItemSpacing = ImVec2(6.0f, 3.0f);
  style.Colors[ImGuiCol_WindowBg] = ImVec4(0.80f, 0.80f, 0.80f, 1.0f);
}

}  // namespace

Panel* createPanel(const char* title, int x, int y, int width, int height) {
  if (gPanel) {
    fprintf(stderr, "panel: only one panel window per process; \"%s\" not created\n", title);
    return nullptr;
  }
  // GLUT calls act on the current window, so the caller's is remembered here and made current
  // again at the end; 0 means there was none.
  int previous = glutGetWindow();
  // The panel's own window settings must not leak into windows made later.
  int mode = glutGet(GLUT_INIT_DISPLAY_MODE);
  int ix = glutGet(GLUT_INIT_WINDOW_X), iy = glutGet(GLUT_INIT_WINDOW_Y);
  int iw = glutGet(GLUT_INIT_WINDOW_WIDTH), ih = glutGet(GLUT_INIT_WINDOW_HEIGHT);
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
  glutInitWindowPosition(x, y);
  glutInitWindowSize(width, height);
  Panel* p = new Panel();
  p->window = glutCreateWindow(title);
  glutInitDisplayMode((unsigned int)mode);
  glutInitWindowPosition(ix, iy);
  glutInitWindowSize(iw, ih);
  gPanel = p;

  // The ImGui backends bind to the window current now: the panel's.
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2((float)width, (float)height);
  setStyle();
  ImGui_ImplGLUT_Init();
  ImGui_ImplGLUT_InstallFuncs();
  ImGui_ImplOpenGL2_Init();
  setKeyMap();
  // Our own input functions replace the backend's: they hold back releases.
  glutDisplayFunc(display);
  glutReshapeFunc(reshape);
  glutMouseFunc(mouseFunc);
  glutMotionFunc(motionFunc);
  glutPassiveMotionFunc(motionFunc);
  glutMouseWheelFunc(wheelFunc);
  glutEntryFunc(entryFunc);
  glutKeyboardFunc(keyboardFunc);
  glutKeyboardUpFunc(keyboardUpFunc);
  glutSpecialFunc(specialFunc);
  glutSpecialUpFunc(specialUpFunc);

  if (previous > 0) glutSetWindow(previous);
  return p;
}

int addCheckbox(Panel* p, int parent, const char* label, int* live, int id, ControlCallback cb) {
  return addLiveInt(p, ControlKind::Checkbox, parent, label, live, id, cb);
}

int addPanel(Panel* p, int parent, const char* label) { return add(p, ControlKind::Panel, parent, label); }

int addRadioGroup(Panel* p, int parent, int* live, int id, ControlCallback cb) {
  return addLiveInt(p, ControlKind::RadioGroup, parent, "", live, id, cb);
}

int addRadioButton(Panel* p, int group, const char* label) {
  if (!validIndex(p, group) || p->controls[group].kind != ControlKind::RadioGroup) {
    fprintf(stderr, "panel: radio button \"%s\" needs a radio group\n", label ? label : "");
    return -1;
  }
  int i = add(p, ControlKind::RadioButton, group, label);
  // Values follow the order of adding: three buttons get 0, 1 and 2, and a live value of 1 selects
  // the second. A live value that matches none leaves the whole group unselected.
  p->controls[i].value = p->controls[group].buttonCount++;
  return i;
}

int addSpinner(Panel* p, int parent, const char* label, int* live, int id, ControlCallback cb) {
  return addLiveInt(p, ControlKind::Spinner, parent, label, live, id, cb);
}

int addSpinner(Panel* p, int parent, const char* label, float* live, int id, ControlCallback cb) {
  int i = add(p, ControlKind::Spinner, parent, label);
  if (i < 0) return i;
  Control& c = p->controls[i];
  c.type = DataType::Float;
  c.liveFloat = live;
  c.step = 0.1f;
  c.id = id;
  c.callback = cb;
  return i;
}

int addButton(Panel* p, int parent, const char* label, int id, ControlCallback cb) {
  int i = add(p, ControlKind::Button, parent, label);
  if (i < 0) return i;
  p->controls[i].id = id;
  p->controls[i].callback = cb;
  return i;
}

// Applies to later edits only: the live variable is not clamped here, and the program may still
// set it outside the limits. lo must not exceed hi.
void setLimits(Panel* p, int control, float lo, float hi) {
  if (!validIndex(p, control)) return;
  Control& c = p->controls[control];
  c.hasLimits = true;
  c.lo = lo;
  c.hi = hi;
}

void setStep(Panel* p, int control, float step) {
  if (validIndex(p, control)) p->controls[control].step = step;
}

void setMainWindow(Panel* p, int window) {
  if (p) p->mainWindow = window;
}

// Only requests a redraw and draws nothing itself; it has to be called repeatedly, for example
// from an idle function, for outside changes to show. An undrawn control is passed over because
// its shown value may be out of date, which could request redraws without end.
void syncLive(Panel* p) {
  if (!p) return;
  bool stale = !p->held.empty() || p->settleFrames > 0 || p->itemActive || p->frames == 0;
  for (const Control& c : p->controls) {
    if (stale) break;
    if (!c.drawn) continue;
    if (c.liveInt && *c.liveInt != c.shownInt) stale = true;
    // Compared as bits because NaN differs from itself under !=: a live NaN would ask for a redraw
    // on every call. Bits also tell 0 from -0.
    if (c.liveFloat && std::memcmp(c.liveFloat, &c.shownFloat, sizeof(float)) != 0) stale = true;
  }
  if (stale) glutPostWindowRedisplay(p->window);
}

int window(const Panel* p) { return p ? p->window : 0; }
int controlCount(const Panel* p) { return p ? (int)p->controls.size() : 0; }
long framesDrawn(const Panel* p) { return p ? p->frames : 0; }
bool digesting(const Panel* p) { return p && (!p->held.empty() || p->settleFrames > 0 || p->frames == 0); }

ControlInfo describeControl(const Panel* p, int i) {
  ControlInfo info{};
  if (!validIndex(p, i)) return info;
  const Control& c = p->controls[i];
  info.kind = c.kind;
  info.label = c.label.c_str();
  info.parent = c.parent;
  info.type = c.type;
  info.liveInt = c.liveInt;
  info.liveFloat = c.liveFloat;
  info.hasLimits = c.hasLimits;
  info.lo = c.lo;
  info.hi = c.hi;
  info.value = c.value;
  info.id = c.id;
  info.callback = c.callback;
  return info;
}

void postMouseButton(Panel* p, int button, int state, int x, int y, int mods) {
  post(p, Event{EventType::Button, button, state == GLUT_DOWN, x, y, mods});
}

void postMouseMotion(Panel* p, int x, int y) { post(p, Event{EventType::Motion, 0, false, x, y, 0}); }

void postKey(Panel* p, unsigned char key, bool down, int mods) {
  post(p, Event{EventType::Key, key, down, 0, 0, mods});
}

void postSpecialKey(Panel* p, int key, bool down, int mods) {
  post(p, Event{EventType::Special, key, down, 0, 0, mods});
}

float clampToLimits(float v, float lo, float hi) {
  // Both comparisons below are false for NaN, which would pass it through unchanged.
  if (std::isnan(v)) return lo;
  return v < lo ? lo : v > hi ? hi : v;
}

int clampToLimits(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace panel

// Writes one line per drawn clickable control: name, a tab, then x, y, width and height in whole
// pixels. Controls appear only once a frame has drawn them.
void panelDumpLayout(const char* path) {
  using panel::ControlKind;
  const panel::Panel* p = panel::gPanel;
  if (!p || !path) return;
  FILE* f = fopen(path, "w");
  if (!f) return;
  const auto& cs = p->controls;
  auto clickable = [](ControlKind k) {
    return k == ControlKind::Checkbox || k == ControlKind::Spinner || k == ControlKind::RadioButton ||
           k == ControlKind::Button;
  };
  for (int i = 0; i < (int)cs.size(); ++i) {
    const auto& c = cs[i];
    if (!c.drawn || !clickable(c.kind)) continue;
    int uses = 0;
    for (const auto& o : cs)
      if (clickable(o.kind) && o.label == c.label) ++uses;
    std::string name = c.label;
    if (uses > 1) {
      // A shared label is told apart by its nearest enclosing frame: Size inside a panel titled
      // Left becomes Left/Size. With no panel above, the index is added instead, as in Size#7.
      int up = c.parent;
      while (up >= 0 && cs[up].kind != ControlKind::Panel) up = cs[up].parent;
      name = up >= 0 ? cs[up].label + "/" + c.label : c.label + "#" + std::to_string(i);
    }
    fprintf(f, "%s\t%ld %ld %ld %ld\n", name.c_str(), std::lround(c.x), std::lround(c.y), std::lround(c.w),
            std::lround(c.h));
  }
  fclose(f);
}
