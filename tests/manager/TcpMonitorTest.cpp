// The TCP monitor against a small HTTP responder: every answer of "/status" and "/clients" that must
// change the window, leave it as it is or show an error, as one table; broadcast failures; the caption.
#include "tests/manager/ManagerTestSupport.h"

#include "manager/uTcpMonitor.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

using namespace velmar;
using namespace velmar::test;
using namespace velmar::test::manager;
using velmar::manager::TfrmTcpMonitor;

namespace {

// Members are destroyed in reverse order, so the monitor goes before the responder it talks to.
class TcpMonitorTest : public ManagerFixture {
protected:
    THttpFixture Http;
    std::unique_ptr<TfrmTcpMonitor> Monitor;

    // The second number is the hub port, which goes into the monitor's caption; HTTP requests use
    // the responder's port.
    void OpenMonitor() {
        Monitor = std::make_unique<TfrmTcpMonitor>();
        Monitor->SetServerInfo("127.0.0.1", Http.Port(), 3002);
    }
    QString Label(const char* name) { return Monitor->findChild<QLabel*>(name)->text(); }
    QTableWidget* Grid() { return Monitor->findChild<QTableWidget*>("GridClients"); }
    // Missing items read as empty text, so a row never filled compares equal to a row of seven
    // blanks.
    QStringList Row(int row) {
        QStringList cells;
        for (int c = 0; c < 7; ++c)
            cells << (Grid()->item(row, c) ? Grid()->item(row, c)->text() : QString());
        return cells;
    }
    // Both requests are started, then the event loop is spun until neither is pending; the
    // responder lives on this thread and answers only inside that loop.
    void Refresh() {
        Monitor->RefreshServerStatus();
        Monitor->RefreshClients();
        QTRY_VERIFY_WITH_TIMEOUT(!Monitor->IsRequesting(), 5000);
    }
};

// The second client's lastPing is null and must show as "-".
const QByteArray kTwoClients =
    R"({"success":true,"clients":[{"id":"c1","ip":"10.0.0.2","deviceName":"Kasa 1","clientType":"mobile",)"
    R"("platform":"android","connectedAt":"2025-03-01 09:00:00","lastPing":"2025-03-01 09:05:00"},)"
    R"({"id":"c2","ip":"10.0.0.3","deviceName":"Kasa 2","clientType":"pc","platform":"windows",)"
    R"("connectedAt":"2025-03-01 09:01:00","lastPing":null}]})";

} // namespace

TEST_F(TcpMonitorTest, StatusAndClientAnswersAsOneTable) {
    OpenMonitor();
    EXPECT_EQ(Label("LabelStatus"), "TCP Server: KAPALI");
    EXPECT_EQ(Label("LabelClientCount"), "Bagli Client: 0");
    EXPECT_EQ(Grid()->columnCount(), 7);
    // Before any answer the grid holds one empty row.
    EXPECT_EQ(Grid()->rowCount(), 1);
    const int widths[] = {100, 100, 120, 80, 80, 130, 130};
    const QStringList headers{"Client ID", "IP", "Cihaz Adi", "Tip", "Platform", "Baglanti", "Son Ping"};
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(Grid()->columnWidth(c), widths[c]);
        EXPECT_EQ(Grid()->horizontalHeaderItem(c)->text(), headers[c]);
    }
    EXPECT_EQ(Grid()->verticalHeader()->defaultSectionSize(), 22);
    EXPECT_EQ(Grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(Grid()->selectionBehavior(), QAbstractItemView::SelectRows);

    // Each case starts from a known window: hub running, two clients.
    const QString kUnchanged = QStringLiteral("(unchanged)");
    struct TCase {
        const char* Name;
        QByteArray StatusLine, StatusBody;
        QString Status; // the status label afterwards
        QByteArray ClientsLine, ClientsBody;
        QString Count;                 // the count label afterwards
        std::vector<QStringList> Rows; // the grid afterwards (empty: unchanged)
    };
    const QStringList empty(7, QString());
    const TCase cases[] = {
        {"stopped, no clients",
         "200 OK",
         R"({"tcpsocket":{"running":false}})",
         "TCP Server: KAPALI",
         "200 OK",
         R"({"clients":[]})",
         "Bagli Client: 0",
         {empty}},
        {"running null and missing member",
         "200 OK",
         R"({"tcpsocket":{"running":null}})",
         "TCP Server: KAPALI",
         "200 OK",
         R"({"clients":[{"id":"c9","ip":"1.2.3.4","clientType":"web","platform":"web"}]})",
         "Bagli Client: 1",
         {{"c9", "1.2.3.4", "-", "web", "web", "-", "-"}}},
        {"running missing, numbers and booleans as text",
         "200 OK",
         R"({"tcpsocket":{}})",
         "TCP Server: KAPALI",
         "200 OK",
         R"({"clients":[{"id":42,"ip":true,"deviceName":1.5,"clientType":false}]})",
         "Bagli Client: 1",
         {{"42", "true", "1.5", "false", "-", "-", "-"}}},
        {"status other than 200",
         "500 Internal Server Error",
         R"({"tcpsocket":{"running":false}})",
         kUnchanged,
         "404 Not Found",
         R"({"clients":[]})",
         kUnchanged,
         {}},
        {"not JSON", "200 OK", "tcpsocket", kUnchanged, "200 OK", "{clients", kUnchanged, {}},
        {"JSON but no object",
         "200 OK",
         "[1]",
         "Baglanti Hatasi",
         "200 OK",
         "\"x\"",
         "Hata: yanit bir JSON nesnesi degil",
         {}},
        {"member missing",
         "200 OK",
         R"({"http":{}})",
         kUnchanged,
         "200 OK",
         R"({"success":true})",
         "Bagli Client: 0",
         {}},
        {"member of the wrong kind",
         "200 OK",
         R"({"tcpsocket":5})",
         "Baglanti Hatasi",
         "200 OK",
         R"({"clients":{"id":"c1"}})",
         "Bagli Client: 0",
         {}},
        {"running not a boolean",
         "200 OK",
         R"({"tcpsocket":{"running":"yes"}})",
         "Baglanti Hatasi",
         "200 OK",
         R"({"clients":[{"id":"a"},7,{"id":"c"}]})",
         "Hata: client 1 bir JSON nesnesi degil",
         {{"a", "-", "-", "-", "-", "-", "-"}, empty, empty}},
        {"a member that is no text",
         "200 OK",
         R"({"tcpsocket":{"running":true}})",
         "TCP Server: AKTIF",
         "200 OK",
         R"({"clients":[{"id":"a"},{"id":"b","ip":{"v":4}}]})",
         "Hata: 'ip' metin olarak okunamadi",
         {{"a", "-", "-", "-", "-", "-", "-"}, empty}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case first restores a running hub with two clients; the ASSERTs stop the test if
        // that baseline is not reached.
        Http.Answer("/status", "200 OK", R"({"success":true,"tcpsocket":{"running":true,"port":3002}})");
        Http.Answer("/clients", "200 OK", kTwoClients);
        Refresh();
        ASSERT_EQ(Label("LabelStatus"), "TCP Server: AKTIF");
        ASSERT_EQ(Label("LabelClientCount"), "Bagli Client: 2");
        ASSERT_EQ(Row(1), (QStringList{"c2", "10.0.0.3", "Kasa 2", "pc", "windows", "2025-03-01 09:01:00", "-"}));

        Http.Answer("/status", c.StatusLine, c.StatusBody);
        Http.Answer("/clients", c.ClientsLine, c.ClientsBody);
        Refresh();
        EXPECT_EQ(Label("LabelStatus"), c.Status == kUnchanged ? QString("TCP Server: AKTIF") : c.Status);
        EXPECT_EQ(Label("LabelClientCount"), c.Count == kUnchanged ? QString("Bagli Client: 2") : c.Count);
        const QColor circle = Monitor->findChild<QWidget*>("ShapeStatus")->property("color").value<QColor>();
        // The circle is green only when the label says the hub is running, and red otherwise.
        EXPECT_EQ(circle, Label("LabelStatus") == "TCP Server: AKTIF" ? QColor(0x00, 0xFF, 0x00) : QColor(0xFF, 0, 0));
        // An empty Rows list means the grid keeps the baseline's two rows.
        if (c.Rows.empty()) {
            EXPECT_EQ(Grid()->rowCount(), 2);
            EXPECT_EQ(Row(0)[2], "Kasa 1");
        } else {
            ASSERT_EQ(Grid()->rowCount(), int(c.Rows.size()));
            for (int r = 0; r < int(c.Rows.size()); ++r)
                EXPECT_EQ(Row(r), c.Rows[std::size_t(r)]) << r;
        }
    }

    // Nobody listens: both say so, every time.
    Monitor->SetServerInfo("127.0.0.1", FreeManagerPort(), 3002);
    Refresh();
    EXPECT_EQ(Label("LabelStatus"), "Baglanti Hatasi");
    EXPECT_TRUE(Label("LabelClientCount").startsWith("Hata: ")) << Label("LabelClientCount").toStdString();
    // "Hata: " is six characters, so a longer label carries some reason.
    EXPECT_GT(Label("LabelClientCount").size(), 6);
}

TEST_F(TcpMonitorTest, BroadcastBodyAndOutcomes) {
    OpenMonitor();
    auto* edit = Monitor->findChild<QLineEdit*>("EditBroadcastMsg");
    auto* button = Monitor->findChild<QPushButton*>("BtnBroadcast");
    auto log = [&] { return MemoLines(Monitor->findChild<QPlainTextEdit*>("MemoLog")); };
    EXPECT_EQ(edit->placeholderText(), "Broadcast mesaji...");

    // Blanks only are a message, sent unchanged.
    Http.Answer("/broadcast", "200 OK", R"({"success":true})");
    edit->setText("  ");
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!Monitor->IsRequesting(), 5000);
    ASSERT_EQ(Http.Requests().size(), 1u);
    EXPECT_EQ(Http.Requests()[0].Method, "POST");
    EXPECT_EQ(Http.Requests()[0].Path, "/broadcast");
    // The body is compact JSON with the text nested under "data".
    EXPECT_EQ(Http.Requests()[0].Body, R"({"type":"message","data":{"text":"  "}})");
    // After success the edit is cleared and the log line ends with the message, its two blanks
    // included.
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(log().last().endsWith("] Broadcast gonderildi:   "));
    // Each monitor log line starts with the time in brackets.
    EXPECT_TRUE(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] ").match(log().last()).hasMatch());

    // A failure keeps the text for another try and shows the reason phrase.
    Http.Answer("/broadcast", "500 Sunucu Hatasi", R"({"success":false})");
    edit->setText("tekrar\tdene");
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!Monitor->IsRequesting(), 5000);
    // The tab is escaped as \t in the JSON body, and after failure the edit keeps the text for
    // another try.
    EXPECT_EQ(Http.Requests().back().Body, R"({"type":"message","data":{"text":"tekrar\tdene"}})");
    EXPECT_EQ(edit->text(), "tekrar\tdene");
    EXPECT_TRUE(log().last().endsWith("] Broadcast hatasi: Sunucu Hatasi")) << log().last().toStdString();

    Monitor->SetServerInfo("127.0.0.1", FreeManagerPort(), 3002);
    QTest::mouseClick(button, Qt::LeftButton);
    // A failed connect may take longer than an answer, so the wait allows up to 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(!Monitor->IsRequesting(), 15000);
    EXPECT_TRUE(log().last().contains("] Hata: ")) << log().last().toStdString();

    QTest::mouseClick(Monitor->findChild<QPushButton*>("BtnClearLog"), Qt::LeftButton);
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(TcpMonitorTest, OpenedFromTheMainWindowWithTheConfiguredHubPort) {
    // Only the hub port differs from the defaults; it reaches the monitor through the saved
    // settings.
    TAppConfig config = TConfigManager::GetDefaultConfig();
    config.Server.TcpPort = 4005;
    WriteConfig(config);
    Open();
    // The HTTP port text is no number, so the monitor's requests go to the default port 3001.
    Find<QLineEdit>("EditServerPort")->setText("abc");
    Click("BtnTcpMonitor");
    TfrmTcpMonitor* monitor = Window->TcpMonitor();
    ASSERT_TRUE(monitor);
    // The caption names the configured hub port 4005, not the HTTP port.
    EXPECT_EQ(monitor->windowTitle(), "TCP Socket Monitor - 127.0.0.1:4005");
    EXPECT_EQ(monitor->size(), QSize(850, 500));
    // Refreshes while shown go to the HTTP port 3001 of a text that is no number (nothing answers there in
    // the test, or something does: either way the window ends its requests).
    QTRY_VERIFY_WITH_TIMEOUT(!monitor->IsRequesting(), 5000);
    // Closing the main window hides the monitor too, so the program ends.
    EXPECT_TRUE(Window->close());
    // Closing the main window hides the monitor as well.
    EXPECT_FALSE(monitor->isVisible());
}
