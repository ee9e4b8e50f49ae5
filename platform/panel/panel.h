#pragma once

// A GLUI-like control panel over Dear ImGui: one top-level GLUT window whose
// controls are bound to live variables of the program (plain int and float
// fields). The layer stores user edits into those variables (clamped to the
// control's limits), then calls the control's callback with the main graphics
// window current and posts a redisplay of that window. Controls are drawn from
// the live variables every panel frame, so values changed by the program show
// at the next frame; syncLive() asks for that frame when something changed.
//
// Controls are addressed by the index addControl-style functions return; a
// parent of -1 is the top level of the window.
namespace panel {

struct Panel;

enum class ControlKind { Checkbox, Panel, RadioGroup, RadioButton, Spinner, Button };
enum class DataType { None, Int, Float };

typedef void (*ControlCallback)(int id);

// A control as the layer holds it (what tests inspect).
struct ControlInfo {
  ControlKind kind;
  const char* label;
  int parent;
  DataType type;
  int* liveInt;
  float* liveFloat;
  bool hasLimits;
  float lo, hi;
  int value;  // radio button: the value it stores into its group
  int id;
  ControlCallback callback;
};

// Makes the panel's own top-level window (double-buffered RGB) at x, y with the
// given size; the window that was current before stays current. Only one panel
// can exist per process (it owns the ImGui context): a second call prints a
// message and returns nullptr.
Panel* createPanel(const char* title, int x, int y, int width, int height);

int addCheckbox(Panel* p, int parent, const char* label, int* live, int id = -1, ControlCallback cb = nullptr);
// An embossed panel: a framed box with a title holding its children.
int addPanel(Panel* p, int parent, const char* label);
int addRadioGroup(Panel* p, int parent, int* live, int id = -1, ControlCallback cb = nullptr);
// Radio buttons take the values 0, 1, 2, ... in the order they are added.
int addRadioButton(Panel* p, int group, const char* label);
int addSpinner(Panel* p, int parent, const char* label, int* live, int id = -1, ControlCallback cb = nullptr);
int addSpinner(Panel* p, int parent, const char* label, float* live, int id = -1, ControlCallback cb = nullptr);
int addButton(Panel* p, int parent, const char* label, int id = -1, ControlCallback cb = nullptr);
// Clamping limits of a spinner: every stored value is held within [lo, hi].
void setLimits(Panel* p, int control, float lo, float hi);
// Step of a spinner's - and + buttons (1 for int spinners unless set).
void setStep(Panel* p, int control, float step);

// The main graphics window: made current while a callback runs and
// redisplayed after each change made in the panel.
void setMainWindow(Panel* p, int window);

// Brings the controls up to date with their live variables: posts a redisplay
// of the panel window when a live variable differs from what was last drawn or
// the panel still has input to digest. The current window is not changed.
void syncLive(Panel* p);

int window(const Panel* p);
int controlCount(const Panel* p);
ControlInfo describeControl(const Panel* p, int control);
// Panel frames drawn so far.
long framesDrawn(const Panel* p);
// True while posted input has not yet been seen by a panel frame.
bool digesting(const Panel* p);

// Input as the panel window's GLUT callbacks deliver it (mods: GLUT_ACTIVE_*
// bits). Button-up and key-up events are held back until the panel has drawn
// a frame with the matching press, so a click that arrives within one frame is
// not lost.
void postMouseButton(Panel* p, int button, int state, int x, int y, int mods);
void postMouseMotion(Panel* p, int x, int y);
void postKey(Panel* p, unsigned char key, bool down, int mods);
void postSpecialKey(Panel* p, int key, bool down, int mods);

// Clamping as every spinner applies it. NaN takes the lower limit.
float clampToLimits(float v, float lo, float hi);
int clampToLimits(int v, int lo, int hi);

}  // namespace panel

// Writes, for every control drawn in the last frame of the panel, a line
// "label\tx y w h": the control's clickable rectangle in panel-window pixels
// with the origin at the top left (checkbox: its box; spinner: its input
// field; radio button: circle and label; button: the button). A label used by
// more than one control is written as "<enclosing panel>/<label>".
void panelDumpLayout(const char* path);
