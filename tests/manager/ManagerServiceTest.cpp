// Service control through the window on the built-in service layer, with a copy of VelmarServer, its
// own registry and machine key; the API test and the TCP monitor against that running server and its
// hub with real clients.
#include "tests/manager/ManagerTestSupport.h"

#include "manager/uTcpMonitor.h"
#include "platform/uServiceControl.h"
#include "tests/server/hub/TcpTestClient.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <boost/json.hpp>

#include <fstream>
#include <unistd.h>

using namespace velmar;
using namespace velmar::test;
using namespace velmar::test::manager;
using velmar::manager::TfrmTcpMonitor;
using velmar::qt::TDialogAnswer;
using velmar::qt::TDialogSeam;
namespace fs = std::filesystem;

namespace {

// Fills the status shape is expected to take in these tests: lime while running, red when stopped,
// silver when not installed or unknown, and yellow while starting or stopping.
const QColor kLime(0x00, 0xFF, 0x00), kRed(0xFF, 0x00, 0x00), kSilver(0xC0, 0xC0, 0xC0), kYellow(0xFF, 0xFF, 0x00);

class ManagerServiceTest : public ManagerFixture {
protected:
    // The four buttons' enabled state, in the order Kur, Kaldır, Başlat, Durdur.
    std::vector<bool> Buttons() {
        // The order matters, because callers compare the result with a literal such as {true,
        // false, false, false}.
        std::vector<bool> on;
        for (const char* name : {"BtnServiceInstall", "BtnServiceUninstall", "BtnServiceStart", "BtnServiceStop"})
            on.push_back(Find<QPushButton>(name)->isEnabled());
        return on;
    }
    // Checks four things for one service state: the status label, the shape's fill, the four
    // buttons, and the header label.
    void ExpectState(const QString& text, const QColor& fill, std::vector<bool> buttons, const QString& header) {
        EXPECT_EQ(Text("LabelServiceStatus"), text);
        EXPECT_EQ(Color("ShapeServiceStatus"), fill);
        EXPECT_EQ(Buttons(), buttons) << text.toStdString();
        EXPECT_EQ(Text("LabelStatus"), header);
    }
    // Ticks the status timer until the label reads `text`.
    bool TickUntil(const QString& text, int ms = 20000) {
        // Calls the timer handler directly instead of waiting for its 3000 ms interval. It polls
        // every 100 ms, which is about 200 ticks with the default 20 s, and returns false on
        // timeout so the caller's ASSERT can print the label.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            Window->TimerStatusTimer();
            if (Text("LabelServiceStatus") == text) return true;
            // qWait keeps processing events between ticks while the service process changes state.
            QTest::qWait(100);
        }
        return false;
    }
    void UseFreePorts() {
        // Starts from the default configuration, gives the HTTP, hub and local ports each a
        // separate FreeManagerPort value, and turns backup off. Successive calls return different
        // ports.
        TAppConfig config = TConfigManager::GetDefaultConfig();
        config.Server.Port = FreeManagerPort();
        config.Server.TcpPort = FreeManagerPort();
        config.Backup.Aktif = false;
        config.Local.Port = FreeManagerPort();
        WriteConfig(config);
    }
};

} // namespace

TEST_F(ManagerServiceTest, InstallStartStopAndRemoveThroughTheWindow) {
    CopyServer();
    UseFreePorts();
    Open();
    // With nothing installed, only the install button is enabled.
    ExpectState("Kurulu değil", kSilver, {true, false, false, false}, "Durum: ---");
    // The tooltip names both the registry folder and the install command.
    EXPECT_TRUE(Find<QLabel>("LabelServiceStatus")->toolTip().contains(QString::fromStdString(Services.string())));
    EXPECT_TRUE(Find<QLabel>("LabelServiceStatus")->toolTip().contains("VelmarServer /install"));
    EXPECT_EQ(Find<QTimer>("TimerStatus")->interval(), 3000);
    EXPECT_TRUE(Find<QTimer>("TimerStatus")->isActive());

    Click("BtnServiceInstall");
    // The install shows no dialog.
    EXPECT_TRUE(Shown().empty());
    ExpectState("Durduruldu", kRed, {false, true, true, false}, "Durum: Durduruldu");
    EXPECT_EQ(OwnLines().last(), "Servis kurulumu başlatıldı");
    // Reads the registry the window wrote, through a second service-control object on the same
    // folder.
    platform::TBuiltinServiceControl registry(Services);
    ASSERT_TRUE(registry.Registration("VelmarService"));
    EXPECT_EQ(registry.Registration("VelmarService")->BinaryPath, (App / "VelmarServer").string());

    // Installing again fails, and says why.
    Window->BtnServiceInstallClick();
    // The second install logs its start line again and then the service layer's failure text, so
    // the last two lines are compared together.
    EXPECT_EQ(
        OwnLines().mid(OwnLines().size() - 2),
        (QStringList{
            "Servis kurulumu başlatıldı",
            "Servis kurulamadı: Service failed on install: Velmar Server: The specified service already exists."}));

    Click("BtnServiceStart");
    EXPECT_EQ(OwnLines().last(), "Servis başlatıldı");
    // The start returns before the service runs, so the label is polled. "Calişiyor" is spelled
    // exactly as the window writes it.
    ASSERT_TRUE(TickUntil("Calişiyor")) << Text("LabelServiceStatus").toStdString();
    ExpectState("Calişiyor", kLime, {false, false, false, true}, "Durum: Aktif");
    // A running service also colours the label text dark green.
    EXPECT_EQ(Find<QLabel>("LabelServiceStatus")->palette().color(QPalette::WindowText), QColor(0x00, 0x80, 0x00));

    // A start of a running service is no start.
    Window->BtnServiceStartClick();
    // Only the prefix is fixed; the rest of the failure text comes from the service layer.
    EXPECT_TRUE(OwnLines().last().startsWith("Servis başlatılamadı: ")) << OwnLines().last().toStdString();

    Click("BtnServiceStop");
    EXPECT_EQ(OwnLines().last(), "Servis durduruldu");
    ASSERT_TRUE(TickUntil("Durduruldu"));
    ExpectState("Durduruldu", kRed, {false, true, true, false}, "Durum: Durduruldu");
    // Stopping an already stopped service is logged as a failure in the same way.
    Window->BtnServiceStopClick();
    EXPECT_TRUE(OwnLines().last().startsWith("Servis durdurulamadı: ")) << OwnLines().last().toStdString();

    // No: nothing runs, nothing is logged.
    const int lines = Memo().size();
    // The seam answers the next question with No. The window must then log nothing and leave the
    // registration in place.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::No));
    Click("BtnServiceUninstall");
    auto shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Message, "Servisi kaldırmak istediğinizden emin misiniz?");
    EXPECT_EQ(shown[0].Buttons, (QStringList{"Evet", "Hayır"}));
    EXPECT_EQ(Memo().size(), lines);
    EXPECT_TRUE(registry.Registration("VelmarService"));

    // The same question answered Yes removes the registration and returns the panel to the
    // not-installed state.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Yes));
    Click("BtnServiceUninstall");
    Shown();
    EXPECT_EQ(OwnLines().last(), "Servis kaldırıldı");
    ExpectState("Kurulu değil", kSilver, {true, false, false, false}, "Durum: ---");
    EXPECT_FALSE(registry.Registration("VelmarService"));

    // Removing what is not there is no removal.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Yes));
    // A second removal is answered Yes as well, and the service layer's "does not exist" failure
    // is logged.
    Window->BtnServiceUninstallClick();
    Shown();
    EXPECT_EQ(
        OwnLines().last(),
        "Servis kaldırılamadı: Service failed on uninstall: Velmar Server: The specified service does not exist as an "
        "installed service.");
}

// Covers states read from the registry's state file, a removal done outside the window, and an
// install without a server program.
TEST_F(ManagerServiceTest, PausedRemovedElsewhereAndNoServerProgram) {
    CopyServer();
    UseFreePorts();
    Open();
    Click("BtnServiceInstall");
    ExpectState("Durduruldu", kRed, {false, true, true, false}, "Durum: Durduruldu");

    // A record of a live process in a state the window does not know: unknown, buttons as they were.
    for (const int state : {7, 5, 6}) {
        // The state file holds a state number, a space and a PID. This process's own PID makes the
        // record point at a live process.
        WriteFileBytes(Services / "VelmarService.state",
                       std::to_string(state) + " " + std::to_string(::getpid()) + "\n");
        Window->TimerStatusTimer();
        // An unknown state leaves the buttons as they were for the stopped service.
        ExpectState("Bilinmiyor", kSilver, {false, true, true, false}, "Durum: ---");
    }
    WriteFileBytes(Services / "VelmarService.state", "2 " + std::to_string(::getpid()) + "\n");
    // The refresh button updates the panel at once, as a timer tick does.
    Click("BtnServiceRefresh");
    // While starting or stopping, all four buttons are disabled.
    ExpectState("Başlatiliyor...", kYellow, {false, false, false, false}, "Durum: ---");
    WriteFileBytes(Services / "VelmarService.state", "3 " + std::to_string(::getpid()) + "\n");
    Window->TimerStatusTimer();
    ExpectState("Durduruluyor...", kYellow, {false, false, false, false}, "Durum: ---");

    // Removed by someone else: the next tick shows it.
    platform::TBuiltinServiceControl(Services).Remove("VelmarService");
    // The next tick sees the missing registration and returns to the not-installed state.
    Window->TimerStatusTimer();
    ExpectState("Kurulu değil", kSilver, {true, false, false, false}, "Durum: ---");

    // No VelmarServer beside the manager.
    fs::remove(App / "VelmarServer");
    // The error box is answered Ok.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
    Click("BtnServiceInstall");
    const auto shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    // The message puts the expected server path on its second line.
    EXPECT_EQ(shown[0].Message.toStdString(), "VelmarServer bulunamadi!\n" + (App / "VelmarServer").string());
    EXPECT_EQ(shown[0].WindowTitle, "VelmarServer Manager");
    EXPECT_EQ(OwnLines().mid(OwnLines().size() - 2),
              (QStringList{"Servis kurulumu başlatıldı", "Servis kurulamadı: VelmarServer bulunamadi"}));
}

// Runs a real installed server. The window's port field is set to its HTTP port before the API
// test button is pressed.
TEST_F(ManagerServiceTest, ApiTestAgainstTheRunningServer) {
    CopyServer();
    TRunningServer server(App, Services);
    Open();
    Find<QLineEdit>("EditServerPort")->setText(QString::number(server.HttpPort()));
    Click("BtnTestAPI");
    // This label reads "Calisiyor", without the Turkish letters, unlike the service label checked
    // below.
    EXPECT_EQ(Text("LabelServerStatus"), "Calisiyor");
    EXPECT_EQ(Color("ShapeServerStatus"), kLime);
    const QString line = OwnLines().last();
    ASSERT_TRUE(line.startsWith("API Test basarili: {\"success\":true,\"message\":\"VelmarServer\""))
        << line.toStdString();
    // The logged answer carries the hub port the server was given.
    EXPECT_TRUE(line.contains(QStringLiteral("\"tcp_port\":%1").arg(server.TcpPort())));
    // The API test also refreshes the service label.
    EXPECT_EQ(Text("LabelServiceStatus"), "Calişiyor");
}

TEST_F(ManagerServiceTest, MonitorWatchesTheHubsClientsAndBroadcasts) {
    CopyServer();
    TRunningServer server(App, Services);
    Open();
    Find<QLineEdit>("EditServerPort")->setText(QString::number(server.HttpPort()));

    // Two real hub clients register. Each reads one message back before the monitor opens.
    TcpTestClient kasa1(std::uint16_t(server.TcpPort())), kasa2(std::uint16_t(server.TcpPort()));
    kasa1.Open();
    kasa2.Open();
    kasa1.SendJson(R"({"type":"register","data":{"deviceName":"Kasa 1","platform":"android","clientType":"mobile"}})");
    kasa2.SendJson(R"({"type":"register","data":{"deviceName":"Kasa 2","platform":"windows","clientType":"pc"}})");
    kasa1.ReadJson();
    kasa2.ReadJson();

    Click("BtnTcpMonitor");
    TfrmTcpMonitor* monitor = Window->TcpMonitor();
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(monitor->isVisible());
    EXPECT_EQ(monitor->windowTitle(), QStringLiteral("TCP Socket Monitor - 127.0.0.1:%1").arg(server.TcpPort()));
    auto* status = monitor->findChild<QLabel*>("LabelStatus");
    auto* count = monitor->findChild<QLabel*>("LabelClientCount");
    auto* grid = monitor->findChild<QTableWidget*>("GridClients");
    // The monitor fills itself in asynchronously, so QTRY keeps processing events for up to 5 s
    // until the text matches.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("TCP Server: AKTIF"), 5000);
    EXPECT_EQ(monitor->findChild<QWidget*>("ShapeStatus")->property("color").value<QColor>(), kLime);
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), QString("Bagli Client: 2"), 5000);
    ASSERT_EQ(grid->rowCount(), 2);
    // Row order is not fixed, so the device names in column 2 are sorted before they are compared.
    QStringList devices{grid->item(0, 2)->text(), grid->item(1, 2)->text()};
    devices.sort();
    EXPECT_EQ(devices, (QStringList{"Kasa 1", "Kasa 2"}));
    EXPECT_EQ(grid->horizontalHeaderItem(5)->text(), "Baglanti");

    // One leaves: the next tick shows one row.
    kasa1.Close();
    // Drives the refresh timer by hand, ticking only when no request is in flight. QTRY repeats
    // this for up to 10 s until the count drops to one.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (!monitor->IsRequesting()) monitor->TimerRefreshTimer();
            return count->text() == "Bagli Client: 1";
        }(),
        10000);
    // Waits for any request still in flight, so the grid is not read in the middle of an update.
    QTRY_VERIFY_WITH_TIMEOUT(!monitor->IsRequesting(), 5000);
    EXPECT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 2)->text(), "Kasa 2");

    // A broadcast reaches the hub's clients with exactly the typed text.
    const QString text = QStringLiteral("Kasa \"2\" C:\\yedek ş kapanıyor");
    // Quotes, a backslash and non-ASCII letters check that the text reaches the client unchanged.
    auto* edit = monitor->findChild<QLineEdit*>("EditBroadcastMsg");
    edit->setText(text);
    QTest::mouseClick(monitor->findChild<QPushButton*>("BtnBroadcast"), Qt::LeftButton);
    // A cleared edit box is the sign that the send finished.
    QTRY_VERIFY_WITH_TIMEOUT(edit->text().isEmpty(), 5000);
    const QStringList log = MemoLines(monitor->findChild<QPlainTextEdit*>("MemoLog"));
    ASSERT_FALSE(log.isEmpty());
    // Log lines begin with a time in brackets, so only the end of the line is compared.
    EXPECT_TRUE(log.last().endsWith("] Broadcast gonderildi: " + text)) << log.last().toStdString();
    bool arrived = false;
    // Reads up to five messages and skips other types; the first "message" must hold the exact
    // text.
    for (int i = 0; i < 5 && !arrived; ++i) {
        const std::string data = kasa2.ReadJson();
        const auto message = boost::json::parse(data).as_object();
        if (message.at("type").as_string() != "message") continue;
        EXPECT_EQ(std::string(message.at("data").at("text").as_string()), text.toStdString());
        arrived = true;
    }
    EXPECT_TRUE(arrived);

    // An empty message is asked for; nothing is sent.
    TDialogSeam::SetNextAnswer(TDialogAnswer::Button(QMessageBox::Ok));
    // The edit box is empty after the send above, so the window asks for a message, and the Ok
    // answer queued before the click is used.
    QTest::mouseClick(monitor->findChild<QPushButton*>("BtnBroadcast"), Qt::LeftButton);
    const auto shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Message, "Mesaj girin!");

    // One window: closing hides it and stops its timer; opening again shows the same one.
    auto* timer = monitor->findChild<QTimer*>("TimerRefresh");
    EXPECT_TRUE(timer->isActive());
    // Closing only hides the window, so the same pointer and timer are used when it is opened
    // again.
    monitor->close();
    EXPECT_FALSE(monitor->isVisible());
    EXPECT_FALSE(timer->isActive());
    Click("BtnTcpMonitor");
    EXPECT_EQ(Window->TcpMonitor(), monitor);
    EXPECT_TRUE(monitor->isVisible());
    EXPECT_TRUE(timer->isActive());
    // Counts the top-level monitor windows to show that only one exists.
    int monitors = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        monitors += qobject_cast<TfrmTcpMonitor*>(w) != nullptr;
    EXPECT_EQ(monitors, 1);
}
