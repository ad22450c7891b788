// The About box: the six filled controls (socket library, name and address asked afresh,
// version, the two memory lines) and the close box ending it like Cancel.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/frame.h"
#include "common/net.h"
#include "platform/event.h"
#include "platform/resources.h"
#include "platform/ui.h"
#include "platform/winsock.h"
#include "resources/resources.h"
#include "tests/support/support.h"

namespace {

// Opens the About box headless and reads its controls from a dialog script while the box is up.
// SetUp gives the machine a name in the HOSTS file and starts the network layer, whose library
// description the box displays. Each test then chooses whether the host name lookup succeeds.
// TearDown removes the host name override and stops the network layer, since both outlive a single
// test.
class AboutBoxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::reset_event_layer();
        plat::headless::clear_scripts();
        plat::set_resources(&korvo::agent_resources());
        tree.hosts({"127.0.0.9 about.test"});
        ASSERT_EQ(korvo::net_startup(), 0);
    }
    void TearDown() override {
        ws::set_host_name_override(std::nullopt);
        korvo::net_cleanup();
        plat::headless::clear_scripts();
        plat::reset_event_layer();
    }
    korvo_test::MailTree tree;
};

TEST_F(AboutBoxTest, FillsItsControlsAndOkEndsWithOne) {
    ws::set_host_name_override("about.test");
    // Seven slots let index i stand for control 5600 + i; slot 0 stays unused.
    std::string texts[7];
    // The controls exist only while the dialog runs, so the script copies their texts before it
    // presses OK.
    plat::headless::push_dialog_script("DLG_ABOUT", [&](plat::HWND dlg) {
        for (int i = 1; i <= 6; ++i)
            texts[i] = plat::get_dlg_item_text(dlg, 5600 + i);
        plat::headless::press_button(dlg, plat::IDOK);
    });
    EXPECT_EQ(korvo::show_about_box(0), 1);
    EXPECT_EQ(texts[1], korvo::wsa_data.description);
    EXPECT_EQ(texts[2], "about.test");
    // The address comes from looking up the overridden name in the HOSTS entry written by SetUp.
    EXPECT_EQ(texts[3], "127.0.0.9");
    EXPECT_EQ(texts[4], "1.07.24");
    // The memory figures differ between machines and runs, so only the wording and the presence of
    // a number are checked.
    EXPECT_TRUE(std::regex_match(texts[5], std::regex("Global mem avail: [0-9]+ bytes")))
        << texts[5];
    EXPECT_TRUE(std::regex_match(texts[6], std::regex("Largest local block: [0-9]+ bytes")))
        << texts[6];
}

TEST_F(AboutBoxTest, FailedNameLookupLeavesTheTemplateTextAndCloseBoxCancels) {
    // The second argument makes the host name call itself fail, unlike a plain nullopt, which
    // removes the override.
    ws::set_host_name_override(std::nullopt, true);
    std::string before, after;
    plat::headless::push_dialog_script("DLG_ABOUT", [&](plat::HWND dlg) {
        after = plat::get_dlg_item_text(dlg, 5602);
        plat::send_message(dlg, plat::WM_CLOSE, 0, 0);
    });
    // The expected text is taken from the dialog template, so the test holds when the resource
    // wording changes.
    const plat::DialogTemplate* t = plat::find_dialog_template("DLG_ABOUT");
    ASSERT_NE(t, nullptr);
    for (const auto& c : t->controls)
        if (c.id == 5602) before = c.text;
    // The close box gives 0, as opposed to the 1 returned for OK.
    EXPECT_EQ(korvo::show_about_box(0), 0);
    EXPECT_EQ(after, before);
}

}  // namespace
