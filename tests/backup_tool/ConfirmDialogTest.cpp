// The confirmation dialogs: answers by button, key and close box, button placement, colours and icons.
#include "backup_tool/uConfirm.h"
#include "tests/backup_tool/ConfirmAnswers.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

using namespace velmar::backuptool;
using namespace velmar::test::confirm;
using velmar::qt::TDialogSeam;
using velmar::qt::TShownDialog;

namespace {

class ConfirmDialogTest : public ::testing::Test {
protected:
    void SetUp() override { TDialogSeam::Enable(); }
    void TearDown() override { TDialogSeam::Disable(); }

    static TShownDialog Only() {
        auto shown = TDialogSeam::TakeShown();
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? TShownDialog{} : shown.front();
    }
};

const QStringList kMethods = {QStringLiteral("Sil/Oluştur"), QStringLiteral("Temizle"), QStringLiteral("Ekle")};

TEST_F(ConfirmDialogTest, ThreeOptionsAnswerByButtonKeyAndCloseBox) {
    const std::pair<TDialogAnswer, int> cases[] = {
        {kYes, 0}, {kNo, 1}, {kCancel, 2}, {kEnter, 0}, {kEscape, 1}, {kCloseBox, 2},
    };
    for (const auto& [answer, expected] : cases) {
        TDialogSeam::SetNextAnswer(answer);
        EXPECT_EQ(TurkceSecim(QStringLiteral("Seçim"), QStringLiteral("Hangisi?"), kMethods), expected);
        const TShownDialog shown = Only();
        EXPECT_TRUE(shown.Answered);
        EXPECT_EQ(shown.Buttons, kMethods);
        EXPECT_EQ(shown.ButtonLefts, (std::vector<int>{50, 220, 390}));
        EXPECT_EQ(shown.Type, ctQuestion);
    }
}

TEST_F(ConfirmDialogTest, OptionCountsSetTheButtons) {
    TDialogSeam::SetNextAnswer(kNo);
    EXPECT_EQ(TurkceSecim(QStringLiteral("S"), QStringLiteral("M"), kMethods + QStringList{QStringLiteral("Fazla")}),
              1);
    EXPECT_EQ(Only().Buttons, kMethods);

    TDialogSeam::SetNextAnswer(kCloseBox);
    EXPECT_EQ(TurkceSecim(QStringLiteral("S"), QStringLiteral("M"), {QStringLiteral("Bir"), QStringLiteral("İki")}), 2);
    TShownDialog shown = Only();
    EXPECT_EQ(shown.Buttons, (QStringList{QStringLiteral("Bir"), QStringLiteral("İki")}));
    EXPECT_EQ(shown.ButtonLefts, (std::vector<int>{125, 315}));

    TDialogSeam::SetNextAnswer(kYes);
    EXPECT_EQ(TurkceSecim(QStringLiteral("S"), QStringLiteral("M"), {QStringLiteral("Tek")}), 0);
    shown = Only();
    EXPECT_EQ(shown.Buttons, (QStringList{QStringLiteral("Evet"), QStringLiteral("Hayır")}));
    EXPECT_EQ(shown.ButtonLefts, (std::vector<int>{60, 220}));
}

TEST_F(ConfirmDialogTest, YesNoDialogsAreTrueOnlyForYes) {
    const std::pair<TDialogAnswer, bool> cases[] = {
        {kYes, true}, {kEnter, true}, {kNo, false}, {kEscape, false}, {kCloseBox, false},
    };
    for (const auto& [answer, expected] : cases) {
        TDialogSeam::SetNextAnswer(answer);
        EXPECT_EQ(TurkceOnay(QStringLiteral("Başlık"), QStringLiteral("Mesaj"), ctWarning), expected);
        const TShownDialog shown = Only();
        EXPECT_EQ(shown.Buttons, (QStringList{QStringLiteral("Evet"), QStringLiteral("Hayır")}));
        EXPECT_EQ(shown.ButtonLefts, (std::vector<int>{125, 315}));
        EXPECT_EQ(shown.Type, ctWarning);
        EXPECT_TRUE(shown.Detail.isEmpty());

        TDialogSeam::SetNextAnswer(answer);
        EXPECT_EQ(TurkceOnayDetay(QStringLiteral("B"), QStringLiteral("M"), QStringLiteral("Ayrıntı"), ctDanger),
                  expected);
        EXPECT_EQ(Only().Detail, QStringLiteral("Ayrıntı"));
    }
}

TEST_F(ConfirmDialogTest, EnterAnswersWithTheFirstButtonWhereverTheFocusIs) {
    TfrmConfirm dialog;
    dialog.ArrangePair();
    dialog.show();
    auto* no = dialog.findChild<QPushButton*>(QStringLiteral("btnNo"));
    no->setFocus();
    int result = -1;
    QObject::connect(&dialog, &QDialog::finished, [&](int r) { result = r; });
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(no, &press);
    EXPECT_EQ(result, TfrmConfirm::mrYes);
}

TEST_F(ConfirmDialogTest, DialogWithoutQueuedAnswerIsClosedAndMarked) {
    EXPECT_FALSE(TurkceOnay(QStringLiteral("B"), QStringLiteral("M"), ctInfo));
    EXPECT_FALSE(Only().Answered);
}

TEST(ConfirmDialogLook, HeaderColourAndDrawnIconFollowTheType) {
    const struct {
        TConfirmType Type;
        QRgb Header;
    } cases[] = {{ctInfo, 0x1ABC9C}, {ctWarning, 0x139DC1}, {ctDanger, 0x3C4CE7}, {ctQuestion, 0x3498DB}};
    for (const auto& c : cases) {
        TfrmConfirm dialog;
        dialog.SetConfirmType(c.Type);
        const QColor header = dialog.findChild<QWidget*>(QStringLiteral("pnlTop"))->palette().color(QPalette::Window);
        EXPECT_EQ(header.rgb() & 0xFFFFFF, c.Header) << int(c.Type);
        const QImage icon = dialog.findChild<QLabel*>(QStringLiteral("imgIcon"))->pixmap().toImage();
        ASSERT_EQ(icon.size(), QSize(50, 50));
        EXPECT_EQ(icon.pixel(0, 0) & 0xFFFFFF, c.Header);
        int white = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x)
                white += (icon.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
        EXPECT_GT(white, 20) << "the type's character is drawn in white";
    }
    TfrmConfirm dialog;
    EXPECT_EQ(dialog.ConfirmType(), ctQuestion);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Onay"));
    EXPECT_EQ(dialog.size(), QSize(580, 300));
}

} // namespace
