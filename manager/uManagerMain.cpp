/*
 * Main window of the manager, built in code from Qt widgets. The constructor builds the window,
 * then FormCreate loads the settings from the TConfigManager store into the controls, reads the
 * service state and the last log lines, and starts two timers that keep both fresh. Saving copies
 * the controls back into the store's config and writes it to disk. The user's own edits mark the
 * form as changed, so closing asks first. Service commands and the database and HTTP tests wait
 * through the TWorkRunner; while it is busy, an application-wide event filter holds input to this
 * window and the timers skip their ticks.
 */
#include "manager/uManagerMain.h"

#include "db/uDbQuery.h"
#include "manager/uBoxes.h"
#include "manager/uHttpClient.h"
#include "manager/uShape.h"
#include "manager/uTcpMonitor.h"
#include "platform/uProgramPath.h"
#include "platform/uShellOpen.h"
#include "qt/uDialogSeam.h"
#include "qt/uLook.h"
#include "qt/uQtText.h"
#include "shared/uAscii.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>
#include <filesystem>
#include <thread>

namespace velmar::manager {

namespace fs = std::filesystem;
using qt::ToQt;
using qt::ToUtf8;

namespace {

const QString kTitle = QStringLiteral("VelmarServer Manager");
const QString kFamily = QStringLiteral("Segoe UI");
const QColor kLime(0x00, 0xFF, 0x00);
const QColor kGreen(0x00, 0x80, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kOlive(0x80, 0x80, 0x00);
const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kGrey(0x80, 0x80, 0x80);
// Retention days in the order of ComboSakla's items; the combo index and the stored SaklaSure are
// mapped through this table in both directions.
const int kSaklaDays[] = {3, 7, 14, 30};

// Fonts are sized in pixels, not points, through qt::PixelFont.
QFont UiFont(int pixels, QFont::Weight weight = QFont::Normal) {
    return qt::PixelFont(kFamily, pixels, weight);
}

// A whole number as typed (an optional sign and decimal digits that fit), otherwise `fallback`.
int WholeNumber(const QString& text, int fallback) {
    // from_chars accepts no leading '+', so one is skipped by hand. Examples: "+12" gives 12 and
    // "-5" gives -5, while "12a", "", "+", "++1" and a value beyond int give the fallback.
    const std::string s = ToUtf8(text);
    const char* begin = s.data();
    if (!s.empty() && s.front() == '+') ++begin;
    int value = 0;
    const auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && begin != end ? value : fallback;
}

// The first line of what a program said about its failure.
std::string ErrorLine(const TAdminRun& run) {
    // Error output is searched before normal output. Each is split on LF, with trailing CR and
    // spaces trimmed. Example: "\r\n  \nAccess denied \r\n" skips two blank lines and returns
    // "Access denied"; leading spaces are kept.
    for (const std::string* text : {&run.ErrorOutput, &run.Output}) {
        std::size_t start = 0;
        while (start < text->size()) {
            std::size_t end = text->find('\n', start);
            if (end == std::string::npos) end = text->size();
            std::string line = text->substr(start, end - start);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (!line.empty()) return line;
            start = end + 1;
        }
    }
    // Reached when neither output has a non-blank line.
    return "cikis kodu " + std::to_string(run.ExitCode);
}

QLabel* MakeLabel(const QString& text, const char* name = nullptr) {
    auto* label = new QLabel(text);
    if (name) label->setObjectName(QLatin1String(name));
    return label;
}

QLineEdit* MakeEdit(const char* name, const QString& text, int width = 0) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(QLatin1String(name));
    if (width > 0) edit->setFixedWidth(width);
    return edit;
}

QCheckBox* MakeCheck(const char* name, const QString& caption, bool checked) {
    auto* check = new QCheckBox(caption);
    check->setObjectName(QLatin1String(name));
    check->setChecked(checked);
    return check;
}

QComboBox* MakeCombo(const char* name, const QStringList& items, int selected) {
    auto* combo = new QComboBox;
    combo->setObjectName(QLatin1String(name));
    combo->setEditable(false); // a drop-down list: no free typing
    combo->addItems(items);
    combo->setCurrentIndex(selected);
    return combo;
}

QGroupBox* MakeGroup(const char* name, const QString& caption) {
    auto* group = new QGroupBox(caption);
    group->setObjectName(QLatin1String(name));
    return group;
}

// The shape's fill, the label's text and its text color change together, so they never disagree.
void SetStatus(TShape* shape, QLabel* label, const QColor& fill, const QString& text, const QColor& textColor) {
    shape->SetColor(fill);
    label->setText(text);
    qt::SetTextColor(label, textColor);
}

} // namespace

// Stricter than WholeNumber: one to five decimal digits, value 1 to 65535. Examples: "3001" gives
// 3001; "0", "70000", "+80", " 80" and "" give the fallback.
int PortFromText(const QString& text, int fallback) {
    if (text.isEmpty() || text.size() > 5) return fallback;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return fallback;
    const int port = text.toInt();
    return port >= 1 && port <= 65535 ? port : fallback;
}

// ---- creation ----

TMainForm::TMainForm(TConfigManager& store, std::string folder, QWidget* parent)
    : QWidget(parent), FStore(store), FFolder(folder.empty() ? platform::ProgramFolder() : std::move(folder)),
      FLogTail(fs::path(FFolder) / "logs" / "velmar.log"), FServices(platform::OpenServiceControl()),
      FRunner(new qt::TWorkRunner(this, [this](bool busy) { ShowBusy(busy); })), FHttp(new THttpClient(this)) {
    // The order matters: FormCreate fills the controls and starts the timers that BuildWindow
    // creates. An empty folder means the program's own folder, and the log that is followed is
    // logs/velmar.log under it.
    BuildWindow();
    FormCreate();
}

TMainForm::~TMainForm() {
    // FormDestroy
    TimerStatus->stop();
    TimerLog->stop();
    FStore.SetOnWarning(nullptr);
    FStore.SetOnReadError(nullptr);
    // The filter may still be installed if the form is destroyed while busy.
    qApp->removeEventFilter(this);
    FMySQLProvider.reset();
}

void TMainForm::FormCreate() {
    FMySQLProvider = std::make_unique<TMySQLProvider>();
    FLastLogLine = 0;
    FConfigChanged = false;
    // What the store cannot read is told here, once per file, instead of vanishing.
    FStore.SetOnReadError([this](const std::string& reason) {
        FConfigUnreadable = true;
        AddLog(QStringLiteral("sync-config.json okunamadi: ") + ToQt(reason));
    });
    FStore.SetOnWarning([this](const std::string& message) { AddLog(ToQt(message)); });
    // Guard shows a failed load in a box, and the form still starts with whatever the store holds.
    Guard([this] { LoadConfiguration(); });
    ConfigToControls();
    UpdateServiceStatus();
    // The tail is read before TimerLog starts, so each tick continues where the tail ended.
    LoadLogTail();
    TimerStatus->start();
    TimerLog->start();
    AddLog(QStringLiteral("VelmarServer Manager başlatıldı"));
}

std::string TMainForm::LogFile() const {
    return FLogTail.Path().string();
}

std::string TMainForm::ServerExe() const {
    // Plain string concatenation: no separator is added between the folder and the program name.
    return FFolder + kServerProgram;
}

// The member handler is connected to clicked with this as the context.
QPushButton* TMainForm::MakeButton(const char* name, const QString& caption, void (TMainForm::*handler)(), int width) {
    auto* button = new QPushButton(caption);
    button->setObjectName(QLatin1String(name));
    if (width > 0) button->setFixedWidth(width);
    connect(button, &QPushButton::clicked, this, handler);
    return button;
}

void TMainForm::BuildWindow() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(kTitle);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // With a fixed size and MSWindowsFixedSizeDialogHint, the window is not resizable.
    setFixedSize(940, 720);
    setFont(UiFont(12));
    qt::FillBackground(this, QColor(0xF0, 0xF0, 0xF0));
    // Centered on the primary screen's available area; with no screen, the position is left as it
    // is.
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 6);
    column->setSpacing(4);
    column->addWidget(BuildHeader());

    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->addWidget(BuildServiceGroup(), 1);
    top->addWidget(BuildServerGroup(), 1);
    body->addLayout(top);
    body->addWidget(BuildDatabaseGroup());
    auto* middle = new QHBoxLayout;
    middle->addWidget(BuildSyncGroup(), 1);
    middle->addWidget(BuildBackupGroup(), 1);
    body->addLayout(middle);
    body->addWidget(BuildManualGroup());
    body->addWidget(BuildLogGroup(), 1);
    column->addLayout(body, 1);

    // Created here but started only in FormCreate, after the controls hold the settings.
    TimerStatus = new QTimer(this);
    TimerStatus->setObjectName(QStringLiteral("TimerStatus"));
    TimerStatus->setInterval(3000);
    connect(TimerStatus, &QTimer::timeout, this, &TMainForm::TimerStatusTimer);
    TimerLog = new QTimer(this);
    TimerLog->setObjectName(QStringLiteral("TimerLog"));
    TimerLog->setInterval(1000);
    connect(TimerLog, &QTimer::timeout, this, &TMainForm::TimerLogTimer);

    // Ctrl+S runs the same handler as the Save button, including its busy check.
    auto* save = new QShortcut(QKeySequence::Save, this);
    connect(save, &QShortcut::activated, this, &TMainForm::BtnSaveClick);
    // Must run last: it connects only the line edits, check boxes and combos that exist at this
    // point.
    MarkChangedOnEdits();
}

QWidget* TMainForm::BuildHeader() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("PanelHeader"));
    header->setFixedHeight(54);
    qt::FillBackground(header, QColor(0x47, 0x9A, 0x80));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 0, 14, 0);
    LabelTitle = MakeLabel(QStringLiteral("VelmarServer"), "LabelTitle");
    LabelTitle->setFont(UiFont(24, QFont::Bold));
    qt::SetTextColor(LabelTitle, Qt::white);
    LabelVersion = MakeLabel(QStringLiteral("v1.0.0"), "LabelVersion");
    qt::SetTextColor(LabelVersion, QColor(0xE0, 0xF0, 0xEA));
    LabelStatus = MakeLabel(QStringLiteral("Durum: ---"), "LabelStatus");
    LabelStatus->setFont(UiFont(13));
    qt::SetTextColor(LabelStatus, Qt::white);
    BtnSave = MakeButton("BtnSave", QStringLiteral("Kaydet"), &TMainForm::BtnSaveClick);
    BtnSave->setFont(UiFont(12, QFont::Bold));
    BtnSave->setFixedSize(100, 32);
    BtnSave->setToolTip(QStringLiteral("Ctrl+S"));
    row->addWidget(LabelTitle);
    row->addSpacing(8);
    row->addWidget(LabelVersion, 0, Qt::AlignBottom | Qt::AlignLeft);
    row->addStretch(1);
    row->addWidget(LabelStatus);
    row->addSpacing(16);
    row->addWidget(BtnSave);
    LabelVersion->setContentsMargins(0, 0, 0, 14);
    return header;
}

QGroupBox* TMainForm::BuildServiceGroup() {
    GroupService = MakeGroup("GroupService", QStringLiteral(" Servis Yonetimi "));
    auto* row = new QHBoxLayout(GroupService);
    ShapeServiceStatus = new TShape(QStringLiteral("ShapeServiceStatus"), kSilver, 16);
    LabelServiceStatus = MakeLabel(QStringLiteral("Kontrol ediliyor..."), "LabelServiceStatus");
    LabelServiceStatus->setMinimumWidth(110);
    qt::SetTextColor(LabelServiceStatus, kGrey);
    row->addWidget(ShapeServiceStatus);
    row->addWidget(LabelServiceStatus);
    row->addStretch(1);
    auto button = [&](const char* name, const QString& caption, void (TMainForm::*handler)(), bool enabled) {
        QPushButton* b = MakeButton(name, caption, handler, 62);
        b->setEnabled(enabled);
        row->addWidget(b);
        return b;
    };
    // Only install and refresh start enabled; UpdateServiceStatus sets all four service buttons by
    // state.
    BtnServiceInstall = button("BtnServiceInstall", QStringLiteral("Kur"), &TMainForm::BtnServiceInstallClick, true);
    BtnServiceUninstall =
        button("BtnServiceUninstall", QStringLiteral("Kaldır"), &TMainForm::BtnServiceUninstallClick, false);
    BtnServiceStart = button("BtnServiceStart", QStringLiteral("Başlat"), &TMainForm::BtnServiceStartClick, false);
    BtnServiceStop = button("BtnServiceStop", QStringLiteral("Durdur"), &TMainForm::BtnServiceStopClick, false);
    BtnServiceRefresh = button("BtnServiceRefresh", QStringLiteral("Yenile"), &TMainForm::BtnServiceRefreshClick, true);
    return GroupService;
}

QGroupBox* TMainForm::BuildServerGroup() {
    GroupServer = MakeGroup("GroupServer", QStringLiteral(" Mobil API Sunucusu "));
    auto* grid = new QGridLayout(GroupServer);
    grid->setVerticalSpacing(2);
    CheckServerAktif = MakeCheck("CheckServerAktif", QStringLiteral("Aktif"), true);
    EditServerPort = MakeEdit("EditServerPort", QStringLiteral("3001"), 60);
    BtnServerTest = MakeButton("BtnServerTest", QStringLiteral("Test"), &TMainForm::BtnServerTestClick, 60);
    ShapeServerStatus = new TShape(QStringLiteral("ShapeServerStatus"), kSilver, 16);
    LabelServerStatus = MakeLabel(QStringLiteral("---"), "LabelServerStatus");
    LabelServerInfo = MakeLabel(QStringLiteral("Mobil uygulama baglantisi icin HTTP API sunucusu"), "LabelServerInfo");
    qt::SetTextColor(LabelServerInfo, kGrey);
    auto* row = new QHBoxLayout;
    row->addWidget(CheckServerAktif);
    row->addSpacing(10);
    row->addWidget(MakeLabel(QStringLiteral("Port:")));
    row->addWidget(EditServerPort);
    row->addWidget(BtnServerTest);
    row->addSpacing(6);
    row->addWidget(ShapeServerStatus);
    row->addWidget(LabelServerStatus, 1);
    grid->addLayout(row, 0, 0);
    grid->addWidget(LabelServerInfo, 1, 0);
    return GroupServer;
}

// One builder serves both panels. local selects the object names, the default port (3307 or 3306),
// and which member set receives the widgets at the end.
QGroupBox* TMainForm::BuildDbPanel(bool local) {
    auto* panel = MakeGroup(local ? "PanelLocalDB" : "PanelMerkezDB",
                            local ? QStringLiteral("Local DB (Sube)") : QStringLiteral("Merkez DB (Sync)"));
    auto* grid = new QGridLayout(panel);
    grid->setVerticalSpacing(3);
    auto* host = MakeEdit(local ? "EditLocalHost" : "EditMerkezHost", QStringLiteral("127.0.0.1"));
    auto* port = MakeEdit(local ? "EditLocalPort" : "EditMerkezPort",
                          local ? QStringLiteral("3307") : QStringLiteral("3306"), 60);
    auto* database = MakeEdit(local ? "EditLocalDatabase" : "EditMerkezDatabase", QStringLiteral("velmardb"));
    auto* user = MakeEdit(local ? "EditLocalUser" : "EditMerkezUser", QStringLiteral("root"));
    auto* password = MakeEdit(local ? "EditLocalPassword" : "EditMerkezPassword", QString());
    password->setEchoMode(QLineEdit::Password);
    auto* test = new QPushButton(QStringLiteral("Test Et"));
    test->setObjectName(QLatin1String(local ? "BtnLocalTest" : "BtnMerkezTest"));
    // Both panels' buttons lead to DbTest, with local set to true or false.
    connect(test, &QPushButton::clicked, this, local ? &TMainForm::BtnLocalTestClick : &TMainForm::BtnMerkezTestClick);
    auto* shape = new TShape(QLatin1String(local ? "ShapeLocalStatus" : "ShapeMerkezStatus"), kSilver, 14);
    auto* label = MakeLabel(QString(), local ? "LabelLocalStatus" : "LabelMerkezStatus");

    grid->addWidget(MakeLabel(QStringLiteral("Host:")), 0, 0);
    grid->addWidget(host, 0, 1);
    grid->addWidget(MakeLabel(QStringLiteral("Port:")), 0, 2);
    grid->addWidget(port, 0, 3);
    grid->addWidget(MakeLabel(QStringLiteral("Database:")), 1, 0);
    grid->addWidget(database, 1, 1, 1, 3);
    grid->addWidget(MakeLabel(QStringLiteral("User:")), 2, 0);
    grid->addWidget(user, 2, 1, 1, 3);
    grid->addWidget(MakeLabel(QStringLiteral("Sifre:")), 3, 0);
    grid->addWidget(password, 3, 1, 1, 3);
    auto* row = new QHBoxLayout;
    row->addWidget(test);
    row->addSpacing(6);
    row->addWidget(shape);
    row->addWidget(label, 1);
    grid->addLayout(row, 4, 0, 1, 4);

    if (local) {
        PanelLocalDB = panel;
        EditLocalHost = host;
        EditLocalPort = port;
        EditLocalDatabase = database;
        EditLocalUser = user;
        EditLocalPassword = password;
        BtnLocalTest = test;
        ShapeLocalStatus = shape;
        LabelLocalStatus = label;
    } else {
        PanelMerkezDB = panel;
        EditMerkezHost = host;
        EditMerkezPort = port;
        EditMerkezDatabase = database;
        EditMerkezUser = user;
        EditMerkezPassword = password;
        BtnMerkezTest = test;
        ShapeMerkezStatus = shape;
        LabelMerkezStatus = label;
    }
    return panel;
}

QGroupBox* TMainForm::BuildDatabaseGroup() {
    GroupDatabase = MakeGroup("GroupDatabase", QStringLiteral(" Veritabani Baglantilari "));
    auto* row = new QHBoxLayout(GroupDatabase);
    row->setContentsMargins(6, 2, 6, 4);
    row->addWidget(BuildDbPanel(true), 1);
    row->addWidget(BuildDbPanel(false), 1);
    return GroupDatabase;
}

QGroupBox* TMainForm::BuildSyncGroup() {
    GroupSync = MakeGroup("GroupSync", QStringLiteral(" Otomatik Senkronizasyon (PC-PC) "));
    auto* grid = new QGridLayout(GroupSync);
    grid->setVerticalSpacing(3);
    CheckSyncAktif = MakeCheck("CheckSyncAktif", QStringLiteral("Aktif"), false);
    EditPeriyot = MakeEdit("EditPeriyot", QStringLiteral("30"), 50);
    // Index 0 is seconds and 1 is minutes; the config stores "saniye" or "dakika".
    ComboPeriyotBirim = MakeCombo("ComboPeriyotBirim", {QStringLiteral("Saniye"), QStringLiteral("Dakika")}, 0);
    // Mode names in combo-index order; ConfigToControls and ControlsToConfig use the index as the
    // TSyncMode value, with 0 meaning disabled.
    const QStringList modes{QStringLiteral("Devre Disi"), QStringLiteral("Merkezden Al"),
                            QStringLiteral("Merkeze Gonder"), QStringLiteral("Cift Yon")};
    ComboUrunler = MakeCombo("ComboUrunler", modes, 0);
    ComboSatislar = MakeCombo("ComboSatislar", modes, 0);
    auto* first = new QHBoxLayout;
    first->addWidget(CheckSyncAktif);
    first->addSpacing(12);
    first->addWidget(MakeLabel(QStringLiteral("Periyot:")));
    first->addWidget(EditPeriyot);
    first->addWidget(ComboPeriyotBirim);
    first->addStretch(1);
    grid->addLayout(first, 0, 0, 1, 4);
    grid->addWidget(MakeLabel(QStringLiteral("Urunler:")), 1, 0);
    grid->addWidget(ComboUrunler, 1, 1);
    grid->addWidget(MakeLabel(QStringLiteral("Satislar:")), 1, 2);
    grid->addWidget(ComboSatislar, 1, 3);
    return GroupSync;
}

QGroupBox* TMainForm::BuildBackupGroup() {
    GroupBackup = MakeGroup("GroupBackup", QStringLiteral(" Otomatik Yedekleme "));
    auto* grid = new QGridLayout(GroupBackup);
    grid->setVerticalSpacing(3);
    CheckBackupAktif = MakeCheck("CheckBackupAktif", QStringLiteral("Aktif"), true);
    EditBackupKlasor = MakeEdit("EditBackupKlasor", QString());
    BtnBackupGozat = MakeButton("BtnBackupGozat", QStringLiteral("..."), &TMainForm::BtnBackupGozatClick, 30);
    QStringList first, second;
    // Here the index is the hour minus 6 (06:00 to 14:00); in the second list it is the hour minus
    // 15 (15:00 to 23:00). The default indexes 5 and 6 select 11:00 and 21:00.
    for (int hour = 6; hour <= 14; ++hour)
        first << QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0'));
    for (int hour = 15; hour <= 23; ++hour)
        second << QStringLiteral("%1:00").arg(hour);
    ComboSaat1 = MakeCombo("ComboSaat1", first, 5);
    ComboSaat2 = MakeCombo("ComboSaat2", second, 6);
    // Default index 1 is 7 days, which matches kSaklaDays.
    ComboSakla = MakeCombo(
        "ComboSakla",
        {QStringLiteral("3 gun"), QStringLiteral("7 gun"), QStringLiteral("14 gun"), QStringLiteral("30 gun")}, 1);
    BtnBackupNow = MakeButton("BtnBackupNow", QStringLiteral("Simdi Al"), &TMainForm::BtnBackupNowClick);

    auto* folder = new QHBoxLayout;
    folder->addWidget(CheckBackupAktif);
    folder->addSpacing(12);
    folder->addWidget(MakeLabel(QStringLiteral("Klasor:")));
    folder->addWidget(EditBackupKlasor, 1);
    folder->addWidget(BtnBackupGozat);
    grid->addLayout(folder, 0, 0);
    auto* hours = new QHBoxLayout;
    hours->addWidget(MakeLabel(QStringLiteral("Saat 1:")));
    hours->addWidget(ComboSaat1);
    hours->addWidget(MakeLabel(QStringLiteral("Saat 2:")));
    hours->addWidget(ComboSaat2);
    hours->addWidget(MakeLabel(QStringLiteral("Sakla:")));
    hours->addWidget(ComboSakla);
    hours->addStretch(1);
    hours->addWidget(BtnBackupNow);
    grid->addLayout(hours, 1, 0);
    return GroupBackup;
}

QGroupBox* TMainForm::BuildManualGroup() {
    GroupManual = MakeGroup("GroupManual", QStringLiteral(" Manuel Islemler "));
    auto* row = new QHBoxLayout(GroupManual);
    row->setSpacing(6);
    auto button = [&](const char* name, const QString& caption, void (TMainForm::*handler)()) {
        QPushButton* b = MakeButton(name, caption, handler);
        row->addWidget(b, 1);
        return b;
    };
    BtnUrunlerAl = button("BtnUrunlerAl", QStringLiteral("Urunler: Merkezden Al"), &TMainForm::BtnUrunlerAlClick);
    BtnUrunlerGonder =
        button("BtnUrunlerGonder", QStringLiteral("Urunler: Merkeze Gonder"), &TMainForm::BtnUrunlerGonderClick);
    BtnSatislarAl = button("BtnSatislarAl", QStringLiteral("Satislar: Merkezden Al"), &TMainForm::BtnSatislarAlClick);
    BtnSatislarGonder =
        button("BtnSatislarGonder", QStringLiteral("Satislar: Merkeze Gonder"), &TMainForm::BtnSatislarGonderClick);
    BtnTcpMonitor = button("BtnTcpMonitor", QStringLiteral("TCP Socket Monitor"), &TMainForm::BtnTcpMonitorClick);
    BtnTcpMonitor->setFont(UiFont(12, QFont::Bold));
    qt::SetTextColor(BtnTcpMonitor, kGreen);
    BtnTestAPI = button("BtnTestAPI", QStringLiteral("API Test"), &TMainForm::BtnTestAPIClick);
    BtnTestAPI->setFont(UiFont(12, QFont::Bold));
    qt::SetTextColor(BtnTestAPI, QColor(0x00, 0x00, 0x80));
    return GroupManual;
}

QGroupBox* TMainForm::BuildLogGroup() {
    GroupLog = MakeGroup("GroupLog", QStringLiteral(" Log "));
    auto* column = new QVBoxLayout(GroupLog);
    column->setSpacing(4);
    MemoLog = new QPlainTextEdit;
    MemoLog->setObjectName(QStringLiteral("MemoLog"));
    MemoLog->setReadOnly(true);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoLog->setMaximumBlockCount(10000); // the oldest lines go first
    MemoLog->setFont(qt::PixelFont(QStringLiteral("Consolas"), 13));
    QPalette palette = MemoLog->palette();
    palette.setColor(QPalette::Base, QColor(0xFA, 0xFA, 0xFA));
    MemoLog->setPalette(palette);
    column->addWidget(MemoLog, 1);
    auto* row = new QHBoxLayout;
    BtnLogClear = MakeButton("BtnLogClear", QStringLiteral("Temizle"), &TMainForm::BtnLogClearClick);
    BtnLogOpen = MakeButton("BtnLogOpen", QStringLiteral("Log Dosyasini Ac"), &TMainForm::BtnLogOpenClick);
    LabelLastSync = MakeLabel(QStringLiteral("Son Sync: ---"), "LabelLastSync");
    LabelLastBackup = MakeLabel(QStringLiteral("Son Yedek: ---"), "LabelLastBackup");
    row->addWidget(BtnLogClear);
    row->addWidget(BtnLogOpen);
    row->addStretch(1);
    row->addWidget(LabelLastSync);
    row->addSpacing(20);
    row->addWidget(LabelLastBackup);
    column->addLayout(row);
    return GroupLog;
}

void TMainForm::MarkChangedOnEdits() {
    // Only the user's own edits: these signals do not fire when the program sets a value.
    auto changed = [this] { FConfigChanged = true; };
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textEdited, this, changed);
    for (QCheckBox* check : findChildren<QCheckBox*>())
        connect(check, &QCheckBox::clicked, this, changed);
    for (QComboBox* combo : findChildren<QComboBox*>())
        connect(combo, &QComboBox::activated, this, changed);
}

// ---- settings ----

void TMainForm::LoadConfiguration() {
    // Exceptions from either load go to the caller; FormCreate wraps this call in Guard.
    FStore.LoadConfig();
    FStore.LoadState();
}

void TMainForm::ConfigToControls() {
    const TAppConfig c = FStore.Config();
    const TSyncState state = FStore.State();
    EditLocalHost->setText(ToQt(c.Local.Host));
    EditLocalPort->setText(QString::number(c.Local.Port));
    EditLocalDatabase->setText(ToQt(c.Local.Database));
    EditLocalUser->setText(ToQt(c.Local.User));
    EditLocalPassword->setText(ToQt(c.Local.Password));
    EditMerkezHost->setText(ToQt(c.Merkez.Host));
    EditMerkezPort->setText(QString::number(c.Merkez.Port));
    EditMerkezDatabase->setText(ToQt(c.Merkez.Database));
    EditMerkezUser->setText(ToQt(c.Merkez.User));
    EditMerkezPassword->setText(ToQt(c.Merkez.Password));
    CheckSyncAktif->setChecked(c.Sync.Aktif);
    EditPeriyot->setText(QString::number(c.Sync.Periyot));
    // Any unit other than "dakika", compared without case, shows as seconds.
    ComboPeriyotBirim->setCurrentIndex(AsciiEqualsNoCase(c.Sync.Birim, "dakika") ? 1 : 0);
    // The enum's int value is the combo index; a value outside smFromMerkez to smBoth shows as
    // index 0.
    auto modeIndex = [](TSyncMode mode) { return mode >= smFromMerkez && mode <= smBoth ? int(mode) : 0; };
    ComboUrunler->setCurrentIndex(modeIndex(c.Sync.UrunlerMode));
    ComboSatislar->setCurrentIndex(modeIndex(c.Sync.SatislarMode));
    CheckBackupAktif->setChecked(c.Backup.Aktif);
    EditBackupKlasor->setText(ToQt(c.Backup.Klasor));
    // Example: Saat1 9 selects index 3 (09:00). Saat1 20 is outside 6 to 14, so index 5 (11:00) is
    // selected. Saat2 falls back to 21:00 in the same way.
    ComboSaat1->setCurrentIndex(c.Backup.Saat1 >= 6 && c.Backup.Saat1 <= 14 ? c.Backup.Saat1 - 6 : 5);
    ComboSaat2->setCurrentIndex(c.Backup.Saat2 >= 15 && c.Backup.Saat2 <= 23 ? c.Backup.Saat2 - 15 : 6);
    // A SaklaSure not in kSaklaDays, such as 10, shows as 7 days.
    int sakla = 1;
    for (int i = 0; i < 4; ++i)
        if (c.Backup.SaklaSure == kSaklaDays[i]) sakla = i;
    ComboSakla->setCurrentIndex(sakla);
    CheckServerAktif->setChecked(c.Server.Aktif);
    EditServerPort->setText(QString::number(c.Server.Port));

    // A zero time point counts as never synced; the tooltip then shows only the last status text.
    if (state.LastSyncTime.time_since_epoch().count() > 0) {
        LabelLastSync->setText(QStringLiteral("Son Sync: ") + ToQt(FormatDateTime("dd.mm hh:nn", state.LastSyncTime)));
        LabelLastSync->setToolTip(
            ToQt(FormatDateTime("dd.mm.yyyy hh:nn:ss", state.LastSyncTime) + "\n" + state.LastSyncStatus));
    } else {
        LabelLastSync->setText(QStringLiteral("Son Sync: ---"));
        LabelLastSync->setToolTip(ToQt(state.LastSyncStatus));
    }
}

void TMainForm::ControlsToConfig() {
    // Starts from the store's config, so fields without a control here, such as Server.TcpPort,
    // keep their values.
    TAppConfig c = FStore.Config();
    c.Local.Host = ToUtf8(EditLocalHost->text());
    // A text that is not a port falls back to the panel's default: 3307 here, 3306 for Merkez.
    c.Local.Port = PortFromText(EditLocalPort->text(), 3307);
    c.Local.Database = ToUtf8(EditLocalDatabase->text());
    c.Local.User = ToUtf8(EditLocalUser->text());
    c.Local.Password = ToUtf8(EditLocalPassword->text());
    c.Merkez.Host = ToUtf8(EditMerkezHost->text());
    c.Merkez.Port = PortFromText(EditMerkezPort->text(), 3306);
    c.Merkez.Database = ToUtf8(EditMerkezDatabase->text());
    c.Merkez.User = ToUtf8(EditMerkezUser->text());
    c.Merkez.Password = ToUtf8(EditMerkezPassword->text());
    c.Sync.Aktif = CheckSyncAktif->isChecked();
    // Any int that WholeNumber accepts is stored, sign included; text that is not a number stores
    // 30.
    c.Sync.Periyot = WholeNumber(EditPeriyot->text(), 30);
    c.Sync.Birim = ComboPeriyotBirim->currentIndex() == 1 ? "dakika" : "saniye";
    // Indexes 1 to 3 are cast directly to TSyncMode; anything else is stored as disabled.
    auto mode = [](int index) { return index >= 1 && index <= 3 ? TSyncMode(index) : smDisabled; };
    c.Sync.UrunlerMode = mode(ComboUrunler->currentIndex());
    c.Sync.SatislarMode = mode(ComboSatislar->currentIndex());
    c.Backup.Aktif = CheckBackupAktif->isChecked();
    c.Backup.Klasor = ToUtf8(EditBackupKlasor->text());
    // The inverse of the mapping in ConfigToControls: index plus 6 here, index plus 15 below.
    c.Backup.Saat1 = ComboSaat1->currentIndex() + 6;
    c.Backup.Saat2 = ComboSaat2->currentIndex() + 15;
    const int sakla = ComboSakla->currentIndex();
    // An index outside the table stores 7 days.
    c.Backup.SaklaSure = sakla >= 0 && sakla < 4 ? kSaklaDays[sakla] : 7;
    c.Server.Aktif = CheckServerAktif->isChecked();
    c.Server.Port = PortFromText(EditServerPort->text(), 3001);
    FStore.SetConfig(c);
}

bool TMainForm::SaveConfiguration() {
    // Runs outside the try, so an exception here reaches the caller's Guard or closeEvent, not the
    // box below.
    ControlsToConfig();
    try {
        // A file the store could not read is kept beside the new one, not silently replaced.
        if (FConfigUnreadable && fs::exists(FStore.ConfigPath()))
            fs::copy_file(FStore.ConfigPath(), FStore.ConfigPath() + ".bak", fs::copy_options::overwrite_existing);
        FStore.SaveConfig();
    } catch (const std::exception& e) {
        Box(QMessageBox::Critical, ToQt(e.what()));
        // The flags stay set, so closing still warns about unsaved changes and the backup copy is
        // made again on the next try.
        return false;
    }
    FConfigUnreadable = false;
    FConfigChanged = false;
    AddLog(QStringLiteral("Ayarlar kaydedildi"));
    Box(QMessageBox::Information,
        QStringLiteral("Ayarlar kaydedildi.\r\n\r\nDeğişikliklerin etkin olmasi için servisi yeniden başlatın."));
    return true;
}

void TMainForm::BtnSaveClick() {
    // The Ctrl+S shortcut also reaches this handler; the busy check drops it during a wait.
    if (IsBusy()) return;
    Guard([this] { SaveConfiguration(); });
}

void TMainForm::BtnBackupGozatClick() {
    Guard([this] {
        const QString current = EditBackupKlasor->text();
        std::error_code ec;
        // The error_code form keeps a missing or unreadable path from throwing; the dialog then
        // opens with no start folder.
        const QString start = fs::is_directory(ToUtf8(current), ec) ? current : QString();
        const QString folder =
            qt::ChooseFolder(this, QStringLiteral("Yedekleme Klasoru Secin"), start,
                             QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
        // An empty result means the dialog was cancelled, and nothing changes.
        if (folder.isEmpty()) return;
        EditBackupKlasor->setText(folder);
        // setText does not emit textEdited, so the change is marked here by hand.
        FConfigChanged = true;
    });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // FormCloseQuery
    bool close = !FConfigChanged;
    if (!close) {
        switch (Box(QMessageBox::Question, QStringLiteral("Kaydedilmemis degisiklikler var. Kaydetmek ister misiniz?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
        case QMessageBox::Yes:
            // SaveConfiguration catches its own save errors but not those from ControlsToConfig,
            // which end up here.
            try {
                close = SaveConfiguration();
            } catch (const std::exception& e) {
                Box(QMessageBox::Critical, ToQt(e.what()));
            }
            break;
        case QMessageBox::No:
            close = true;
            break;
        default:
            break;
        }
    }
    if (!close) {
        event->ignore();
        return;
    }
    // The monitor is a separate top-level window, so it is hidden here instead of closing with
    // this form.
    if (FTcpMonitor) FTcpMonitor->hide();
    event->accept();
}

void TMainForm::AddLog(const QString& text) {
    // Each line added here is prefixed with the time of day; lines from the log file in
    // AppendLogLines are not.
    MemoLog->appendPlainText(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QStringLiteral(" | ") + text);
    MemoLog->verticalScrollBar()->setValue(MemoLog->verticalScrollBar()->maximum());
}

// ---- dialogs, errors and waits ----

QMessageBox::StandardButton TMainForm::Box(QMessageBox::Icon icon, const QString& text,
                                           QMessageBox::StandardButtons buttons) {
    return ManagerBox(this, icon, text, buttons);
}

// Catches only std::exception. The busy state is reset so the event filter is gone before the
// error box shows; other exception types pass on.
template <class F> void TMainForm::Guard(F body) {
    try {
        body();
    } catch (const std::exception& e) {
        if (IsBusy()) FRunner->SetBusy(false);
        Box(QMessageBox::Critical, ToQt(e.what()));
    }
}

void TMainForm::Pause(int ms) {
    // The sleep goes through FRunner->Run, the same path as the other waits of this form.
    FRunner->Run([ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

// The runner calls this when its busy state changes; the filter is installed on the whole
// application, so it sees input for every widget.
void TMainForm::ShowBusy(bool busy) {
    if (busy)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // While a wait runs the window paints, but the user's input to it waits with it.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
        // Only widgets whose top-level window is this form are held back; other windows, such as
        // the TCP monitor, still take input.
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == this && IsBusy()) return true;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- service control ----

int TMainForm::QueryServiceState() {
    try {
        // The service state as an int; UpdateServiceStatus maps these values to the display.
        return int(FServices->Query(kServiceName));
    } catch (...) {
        return -1; // unreachable or unreadable: as not installed
    }
}

QString TMainForm::ServiceToolTip() const {
    // The tooltip names the service layer in use and the command the install button runs.
    const QString layer = platform::SystemdRunning() ? QStringLiteral("Servis katmanı: systemd")
                                                     : QStringLiteral("Servis katmanı: kayıt klasörü ") +
                                                           ToQt(platform::DefaultServiceStateDir().string());
    return layer + QStringLiteral("\nKur: ") + ToQt(ServerExe()) + QStringLiteral(" /install");
}

void TMainForm::UpdateServiceStatus() {
    const int state = QueryServiceState();
    struct TRow {
        QColor Fill;
        QString Text;
        QColor TextColor;
        bool Install, Uninstall, Start, Stop;
    };
    std::optional<TRow> row;
    switch (state) {
    // Each row sets the light, its text, and which of install, uninstall, start and stop are
    // enabled; in the two pending states all four are disabled.
    case 1:
        row = TRow{kRed, QStringLiteral("Durduruldu"), kRed, false, true, true, false};
        break;
    case 2:
        row = TRow{kYellow, QStringLiteral("Başlatiliyor..."), kOlive, false, false, false, false};
        break;
    case 3:
        row = TRow{kYellow, QStringLiteral("Durduruluyor..."), kOlive, false, false, false, false};
        break;
    case 4:
        row = TRow{kLime, QStringLiteral("Calişiyor"), kGreen, false, false, false, true};
        break;
    case -1:
        row = TRow{kSilver, QStringLiteral("Kurulu değil"), kGrey, true, false, false, false};
        break;
    default:
        // Any other state leaves row empty.
        break;
    }
    if (row) {
        SetStatus(ShapeServiceStatus, LabelServiceStatus, row->Fill, row->Text, row->TextColor);
        BtnServiceInstall->setEnabled(row->Install);
        BtnServiceUninstall->setEnabled(row->Uninstall);
        BtnServiceStart->setEnabled(row->Start);
        BtnServiceStop->setEnabled(row->Stop);
    } else {
        // Paused or pending a continue or pause: shown as unknown, the buttons as they were.
        SetStatus(ShapeServiceStatus, LabelServiceStatus, kSilver, QStringLiteral("Bilinmiyor"), kGrey);
    }
    // Only the running and stopped states have their own text in the header.
    LabelStatus->setText(state == 4   ? QStringLiteral("Durum: Aktif")
                         : state == 1 ? QStringLiteral("Durum: Durduruldu")
                                      : QStringLiteral("Durum: ---"));
    const QString tip = ServiceToolTip();
    LabelServiceStatus->setToolTip(tip);
    ShapeServiceStatus->setToolTip(tip);
}

std::optional<TAdminRun> TMainForm::RunServerExe(const std::string& switchText) {
    // Returns nullopt when the program file is missing, after a box. When the program did not
    // start, it returns the run after a box. Otherwise it returns the run after a 500 ms pause and
    // a status refresh. Callers tell these cases apart.
    const std::string program = ServerExe();
    std::error_code ec;
    if (!fs::exists(program, ec)) {
        InfoBox(QStringLiteral("VelmarServer bulunamadi!\r\n") + ToQt(program));
        return std::nullopt;
    }
    const TAdminRun run = FRunner->Run([&] {
        // Runs the server program elevated with the given switch, limited to 10 seconds; Run hands
        // back the lambda's result.
        return RunAsAdministrator({program, switchText}, std::chrono::milliseconds(10000));
    });
    if (!run.Started) {
        InfoBox(QStringLiteral("Islem basarisiz! Yonetici olarak calistirmayi deneyin."));
        return run;
    }
    Pause(500);
    UpdateServiceStatus();
    return run;
}

void TMainForm::BtnServiceInstallClick() {
    if (IsBusy()) return;
    Guard([this] {
        // Busy is set around the whole step, so the timers skip and input is held even between the
        // runner's own waits.
        FRunner->SetBusy(true);
        const std::optional<TAdminRun> run = RunServerExe("/install");
        FRunner->SetBusy(false);
        // Logged whatever the outcome; a failure follows as a second line.
        AddLog(QStringLiteral("Servis kurulumu başlatıldı"));
        if (!run)
            AddLog(QStringLiteral("Servis kurulamadı: VelmarServer bulunamadi"));
        else if (!run->Started)
            AddLog(QStringLiteral("Servis kurulamadı: ") + ToQt(run->Error));
        else if (!run->TimedOut && run->ExitCode != 0)
            AddLog(QStringLiteral("Servis kurulamadı: ") + ToQt(ErrorLine(*run)));
    });
}

void TMainForm::BtnServiceUninstallClick() {
    if (IsBusy()) return;
    Guard([this] {
        if (Box(QMessageBox::Question, QStringLiteral("Servisi kaldırmak istediğinizden emin misiniz?"),
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        FRunner->SetBusy(true);
        const std::optional<TAdminRun> run = RunServerExe("/uninstall");
        FRunner->SetBusy(false);
        // Logged as removed only when it is: a program still running after the wait counts by the state.
        QString error;
        if (!run)
            error = QStringLiteral("VelmarServer bulunamadi");
        else if (!run->Started)
            error = ToQt(run->Error);
        else if (run->TimedOut ? QueryServiceState() != -1 : run->ExitCode != 0)
            error = run->TimedOut ? QStringLiteral("VelmarServer 10 saniyede bitmedi") : ToQt(ErrorLine(*run));
        AddLog(error.isEmpty() ? QStringLiteral("Servis kaldırıldı")
                               : QStringLiteral("Servis kaldırılamadı: ") + error);
    });
}

void TMainForm::ServiceRequest(bool start) {
    if (IsBusy()) return;
    Guard([this, start] {
        FRunner->SetBusy(true);
        // Start and Stop report failure by exception; the lambda turns that into a message, so the
        // outcome comes back from Run as a string that is empty on success.
        const std::string error = FRunner->Run([this, start] {
            try {
                if (start)
                    FServices->Start(kServiceName);
                else
                    FServices->Stop(kServiceName);
                return std::string();
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        });
        // Logged as done only when the request was taken.
        if (start)
            AddLog(error.empty() ? QStringLiteral("Servis başlatıldı")
                                 : QStringLiteral("Servis başlatılamadı: ") + ToQt(error));
        else
            AddLog(error.empty() ? QStringLiteral("Servis durduruldu")
                                 : QStringLiteral("Servis durdurulamadı: ") + ToQt(error));
        // The state is read after a one-second pause, once the busy state has ended.
        Pause(1000);
        FRunner->SetBusy(false);
        UpdateServiceStatus();
    });
}

void TMainForm::BtnServiceStartClick() {
    ServiceRequest(true);
}

void TMainForm::BtnServiceStopClick() {
    ServiceRequest(false);
}

void TMainForm::BtnServiceRefreshClick() {
    if (IsBusy()) return;
    UpdateServiceStatus();
}

void TMainForm::TimerStatusTimer() {
    if (IsBusy()) return; // no tick inside a wait
    UpdateServiceStatus();
}

// ---- connection tests ----

std::pair<bool, std::string> TMainForm::TestDbConnection(const std::string& host, int port, const std::string& database,
                                                         const std::string& user, const std::string& password) {
    // Opens a MySQL connection with these settings and asks the server for its version. Returns
    // true with the version (empty if no row came), or false with the error text of any
    // std::exception.
    try {
        TDbConnectionSettings settings;
        settings.ProviderName = TMySQLProvider::kName;
        settings.Server = host;
        settings.Port = port;
        settings.Database = database;
        settings.UserName = user;
        settings.Password = password;
        settings.UseUnicode = true;
        TDbConnection connection(settings);
        connection.Open();
        TDbQuery query(connection, "SELECT VERSION() AS ver");
        query.Open();
        std::string version;
        if (!query.Eof()) version = query.FieldByName("ver").AsString();
        return {true, version};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

void TMainForm::DbTest(bool local) {
    if (IsBusy()) return;
    QLineEdit* host = local ? EditLocalHost : EditMerkezHost;
    // Only the Merkez host is required; an empty local host is passed on as typed.
    if (!local && host->text().trimmed().isEmpty()) {
        InfoBox(QStringLiteral("Merkez host adresi girilmedi!"));
        return;
    }
    const std::string hostText = ToUtf8(host->text());
    const int port = PortFromText((local ? EditLocalPort : EditMerkezPort)->text(), local ? 3307 : 3306);
    const std::string database = ToUtf8((local ? EditLocalDatabase : EditMerkezDatabase)->text());
    const std::string user = ToUtf8((local ? EditLocalUser : EditMerkezUser)->text());
    const std::string password = ToUtf8((local ? EditLocalPassword : EditMerkezPassword)->text());

    // The wait cursor is restored on both paths, and only then does an exception from the run go
    // on to Guard.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::pair<bool, std::string> result;
    try {
        result = FRunner->Run([&] { return TestDbConnection(hostText, port, database, user, password); });
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();

    TShape* shape = local ? ShapeLocalStatus : ShapeMerkezStatus;
    QLabel* label = local ? LabelLocalStatus : LabelMerkezStatus;
    const QString name = local ? QStringLiteral("Local DB") : QStringLiteral("Merkez DB");
    const QString text = ToQt(result.second);
    // On success, the label shows the server's version.
    if (result.first) {
        SetStatus(shape, label, kLime, QStringLiteral("OK - ") + text, kGreen);
        AddLog(name + QStringLiteral(" baglantisi basarili: ") + text);
    } else {
        SetStatus(shape, label, kRed, QStringLiteral("Hata"), kRed);
        AddLog(name + QStringLiteral(" hatasi: ") + text);
        InfoBox(QStringLiteral("Baglanti hatasi:\r\n") + text);
    }
}

void TMainForm::BtnLocalTestClick() {
    Guard([this] { DbTest(true); });
}

void TMainForm::BtnMerkezTestClick() {
    Guard([this] { DbTest(false); });
}

void TMainForm::BtnServerTestClick() {
    if (IsBusy()) return;
    Guard([this] {
        const QString portText = EditServerPort->text();
        const QString url = QStringLiteral("http://127.0.0.1:") + portText + QStringLiteral("/test");
        THttpResult result;
        if (PortFromText(portText, 0) == 0) {
            // Not a port: the URL is not valid, and nothing is sent.
            result.Error = QStringLiteral("Gecersiz URL: ") + url;
        } else {
            THttpCall call;
            call.Url = url;
            call.ConnectTimeoutMs = 2000;
            call.AnswerTimeoutMs = 2000;
            // Busy while Request's local loop runs, so the window paints but holds input and the
            // timers skip.
            FRunner->SetBusy(true);
            result = FHttp->Request(call);
            FRunner->SetBusy(false);
        }
        // Not Ok means no HTTP answer: a time-out, a network error or an invalid URL; its Error
        // text is logged.
        if (!result.Ok) {
            SetStatus(ShapeServerStatus, LabelServerStatus, kRed, QStringLiteral("Baglanti yok"), kRed);
            AddLog(QStringLiteral("API Test hatasi: ") + result.Error);
        } else if (result.Status == 200) {
            SetStatus(ShapeServerStatus, LabelServerStatus, kLime, QStringLiteral("Calisiyor"), kGreen);
            // The body is read as UTF-8.
            AddLog(QStringLiteral("API Test basarili: ") + QString::fromUtf8(result.Body));
        } else {
            // Any other status is shown on the label only, with no log line.
            SetStatus(ShapeServerStatus, LabelServerStatus, kRed,
                      QStringLiteral("Hata: ") + QString::number(result.Status), kRed);
        }
    });
}

void TMainForm::BtnTestAPIClick() {
    // Runs the same test as the server group's Test button.
    BtnServerTestClick();
}

// ---- request buttons ----

void TMainForm::RequestBox(const QString& text, const QString& logLine) {
    // Shows the text and logs the line; nothing else is done here.
    if (IsBusy()) return;
    Guard([&] {
        InfoBox(text);
        AddLog(logLine);
    });
}

void TMainForm::BtnBackupNowClick() {
    RequestBox(QStringLiteral("Manuel yedekleme icin servisi calistirin ve log dosyasini kontrol edin."),
               QStringLiteral("Manuel yedekleme istendi"));
}

void TMainForm::BtnUrunlerAlClick() {
    RequestBox(
        QStringLiteral("Urunler merkezden alinacak.\r\nBu islem servis tarafindan yapilir.\r\nServisin calisiyor "
                       "oldugundan emin olun."),
        QStringLiteral("Manuel sync: Urunler merkezden al"));
}

void TMainForm::BtnUrunlerGonderClick() {
    RequestBox(QStringLiteral("Urunler merkeze gonderilecek.\r\nBu islem servis tarafindan yapilir."),
               QStringLiteral("Manuel sync: Urunler merkeze gonder"));
}

void TMainForm::BtnSatislarAlClick() {
    RequestBox(QStringLiteral("Satislar merkezden alinacak.\r\nBu islem servis tarafindan yapilir."),
               QStringLiteral("Manuel sync: Satislar merkezden al"));
}

void TMainForm::BtnSatislarGonderClick() {
    RequestBox(QStringLiteral("Satislar merkeze gonderilecek.\r\nBu islem servis tarafindan yapilir."),
               QStringLiteral("Manuel sync: Satislar merkeze gonder"));
}

// ---- log view ----

void TMainForm::AppendLogLines(const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        MemoLog->appendPlainText(ToQt(line));
    // The counter follows the tail's own count of lines read from the current file, which restarts
    // when the file is replaced or cut.
    FLastLogLine = int(FLogTail.LineCount());
    // Scrolls only when lines arrived, so an idle tick leaves the view where the user put it.
    if (!lines.empty()) MemoLog->verticalScrollBar()->setValue(MemoLog->verticalScrollBar()->maximum());
}

void TMainForm::LoadLogTail() {
    // Shows the last 50 lines; from then on, the tail follows the file.
    AppendLogLines(FLogTail.Tail(50));
}

void TMainForm::TimerLogTimer() {
    if (IsBusy()) return; // no tick inside a wait
    AppendLogLines(FLogTail.ReadNew());
}

void TMainForm::BtnLogClearClick() {
    MemoLog->clear();
    FLastLogLine = 0;
    // With the position reset, the next tick reads the whole current file into the emptied view,
    // which keeps at most 10000 lines.
    FLogTail.Restart();
}

void TMainForm::BtnLogOpenClick() {
    if (IsBusy()) return;
    Guard([this] {
        const std::string path = LogFile();
        std::error_code ec;
        // The error_code form makes an unreadable path count as missing instead of throwing.
        if (fs::exists(path, ec))
            platform::ShellOpen(path);
        else
            InfoBox(QStringLiteral("Log dosyasi bulunamadi:\r\n") + ToQt(path));
    });
}

// ---- TCP monitor ----

void TMainForm::BtnTcpMonitorClick() {
    Guard([this] {
        // Created on first use and kept, so later clicks show the same window again.
        if (!FTcpMonitor) FTcpMonitor = std::make_unique<TfrmTcpMonitor>();
        // The HTTP port comes from the edit, falling back to 3001; the TCP port comes from the
        // store's config as last loaded or saved.
        const int port = PortFromText(EditServerPort->text(), 3001);
        // The hub's port as configured, not guessed from the HTTP port.
        FTcpMonitor->SetServerInfo(QStringLiteral("127.0.0.1"), port, FStore.Config().Server.TcpPort);
        FTcpMonitor->show();
        FTcpMonitor->raise();
        FTcpMonitor->activateWindow();
    });
}

} // namespace velmar::manager
