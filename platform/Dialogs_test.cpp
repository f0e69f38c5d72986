/*
 * Checks the answers, records and handler of the message boxes, and how the screen reports cursor
 * changes. The message box tests share process-wide state, so their fixture empties the records
 * before a test and removes the handler after it. The handlers are lambdas that note the request
 * in locals of the test and answer by a fixed rule, so both directions of the exchange can be
 * compared.
 */
#include "platform/Dialogs.h"

#include <gtest/gtest.h>

#include "platform/Forms.h"

namespace kw {
namespace {

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { ClearMessageBoxRecords(); }
    // The handlers refer to locals of a test body, so none may stay installed for a later test.
    void TearDown() override { SetMessageBoxHandler(nullptr); }
};

TEST_F(DialogTest, WithoutAHostTheDefaultButtonAnswersAndEveryBoxIsRecorded) {
    struct TCase {
        uint32_t Flags;
        int32_t Answer;
    } cases[] = {
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_RETRYCANCEL | MB_DEFBUTTON3, IDRETRY},  // no third button: the first
        {0xF, IDOK},                                // unknown button set
    };
    for (const TCase& c : cases) EXPECT_EQ(MessageBox(0, "text", "caption", c.Flags), c.Answer) << c.Flags;
    const auto records = MessageBoxRecords();
    ASSERT_EQ(records.size(), std::size(cases));
    EXPECT_EQ(records[1].Request.Text, "text");
    EXPECT_EQ(records[1].Request.Caption, "caption");
    EXPECT_EQ(records[1].Request.Flags, uint32_t(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(records[2].Answer, IDNO);
}

TEST_F(DialogTest, TheHostAnswersAndAnAnswerThatIsNoButtonOfTheBoxFallsBackToTheDefault) {
    std::string seen;
    SetMessageBoxHandler([&](const TMessageBoxRequest& r) {
        seen = r.Caption + ": " + r.Text;
        return r.Text == "odd" ? IDRETRY : IDNO;
    });
    EXPECT_EQ(MessageBox(0, "Replace?", "Pictures", MB_YESNO), IDNO);
    EXPECT_EQ(seen, "Pictures: Replace?");
    // IDRETRY is no button of the OK/Cancel set, so the answer becomes its second button,
    // IDCANCEL, and the record holds that replaced answer.
    EXPECT_EQ(MessageBox(0, "odd", "", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    EXPECT_EQ(MessageBoxRecords().back().Answer, IDCANCEL);
}

TEST_F(DialogTest, MessageDlgPicksTheCaptionIconAndButtonSet) {
    std::vector<TMessageBoxRequest> seen;
    SetMessageBoxHandler([&](const TMessageBoxRequest& r) {
        seen.push_back(r);
        // Answering with the last button shows which set was chosen: IDNO for yes/no, IDOK for a
        // lone OK, IDCANCEL for OK/Cancel.
        return MessageBoxButtons(r.Flags).back();
    });
    EXPECT_EQ(MessageDlg("Delete?", mtConfirmation, mbYes | mbNo), mrNo);
    EXPECT_EQ(MessageDlg("Failed", mtError, mbOK), mrOk);
    EXPECT_EQ(MessageDlg("Again?", mtWarning, mbOK | mbCancel), mrCancel);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Caption, "Confirm");
    EXPECT_EQ(seen[0].Flags, uint32_t(MB_ICONQUESTION | MB_YESNO));
    EXPECT_EQ(seen[1].Flags, uint32_t(MB_ICONERROR | MB_OK));
    EXPECT_EQ(seen[2].Caption, "Warning");
}

TEST(Screen, TheHostHearsEachCursorChangeOnce) {
    std::vector<TCursor> heard;
    // Set before the callback is installed, so the starting cursor is known and is not among those
    // heard.
    Screen().SetCursor(crDefault);
    auto previous = Screen().SetOnCursorChange([&](TCursor c) { heard.push_back(c); });
    Screen().SetCursor(crCross);
    Screen().SetCursor(crCross);
    Screen().SetCursor(crHandPoint);
    EXPECT_EQ(Screen().Cursor(), crHandPoint);
    Screen().SetCursor(crDefault);
    Screen().SetOnCursorChange(previous);
    EXPECT_EQ(heard, (std::vector<TCursor>{crCross, crHandPoint, crDefault}));
}

}  // namespace
}  // namespace kw
