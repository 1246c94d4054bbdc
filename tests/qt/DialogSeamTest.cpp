// The dialog seam answering each kind of dialog without blocking: message boxes, a program's own modal
// windows (through their real buttons and keys), folder and file choosers, and print dialogs.
#include "qt/uDialogSeam.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velmar::qt;

namespace {

// Every test runs with the seam enabled, and teardown requires each queued answer to have been
// taken. An answer that fits no button still counts as taken, so a leftover answer fails the test
// that queued it.
class DialogSeamTest : public ::testing::Test {
protected:
    void SetUp() override { TDialogSeam::Enable(); }
    void TearDown() override {
        EXPECT_EQ(TDialogSeam::PendingAnswers(), 0);
        TDialogSeam::Disable();
    }
    // Takes the record of shown dialogs and expects exactly one. On an empty record it returns a
    // default TShownDialog, so the caller's field checks fail instead of reading past the end.
    static TShownDialog Only() {
        auto shown = TDialogSeam::TakeShown();
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? TShownDialog{} : shown.front();
    }
};

// A Yes/No question with Yes as the default button. Key_Return therefore answers Yes through the
// default, while Key_Escape and the close box give No.
QMessageBox::StandardButton AskYesNo() {
    return ShowMessageBox(nullptr, QMessageBox::Question, QStringLiteral("Soru"), QStringLiteral("Devam?"),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
}

TEST_F(DialogSeamTest, MessageBoxesAnswerByButtonKeyAndCloseBox) {
    const struct {
        TDialogAnswer Answer;
        QMessageBox::StandardButton Result;
    } cases[] = {
        {TDialogAnswer::Button(QMessageBox::Yes), QMessageBox::Yes},
        {TDialogAnswer::Button(QMessageBox::No), QMessageBox::No},
        {TDialogAnswer::Key(Qt::Key_Return), QMessageBox::Yes}, // the default button
        {TDialogAnswer::Key(Qt::Key_Escape), QMessageBox::No},
        {TDialogAnswer::CloseBox(), QMessageBox::No},
    };
    // Each answer is queued just before the box is shown, so that box takes it. The record must
    // carry the window title, the text, the icon type and both buttons.
    for (const auto& c : cases) {
        TDialogSeam::SetNextAnswer(c.Answer);
        EXPECT_EQ(AskYesNo(), c.Result) << int(c.Answer.Kind());
        const TShownDialog shown = Only();
        EXPECT_TRUE(shown.Answered);
        EXPECT_EQ(shown.Kind, TDialogKind::MessageBox);
        EXPECT_EQ(shown.WindowTitle, QStringLiteral("Soru"));
        EXPECT_EQ(shown.Message, QStringLiteral("Devam?"));
        EXPECT_EQ(shown.Type, QMessageBox::Question);
        EXPECT_EQ(shown.Buttons.size(), 2);
    }
    // Nothing queued, or an answer that does not fit: closed with the close box, marked unanswered.
    for (const auto& answer : {std::optional<TDialogAnswer>(), std::optional(TDialogAnswer::Click("yok"))}) {
        // An empty optional queues nothing, and Click("yok") names no button the box has. Both
        // cases end as No and are recorded unanswered.
        if (answer) TDialogSeam::SetNextAnswer(*answer);
        EXPECT_EQ(AskYesNo(), QMessageBox::No);
        EXPECT_FALSE(Only().Answered);
    }
}

// A program's own modal window: two named buttons, the first the default one; "Sor" opens a message box.
class TOwnDialog : public QDialog {
public:
    // Three buttons in one row. "Tamam" accepts and is the default. "Sor" finishes with 5 or 6
    // from a nested message box. "btnHidden" is hidden, so it is left out of the recorded buttons
    // and cannot be clicked.
    TOwnDialog() {
        setObjectName(QStringLiteral("frmOwn"));
        setWindowTitle(QStringLiteral("Kendi"));
        auto* layout = new QHBoxLayout(this);
        auto* ok = new QPushButton(QStringLiteral("Tamam"));
        ok->setObjectName(QStringLiteral("btnOk"));
        ok->setDefault(true);
        auto* ask = new QPushButton(QStringLiteral("Sor"));
        ask->setObjectName(QStringLiteral("btnAsk"));
        auto* hidden = new QPushButton(QStringLiteral("Gizli"));
        hidden->setObjectName(QStringLiteral("btnHidden"));
        hidden->hide();
        for (QPushButton* b : {ok, ask, hidden})
            layout->addWidget(b);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        // Passing a code other than Accepted or Rejected to done() lets a test see what the nested
        // box got: 5 for Yes, 6 for anything else.
        connect(ask, &QPushButton::clicked, this, [this] { done(AskYesNo() == QMessageBox::Yes ? 5 : 6); });
    }
};

TEST_F(DialogSeamTest, OwnModalWindowsAreAnsweredThroughTheirRealButtonsAndKeys) {
    // ExecModal calls this callback with the dialog, and it fills Title from the object name, so
    // the record shows "frmOwn!".
    const auto describe = [](const QDialog& dialog, TShownDialog& shown) { shown.Title = dialog.objectName() + "!"; };
    const struct {
        TDialogAnswer Answer;
        int Result;
        bool Answered;
    } cases[] = {
        {TDialogAnswer::Click("btnOk"), QDialog::Accepted, true},
        {TDialogAnswer::Key(Qt::Key_Return), QDialog::Accepted, true},
        {TDialogAnswer::Key(Qt::Key_Escape), QDialog::Rejected, true},
        {TDialogAnswer::Accept(), QDialog::Accepted, true},
        {TDialogAnswer::Reject(), QDialog::Rejected, true},
        {TDialogAnswer::Click("btnHidden"), QDialog::Rejected, false}, // not visible: the user could not click it
        {TDialogAnswer::Choose("/tmp"), QDialog::Rejected, false},
        {TDialogAnswer::Key(Qt::Key_A), QDialog::Rejected, true}, // ignored key: closed so no test waits
    };
    // A fresh dialog per case keeps one case's result from carrying into the next.
    for (const auto& c : cases) {
        TOwnDialog dialog;
        TDialogSeam::SetNextAnswer(c.Answer);
        EXPECT_EQ(ExecModal(dialog, describe), c.Result)
            << int(c.Answer.Kind()) << " " << c.Answer.Text().toStdString();
        const TShownDialog shown = Only();
        // Only the hidden-button click and the Choose answer, which a modal window cannot use,
        // stay unanswered. Key_A is still marked answered, although the dialog ends rejected.
        EXPECT_EQ(shown.Answered, c.Answered);
        EXPECT_EQ(shown.Kind, TDialogKind::Modal);
        EXPECT_EQ(shown.ObjectName, QStringLiteral("frmOwn"));
        EXPECT_EQ(shown.WindowTitle, QStringLiteral("Kendi"));
        EXPECT_EQ(shown.Title, QStringLiteral("frmOwn!"));
        // Buttons holds only the visible buttons, in layout order. ButtonLefts must rise, so the
        // row reads left to right as the user sees it.
        EXPECT_EQ(shown.Buttons, (QStringList{QStringLiteral("Tamam"), QStringLiteral("Sor")}));
        ASSERT_EQ(shown.ButtonLefts.size(), 2u);
        EXPECT_LT(shown.ButtonLefts[0], shown.ButtonLefts[1]);
    }
}

// The first answer clicks "Sor", which opens a message box while the modal is still running. That
// box takes the second queued answer, Yes, so the modal ends with 5. The modal is recorded before
// the box it opened.
TEST_F(DialogSeamTest, ADialogOpenedByAnAnswerIsAnsweredNextAndRecordedAfterIt) {
    TOwnDialog dialog;
    TDialogSeam::SetNextAnswer(TDialogAnswer::Click("btnAsk"));
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Yes));
    EXPECT_EQ(ExecModal(dialog), 5);
    const auto shown = TDialogSeam::TakeShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Kind, TDialogKind::Modal);
    EXPECT_TRUE(shown[0].Answered);
    EXPECT_EQ(shown[1].Kind, TDialogKind::MessageBox);
    EXPECT_TRUE(shown[1].Answered);
}

TEST_F(DialogSeamTest, ChoosersReturnTheQueuedPathWithoutShowing) {
    using Chooser = QString (*)(QWidget*, const QString&, const QString&, const QString&);
    // The folder chooser takes no filter, so a captureless lambda drops the fourth argument and
    // still converts to the Chooser pointer.
    const struct {
        TDialogKind Kind;
        Chooser Choose;
    } choosers[] = {
        {TDialogKind::Folder,
         [](QWidget* p, const QString& t, const QString& s, const QString&) { return ChooseFolder(p, t, s); }},
        {TDialogKind::OpenFile, ChooseOpenFile},
        {TDialogKind::SaveFile, ChooseSaveFile},
    };
    for (const auto& c : choosers) {
        TDialogSeam::SetNextAnswer(TDialogAnswer::Choose(QStringLiteral("/srv/yedek")));
        EXPECT_EQ(c.Choose(nullptr, QStringLiteral("Seçin"), QStringLiteral("/srv"), QStringLiteral("*.sql")),
                  QStringLiteral("/srv/yedek"));
        TShownDialog shown = Only();
        EXPECT_EQ(shown.Kind, c.Kind);
        EXPECT_EQ(shown.WindowTitle, QStringLiteral("Seçin"));
        EXPECT_EQ(shown.Start, QStringLiteral("/srv"));
        // The folder case records an empty filter because the filter is never passed to it.
        EXPECT_EQ(shown.Filter, c.Kind == TDialogKind::Folder ? QString() : QStringLiteral("*.sql"));
        EXPECT_TRUE(shown.Answered);

        // Cancelled, and nothing queued: empty.
        TDialogSeam::SetNextAnswer(TDialogAnswer::CloseBox());
        // A queued CloseBox cancels and counts as answered. The next call has nothing queued; it
        // also returns empty but is recorded unanswered.
        EXPECT_TRUE(c.Choose(nullptr, QStringLiteral("Seçin"), QStringLiteral("/srv"), QString()).isEmpty());
        EXPECT_TRUE(Only().Answered);
        EXPECT_TRUE(c.Choose(nullptr, QStringLiteral("Seçin"), QStringLiteral("/srv"), QString()).isEmpty());
        EXPECT_FALSE(Only().Answered);
    }
}

TEST_F(DialogSeamTest, PrintDialogsPrintOnlyWhenAccepted) {
    QPrinter printer;
    QPrintDialog dialog(&printer);
    dialog.setWindowTitle(QStringLiteral("Yazdır"));
    // CloseBox is an answer but not an acceptance, so it is recorded as answered yet prints
    // nothing. Only the empty optional leaves Answered false.
    const std::pair<std::optional<TDialogAnswer>, bool> cases[] = {
        {TDialogAnswer::Accept(), true},
        {TDialogAnswer::Reject(), false},
        {TDialogAnswer::CloseBox(), false},
        {std::nullopt, false},
    };
    for (const auto& [answer, prints] : cases) {
        if (answer) TDialogSeam::SetNextAnswer(*answer);
        EXPECT_EQ(ExecPrintDialog(dialog), prints);
        const TShownDialog shown = Only();
        EXPECT_EQ(shown.Kind, TDialogKind::Print);
        EXPECT_EQ(shown.WindowTitle, QStringLiteral("Yazdır"));
        EXPECT_EQ(shown.Answered, answer.has_value());
    }
    // The same dialog ran four times and is never left showing.
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
