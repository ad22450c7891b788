// The GUI back end in this process on a real (virtual) display: the clipboard, the edit
// commands on an edit widget, a sorted list and an automatic check box kept in step with
// the model, a message box answered while timers keep running in its nested loop, a dialog
// shown where its procedure moved it, arrow keys in a radio group, the wrap width of a
// multi-line edit, the focus item of a multiple-selection list, and menu key names.
// Runs only when KORVO_GUI_LIVE is set (tests/gui/extra.cmake runs it under xvfb-run).
#include <gtest/gtest.h>

#include <FL/Fl_Browser.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input_.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Multi_Browser.H>
#include <FL/fl_draw.H>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/backend.h"
#include "platform/event.h"
#include "platform/gui/gui_backend.h"
#include "platform/gui/gui_controls.h"
#include "platform/gui/gui_dialog.h"
#include "platform/gui/gui_message_box.h"
#include "platform/gui/gui_window.h"
#include "platform/resources.h"
#include "platform/styles.h"
#include "platform/ui.h"

namespace {

constexpr int kEdit = 100, kList = 101, kCheck = 102;
// The three radio ids follow one another because ArrowKeysMoveAndCheckWithinARadioGroup picks out
// their clicks with a range test from kRadioA to kRadioC; an id for another control placed between
// them would be counted as a click too.
constexpr int kRadioA = 110, kRadioB = 111, kRadioC = 112, kBody = 113, kPicks = 114;
// Each dialog procedure posts this to itself from WM_INITDIALOG and does its checks when it
// arrives, so they run from the dialog's own message loop and not while it is still being set up.
constexpr plat::UINT kStep = plat::WM_USER + 1;

// set_resources is given a pointer to this set, so it is a static that outlives each test; it is
// built once, on the first call, and shared.
const plat::ResourceSet& resources() {
    static const plat::ResourceSet set = [] {
        plat::ResourceSet s;
        plat::DialogTemplate t;
        t.name = "DLG_LIVE";
        t.caption = "Live";
        t.font_face = "MS Sans Serif";
        t.width = 160;
        t.height = 90;
        // LBS_SORT matters here: the first test adds "bob" before "alice" and expects to find
        // "alice" on the first line.
        t.controls = {
            {"EDITTEXT", kEdit, "", 5, 5, 150, 12, plat::ES_AUTOHSCROLL},
            {"LISTBOX", kList, "", 5, 22, 80, 40, plat::LBS_SORT | plat::LBS_NOTIFY},
            {"AUTOCHECKBOX", kCheck, "Check", 90, 22, 60, 10, 0},
            {"DEFPUSHBUTTON", 1, "OK", 115, 70, 40, 14, 0},
        };
        s.dialogs.push_back(t);
        plat::DialogTemplate g;
        g.name = "DLG_GROUP";
        g.caption = "Group";
        g.font_face = "MS Sans Serif";
        // The template's position differs from the 123, 77 that the move test asks for, so that
        // test can tell a moved dialog from one left where the template puts it.
        g.x = 10;
        g.y = 10;
        g.width = 200;
        g.height = 120;
        // The radio buttons stand together, with the edit after them outside their group. The
        // arrow key test uses both: keys go round A, B and C, but stay in the edit once it has the
        // focus.
        g.controls = {
            {"AUTORADIOBUTTON", kRadioA, "A", 5, 5, 30, 10, 0},
            {"AUTORADIOBUTTON", kRadioB, "B", 40, 5, 30, 10, 0},
            {"AUTORADIOBUTTON", kRadioC, "C", 75, 5, 30, 10, 0},
            {"EDITTEXT", kBody, "", 5, 20, 190, 40, plat::ES_MULTILINE},
            {"LISTBOX", kPicks, "", 5, 65, 100, 40, plat::LBS_EXTENDEDSEL | plat::LBS_NOTIFY},
            {"DEFPUSHBUTTON", 1, "OK", 155, 100, 40, 14, 0},
        };
        s.dialogs.push_back(g);
        plat::MenuTemplate m;
        m.name = "WS_LIVE";
        // The items cover the forms a key name can take after the tab: a modifier joined by a plus
        // sign, the CTRL_X spelling, a key alone, a function key, no key at all, and a modifier
        // that is not known. MenusShowTheKeyNamedAfterTheTab holds the expected shortcut for each,
        // so the two lists change together.
        m.items = {{"&Edit",
                    0,
                    {{"&Undo\tAlt+BkSp", 103, {}},
                     {"Cu&t\tCTRL_X", 3240, {}},
                     {"&Delete\tDel", 104, {}},
                     {"Select &All\tShift+F10", 105, {}},
                     {"&Plain", 106, {}},
                     {"&Odd\tHyper+Q", 107, {}}}}};
        s.menus.push_back(m);
        return s;
    }();
    return set;
}

// Runs the loop until done() holds or the deadline passes.
bool pump_until(const std::function<bool()>& done, int deadline_ms = 5000) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait. The
    // condition is tested before the deadline, so one that already holds returns true without
    // pumping any event.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        plat::pump_once(20);
    }
    return true;
}

// Gives each test a fresh event layer, a real GUI back end and a visible main window that owns the
// dialogs. The window's procedure also answers message boxes, since a test is blocked inside
// message_box while one is open.
class GuiLive : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping leaves SetUp here and the test body does not run, but TearDown still does, with
        // main_ at 0.
        if (!std::getenv("KORVO_GUI_LIVE") || !std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display: run under xvfb-run with KORVO_GUI_LIVE=1";
        // The order counts: the event layer is cleared first, then the back end is installed, and
        // only then is a window created, so that the window gets a real widget from this back end.
        plat::reset_event_layer();
        auto gui = plat::make_gui_backend();
        ASSERT_NE(gui, nullptr);
        plat::install_backend(std::move(gui));
        plat::set_resources(&resources());
        plat::WindowSpec desc;
        desc.class_name = "KORVOLIVE";
        desc.title = "live";
        desc.width = 300;
        desc.height = 200;
        // The procedure captures this, so the window must not outlive the fixture; TearDown
        // destroys it.
        desc.proc = [this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
            if (m == plat::WM_TIMER && !plat::gui::open_message_box_text().empty()) {
                // The text is copied before the answer is given, because it is the text of the box
                // that is open and the answer closes that box. Ticks that come with no box open go
                // on to def_window_proc.
                boxed_text_ = plat::gui::open_message_box_text();
                plat::gui::answer_open_message_box(plat::IDNO);
                return plat::LRESULT{0};
            }
            return plat::def_window_proc(h, m, w, l);
        };
        main_ = plat::create_window(desc);
        plat::show_window(main_, plat::SW_SHOWNORMAL);
        plat::pump_once(50);
    }
    void TearDown() override {
        // The window goes while its back end is still installed, and one more pump lets the events
        // of its closing be handled before the back end is removed. The test for 0 covers a
        // skipped or failed SetUp.
        if (main_) plat::destroy_window(main_);
        plat::pump_once(10);
        plat::install_backend(nullptr);
        plat::reset_event_layer();
    }

    plat::HWND main_ = 0;
    std::string boxed_text_;
};

TEST_F(GuiLive, EditCommandsListsAndCheckBoxesFollowTheModel) {
    plat::set_clipboard_text("from korvo");
    EXPECT_EQ(plat::clipboard_text(), "from korvo");

    bool checked = false;
    // dialog_box returns only after end_dialog, so the locals captured by reference stay alive for
    // the whole procedure and can be checked after it.
    int result = plat::dialog_box(
        main_, "DLG_LIVE", [&](plat::HWND dlg, plat::UINT msg, plat::WPARAM, plat::LPARAM) {
            if (msg == plat::WM_INITDIALOG) plat::post_message(dlg, kStep, 0, 0);
            // WM_INITDIALOG yields 1 and other messages yield 0, which leaves them to the default
            // handling.
            if (msg != kStep) return plat::LRESULT{msg == plat::WM_INITDIALOG};
            plat::HWND edit = plat::get_dlg_item(dlg, kEdit);
            plat::set_dlg_item_text(dlg, kEdit, "hello world");
            auto* input = dynamic_cast<Fl_Input_*>(plat::gui::widget_of(edit));
            // EXPECT is used with an if, not ASSERT: a failed ASSERT does a plain return, which
            // does not compile in a lambda that returns an LRESULT, and would leave the dialog
            // open besides.
            EXPECT_NE(input, nullptr);
            if (input) {
                EXPECT_STREQ(input->value(), "hello world");
            }

            plat::edit_set_selection(edit, 0, 5);
            plat::send_message(edit, plat::WM_COPY, 0, 0);
            EXPECT_EQ(plat::clipboard_text(), "hello");
            // The end of a selection is exclusive: 0 to 5 was "hello", and 0 to 6 takes the blank
            // as well, so the cut leaves "world" with no blank in front.
            plat::edit_set_selection(edit, 0, 6);
            plat::send_message(edit, plat::WM_CUT, 0, 0);
            EXPECT_EQ(plat::get_dlg_item_text(dlg, kEdit), "world");
            // An empty selection at 5, the end of "world", makes the paste add to the text instead
            // of replacing some of it.
            plat::edit_set_selection(edit, 5, 5);
            plat::set_clipboard_text("!");
            plat::send_message(edit, plat::WM_PASTE, 0, 0);
            // FLTK may deliver a paste as a later event, so the text is awaited with the loop
            // running and not compared at once.
            EXPECT_TRUE(pump_until([&] { return plat::get_dlg_item_text(dlg, kEdit) == "world!"; }))
                << plat::get_dlg_item_text(dlg, kEdit);
            // Undo must take back the paste alone: "world!" becomes "world", not the text from
            // before the cut.
            plat::send_message(edit, plat::WM_UNDO, 0, 0);
            EXPECT_EQ(plat::get_dlg_item_text(dlg, kEdit), "world");

            plat::list_add(dlg, kList, "bob");
            plat::list_add(dlg, kList, "alice");
            plat::list_set_selection(dlg, kList, 1);
            auto* list =
                dynamic_cast<Fl_Browser*>(plat::gui::widget_of(plat::get_dlg_item(dlg, kList)));
            EXPECT_NE(list, nullptr);
            if (list) {
                EXPECT_EQ(list->size(), 2);
                EXPECT_STREQ(list->text(1), "alice");
                EXPECT_EQ(list->value(), 2);
            }

            plat::gui::click_control(dlg, kCheck);  // as a click on the widget
            // The state is read from the model here and from the widget below; a click has to
            // change both.
            checked = plat::is_dlg_button_checked(dlg, kCheck);
            auto* box =
                dynamic_cast<Fl_Button*>(plat::gui::widget_of(plat::get_dlg_item(dlg, kCheck)));
            EXPECT_TRUE(box && box->value() == 1);
            // 7 is not the id of a button in the template, so getting it back shows that the
            // dialog ended here and not through OK.
            plat::end_dialog(dlg, 7);
            return plat::LRESULT{1};
        });
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(checked);
}

TEST_F(GuiLive, MessageBoxRunsTimersWhileOpenAndReturnsTheButton) {
    // An ASSERT, because this timer is the only thing that answers the box: without it message_box
    // would wait for a user. Each tick goes to the fixture's window procedure, which replies IDNO
    // as soon as it finds a box open.
    ASSERT_TRUE(plat::set_timer(main_, 7, 30));
    int answer = plat::message_box(main_, "Delete the entry?", "Queues",
                                   plat::MB_YESNO | plat::MB_ICONQUESTION);
    plat::kill_timer(main_, 7);
    // No is not the default button of a Yes/No box, so this result comes from the timer's answer
    // and not from a default.
    EXPECT_EQ(answer, plat::IDNO);
    EXPECT_EQ(boxed_text_, "Delete the entry?");
}

// An arrow key as the user presses it on the focused control of the open dialog.
void press_key(int key) {
    Fl_Widget* focus = Fl::focus();
    // A failure here leaves press_key only; the calling test goes on, and its own checks report
    // the focus.
    ASSERT_NE(focus, nullptr);
    // FLTK keeps the current event in global variables. They are saved and put back because this
    // runs inside a handler, where the loop may still be using the event that led to it.
    int saved_key = Fl::e_keysym, saved_state = Fl::e_state, saved_length = Fl::e_length;
    char* saved_text = Fl::e_text;
    static char none[1] = {0};
    Fl::e_keysym = key;
    Fl::e_state = 0;
    Fl::e_text = none;
    Fl::e_length = 0;
    Fl::handle(FL_KEYBOARD, focus->window());
    Fl::e_keysym = saved_key;
    Fl::e_state = saved_state;
    Fl::e_text = saved_text;
    Fl::e_length = saved_length;
}

// Returns 0, which is no control's id in the template, when the focus is on something else, such
// as the OK button.
int focused_id(plat::HWND dlg) {
    for (int id : {kRadioA, kRadioB, kRadioC, kBody, kPicks})
        if (plat::gui::widget_of(plat::get_dlg_item(dlg, id)) == Fl::focus()) return id;
    return 0;
}

TEST_F(GuiLive, ADialogMovedByItsProcedureOpensThereInPixels) {
    plat::Rect model{};
    // These stay at -1 if the later step never runs or finds no window, and the expectations then
    // fail.
    int shown_x = -1, shown_y = -1, shown_w = -1;
    plat::dialog_box(main_, "DLG_GROUP",
                     [&](plat::HWND dlg, plat::UINT msg, plat::WPARAM, plat::LPARAM) {
                         if (msg == plat::WM_INITDIALOG) {
                             // The size is read before the move and passed back unchanged, so only
                             // the position differs, and the same rectangle can be compared with
                             // the shown width at the end.
                             model = plat::get_window_rect(dlg);
                             plat::move_window(dlg, 123, 77, model.right - model.left,
                                               model.bottom - model.top, true);
                             // The widget's position is read in a later step, since what counts is
                             // where the dialog stands once it is open, not what the model was
                             // told.
                             plat::post_message(dlg, kStep, 0, 0);
                             return plat::LRESULT{1};
                         }
                         if (msg == kStep) {
                             plat::gui::DialogWindow* d = plat::gui::dialog_window(dlg);
                             if (d) {
                                 shown_x = d->x();
                                 shown_y = d->y();
                                 shown_w = d->w();
                             }
                             plat::end_dialog(dlg, 1);
                         }
                         return plat::LRESULT{0};
                     });
    EXPECT_EQ(shown_x, 123);
    EXPECT_EQ(shown_y, 77);
    // The model holds the dialog's size in pixels, so centring it on a window is right.
    EXPECT_EQ(model.right - model.left, shown_w);
}

TEST_F(GuiLive, ArrowKeysMoveAndCheckWithinARadioGroup) {
    std::vector<int> clicked;
    plat::dialog_box(main_, "DLG_GROUP",
                     [&](plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM) {
                         if (msg == plat::WM_INITDIALOG) {
                             // Checking A from code must not count as a click: the expected list
                             // at the end starts with B.
                             plat::check_dlg_button(dlg, kRadioA, true);
                             plat::enable_dlg_item(dlg, kRadioC, false);
                             plat::post_message(dlg, kStep, 0, 0);
                             return plat::LRESULT{1};
                         }
                         if (msg == plat::WM_COMMAND && plat::loword(wp) >= kRadioA &&
                             plat::loword(wp) <= kRadioC)
                             clicked.push_back(plat::loword(wp));
                         if (msg != kStep) return plat::LRESULT{0};
                         // press_key sends to the widget with the focus, so the group needs it
                         // before the first key.
                         plat::gui::widget_of(plat::get_dlg_item(dlg, kRadioA))->take_focus();
                         struct Case {
                             int key;
                             int focused;  // and checked
                         } cases[] = {
                             {FL_Down, kRadioB},
                             {FL_Right, kRadioA},  // round the end, past the disabled C
                             {FL_Up, kRadioB},     // round the start, past C again
                             {FL_Left, kRadioA},
                         };
                         // The cases are one walk, each starting where the last one ended: A, down
                         // to B, right past C to A, up past C to B, left to A. Changing the order
                         // changes the expected values.
                         for (const Case& c : cases) {
                             press_key(c.key);
                             EXPECT_EQ(focused_id(dlg), c.focused) << c.key;
                             for (int id : {kRadioA, kRadioB, kRadioC})
                                 EXPECT_EQ(plat::is_dlg_button_checked(dlg, id), id == c.focused)
                                     << c.key << " " << id;
                         }
                         // Outside a radio group the arrows stay with the control (here: the
                         // caret).
                         plat::gui::widget_of(plat::get_dlg_item(dlg, kBody))->take_focus();
                         press_key(FL_Down);
                         EXPECT_EQ(focused_id(dlg), kBody);
                         EXPECT_TRUE(plat::is_dlg_button_checked(dlg, kRadioA));
                         plat::end_dialog(dlg, 1);
                         return plat::LRESULT{1};
                     });
    // One WM_COMMAND for each of the four keys, in order. A key reported twice, a click from
    // moving the focus, or one caused by the arrow pressed in the edit would make the list longer.
    EXPECT_EQ(clicked, (std::vector<int>{kRadioB, kRadioA, kRadioB, kRadioA}));
}

TEST_F(GuiLive, AMultiLineEditBreaksItsLinesAtTheWrapWidth) {
    plat::dialog_box(main_, "DLG_GROUP",
                     [&](plat::HWND dlg, plat::UINT msg, plat::WPARAM, plat::LPARAM) {
                         if (msg == plat::WM_INITDIALOG) plat::post_message(dlg, kStep, 0, 0);
                         if (msg != kStep) return plat::LRESULT{msg == plat::WM_INITDIALOG};
                         plat::HWND body = plat::get_dlg_item(dlg, kBody);
                         std::string text;
                         // 40 times five characters gives 200 with no line end among them, so each
                         // break found below comes from wrapping.
                         for (int i = 0; i < 40; ++i)
                             text += "word ";
                         plat::set_dlg_item_text(dlg, kBody, text);
                         auto* input = dynamic_cast<Fl_Input_*>(plat::gui::widget_of(body));
                         EXPECT_NE(input, nullptr);
                         // The dialog has to be ended on this path too, or dialog_box would never
                         // return.
                         if (!input) {
                             plat::end_dialog(dlg, 1);
                             return plat::LRESULT{1};
                         }
                         // The end of the first shown line at the edit's own width, kept as the
                         // measure for the narrow line and for the return to normal.
                         int own = plat::gui::shown_line_end(body, 0);
                         plat::edit_set_wrap_width(body, 80);
                         int narrow = plat::gui::shown_line_end(body, 0);
                         EXPECT_GT(narrow, 0);
                         EXPECT_LT(narrow, own);
                         // fl_width measures in the current FLTK font, so the edit's font is set
                         // first. One blank's width is allowed over the 80 pixels, for the blank
                         // at which the line breaks.
                         fl_font(input->textfont(), input->textsize());
                         EXPECT_LE(fl_width(text.c_str(), narrow), 80.0 + fl_width(' '));
                         EXPECT_EQ(input->w() > 80, true);  // the edit keeps its own width
                         // A width of 0 lifts the limit, and the first line must end where it did
                         // at the start.
                         plat::edit_set_wrap_width(body, 0);
                         EXPECT_EQ(plat::gui::shown_line_end(body, 0), own);
                         plat::end_dialog(dlg, 1);
                         return plat::LRESULT{1};
                     });
}

TEST_F(GuiLive, AClickedItemOfAMultipleSelectionListBecomesItsFocusItem) {
    // -2 is no item's index, so a value left untouched shows up as such.
    int caret = -2, after_delete = -2;
    std::vector<int> picked;
    plat::dialog_box(
        main_, "DLG_GROUP", [&](plat::HWND dlg, plat::UINT msg, plat::WPARAM, plat::LPARAM) {
            if (msg == plat::WM_INITDIALOG) plat::post_message(dlg, kStep, 0, 0);
            if (msg != kStep) return plat::LRESULT{msg == plat::WM_INITDIALOG};
            for (const char* item : {"a", "b", "c", "d"})
                plat::list_add(dlg, kPicks, item);
            auto* list =
                dynamic_cast<Fl_Browser*>(plat::gui::widget_of(plat::get_dlg_item(dlg, kPicks)));
            EXPECT_NE(list, nullptr);
            if (list) {
                list->select(1, 1);  // "a", then Ctrl+click on "c"
                list->select(3, 1);
                // select() changes the browser's lines without running its callback, so the
                // callback is called by hand, as a real click would do; through it the model
                // learns of the change.
                list->do_callback();
                caret = plat::list_caret(dlg, kPicks);
                picked = plat::list_selections(dlg, kPicks);
                // Removing "a" moves "c" from index 2 to 1, and the focus item must follow the
                // item, not keep the old number. The selections are read before this, while they
                // are still 0 and 2.
                plat::list_delete(dlg, kPicks, 0);
                after_delete = plat::list_caret(dlg, kPicks);
            }
            plat::end_dialog(dlg, 1);
            return plat::LRESULT{1};
        });
    EXPECT_EQ(caret, 2);
    EXPECT_EQ(picked, (std::vector<int>{0, 2}));
    EXPECT_EQ(after_delete, 1);
}

TEST_F(GuiLive, MenusShowTheKeyNamedAfterTheTab) {
    plat::WindowSpec desc;
    desc.class_name = "KORVOLIVEMENU";
    desc.title = "menu";
    desc.width = 300;
    desc.height = 200;
    // The menu is found by its name in the resources that SetUp installed. The fixture's main
    // window names no menu, so this test makes a window of its own.
    desc.menu = "WS_LIVE";
    desc.proc = plat::def_window_proc;
    plat::HWND hwnd = plat::create_window(desc);
    ASSERT_NE(hwnd, 0u);
    plat::gui::TopWindow* top = plat::gui::top_window(hwnd);
    ASSERT_NE(top, nullptr);
    Fl_Menu_Bar* bar = nullptr;
    // The menu bar is looked for by type among the window's children, so the test does not depend
    // on its place there.
    for (int i = 0; i < top->children() && !bar; ++i)
        bar = dynamic_cast<Fl_Menu_Bar*>(top->child(i));
    ASSERT_NE(bar, nullptr);
    struct Case {
        const char* path;
        int shortcut;
    } cases[] = {
        {"&Edit/&Undo", FL_ALT | FL_BackSpace},
        {"&Edit/Cu&t", FL_CTRL | 'x'},
        {"&Edit/&Delete", FL_Delete},
        {"&Edit/Select &All", FL_SHIFT | (FL_F + 10)},
        {"&Edit/&Plain", 0},
        {"&Edit/&Odd", 0},
    };
    // find_item takes the path without the key name, so a label that still had its tab part would
    // already fail to be found. "Plain" names no key and "Odd" names an unknown one; both must end
    // with shortcut 0.
    for (const Case& c : cases) {
        const Fl_Menu_Item* item = bar->find_item(c.path);
        ASSERT_NE(item, nullptr) << c.path;
        EXPECT_EQ(item->shortcut(), c.shortcut) << c.path;
        EXPECT_EQ(std::string(item->label()).find('\t'), std::string::npos) << c.path;
    }
    plat::destroy_window(hwnd);
}

}  // namespace
