/*
 * Runs the backup tool's main window: it builds every widget in code, decides whether settings and
 * backups live beside the program or in the user's XDG folders, and passes the loaded settings to
 * a TBackupEngine. Each action follows one pattern: refuse while busy, run inside Guard, ask for
 * confirmation, SetBusy(true), show the log tab, let FRunner->Run carry out the engine call,
 * refresh the affected list and report, then SetBusy(false). SetBusy goes to the work runner,
 * which calls back ShowBusy to lock or unlock the controls. Engine log and progress callbacks
 * reach the widgets only through FRunner->Post.
 */
#include "backup_tool/uMain.h"

#include "platform/uProgramPath.h"

#include "backup_tool/uConfirm.h"
#include "backup_tool/uIniFile.h"
#include "backup_tool/uLook.h"
#include "platform/uSecret.h"
#include "qt/uDialogSeam.h"
#include "qt/uQtText.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace velmar::backuptool {

namespace fs = std::filesystem;

namespace {

// Every key this window reads or writes is kept under this one section.
const char* const kSection = "Database";

QString Q(const std::string& text) {
    return qt::ToQt(text);
}
std::string S(const QString& text) {
    return qt::ToUtf8(text);
}

// A port as typed: a decimal integer, or the default when the text is not one.
int PortFromText(const std::string& text) {
    // The whole text must be digits: "3306" gives 3306, while "3306 ", "33a", an empty text or a
    // number too large for int all give kDefaultPort.
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end ? value : kDefaultPort;
}

// Whether files can be made in `folder` (tried, not guessed from its mode bits).
bool FolderWritable(const fs::path& folder) {
    // mkstemp replaces the XXXXXX in place and creates the file, so the name is built in a
    // writable string; the probe file is removed again at once.
    std::string probe = (folder / ".velmarbackup-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// A folder of the user's from the XDG variable, or its default below the home folder.
fs::path XdgFolder(const char* variable, const char* fallback) {
    // Only an absolute value counts. Otherwise the folder is built under HOME, or under / when
    // HOME is unset or empty; for example HOME=/home/op gives /home/op/.config for
    // XDG_CONFIG_HOME.
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / fallback;
}

// Shows every character of a password as "*".
class TStarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Returned as the character code; all other hints take the base style's answer.
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Builds a read-only list: whole rows are selected one at a time, the given widths apply to the
// leading columns, and the last column takes the rest of the width.
QTableWidget* MakeList(const QString& name, const QStringList& columns, const QList<int>& widths) {
    auto* list = new QTableWidget(0, int(columns.size()));
    list->setObjectName(name);
    list->setHorizontalHeaderLabels(columns);
    for (int i = 0; i < widths.size(); ++i)
        list->setColumnWidth(i, widths[i]);
    list->horizontalHeader()->setStretchLastSection(true);
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->verticalHeader()->hide();
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setFont(UiFont(16));
    list->setWordWrap(false);
    return list;
}

void AddRow(QTableWidget* list, const QStringList& cells, bool checkable = false) {
    const int row = list->rowCount();
    list->insertRow(row);
    for (int col = 0; col < cells.size(); ++col) {
        auto* item = new QTableWidgetItem(cells[col]);
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Only the first cell of a checkable row gets a box, starting unchecked; GetCheckedTables
        // reads that cell and takes the name from column 1.
        if (checkable && col == 0) {
            flags |= Qt::ItemIsUserCheckable;
            item->setCheckState(Qt::Unchecked);
        }
        item->setFlags(flags);
        list->setItem(row, col, item);
    }
}

} // namespace

fs::path CurrentExecutable() {
    const auto exe = platform::ProgramPath();
    std::error_code ec;
    // Without a known program path, the name is placed in the current folder. If that cannot be
    // found either, ec is set, the folder is empty, and the result is the relative path
    // VelmarBackup.
    return exe.empty() ? fs::current_path(ec) / "VelmarBackup" : exe;
}

// ---- running the engine ----

template <class F> void TfrmMain::Guard(F body) {
    try {
        body();
    } catch (const std::exception& e) {
        // An exception thrown between SetBusy(true) and SetBusy(false) would leave the controls
        // locked, so the busy state is cleared here before the error box.
        if (IsBusy()) SetBusy(false);
        ShowErrorBox(QStringLiteral("Beklenmeyen bir hata oluştu.\r\n\r\nDetay: ") + Q(e.what()));
    }
}

// ---- creation ----

TfrmMain::TfrmMain(fs::path exePath, TClock& clock, QWidget* parent)
    : QWidget(parent), FExePath(std::move(exePath)),
      FRunner(new qt::TWorkRunner(this, [this](bool isBusy) { ShowBusy(isBusy); })) {
    // Widgets come first, because the code below writes into edtVelmarRoot, the log and the lists.
    BuildWindow();

    // Beside the program, unless its folder cannot be written (an installation owned by root): then in
    // the user's own folders.
    FBesideProgram = FolderWritable(FExePath.parent_path());
    if (FBesideProgram) {
        // With the program at /opt/x/VelmarBackup this gives /opt/x/VelmarBackup.ini and
        // /opt/x/DB_Backups; otherwise it gives ~/.config/VelmarPay/VelmarBackup.ini and
        // ~/.local/share/VelmarPay/DB_Backups.
        FSettingsFile = fs::path(FExePath).replace_extension(".ini");
        FBackupRoot = FExePath.parent_path() / "DB_Backups";
    } else {
        FSettingsFile = XdgFolder("XDG_CONFIG_HOME", ".config") / "VelmarPay" /
                        fs::path(FExePath.filename()).replace_extension(".ini");
        FBackupRoot = XdgFolder("XDG_DATA_HOME", ".local/share") / "VelmarPay" / "DB_Backups";
    }

    // FormCreate
    FEngine = std::make_unique<TBackupEngine>(clock);
    FEngine->SetOnLog([this](const std::string& msg, bool isError) { OnLog(msg, isError); });
    FEngine->SetOnProgress(
        [this](int percent) { FRunner->Post([this, percent] { ProgressBar1->setValue(percent); }); });
    // Shown until LoadSettings replaces it with the saved root, or keeps it as the default when
    // none is saved.
    edtVelmarRoot->setText(Q(FExePath.parent_path().string()));
    // Under Guard, a failure in the settings or the lists shows an error box and the window still
    // opens.
    Guard([this] {
        LoadSettings();
        if (!FBesideProgram)
            AppendLog(QStringLiteral("Program klasörüne yazılamıyor; ayarlar ve yedekler kullanıcı klasöründe: ") +
                          Q(FSettingsFile.string()) + QStringLiteral(", ") + Q(FBackupRoot.string()),
                      false);
        RefreshFullBackups();
        RefreshTableBackups();
    });
    PageControl1->setCurrentIndex(0);
    // The table list asks the server: only once the window shows, so a server that does not answer never
    // leaves the operator without a window.
    QTimer::singleShot(0, this, [this] {
        Guard([this] { RefreshTables(); });
        // FStarting stays true until this first table refresh has run, also when it failed with an
        // error box.
        FStarting = false;
    });
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::BuildWindow() {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("VelmarPay Veritabanı Yedekleme"));
    setFont(UiFont(12));
    FillBackground(this, Qt::white);
    resize(765, 515);
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(BuildLeftPanel());
    // Only the right part grows with the window; the left panel keeps its fixed 250-pixel width.
    layout->addWidget(BuildRightPart(), 1);
}

QWidget* TfrmMain::BuildLeftPanel() {
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("pnlLeft"));
    panel->setFixedWidth(250);
    FillBackground(panel, QColor(0x34, 0x49, 0x5E));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("VelmarPay\nYedekleme Merkezi"));
    title->setObjectName(QStringLiteral("lblTitle"));
    title->setFixedHeight(69);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(UiFont(18, QFont::DemiBold));
    FillBackground(title, QColor(0x1A, 0xBC, 0x9C));
    SetTextColor(title, Qt::white);
    column->addWidget(title);
    auto* line = new QWidget;
    line->setFixedHeight(2);
    FillBackground(line, QColor(0x66, 0x7A, 0x73));
    column->addWidget(line);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(20, 14, 20, 6);
    buttons->setSpacing(6);
    // Each button calls its handler through a member pointer and joins the button column in the
    // order it is made.
    auto makeButton = [&](const char* name, const QString& caption, void (TfrmMain::*handler)()) {
        auto* button = new QPushButton(caption);
        button->setObjectName(QLatin1String(name));
        button->setFixedSize(210, 35);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, handler);
        buttons->addWidget(button);
        return button;
    };
    btnFullBackup = makeButton("btnFullBackup", QStringLiteral("🖾  Tam Yedek Al"), &TfrmMain::btnFullBackupClick);
    btnTableBackup = makeButton("btnTableBackup", QStringLiteral("📃  Tablo Yedekle"), &TfrmMain::btnTableBackupClick);
    btnFullRestore = makeButton("btnFullRestore", QStringLiteral("🔃  Tam Geri Yükle"), &TfrmMain::btnFullRestoreClick);
    btnTableRestore = makeButton("btnTableRestore", QStringLiteral("🔄  Tablo Yükle"), &TfrmMain::btnTableRestoreClick);
    btnOpenFolder = makeButton("btnOpenFolder", QStringLiteral("📁  Klasörü Aç"), &TfrmMain::btnOpenFolderClick);
    btnRefresh = makeButton("btnRefresh", QStringLiteral("🔸  Yenile"), &TfrmMain::btnRefreshClick);
    // Only while an operation runs: stops its child program.
    btnCancelOperation = makeButton("btnCancelOperation", QStringLiteral("İptal"), &TfrmMain::btnCancelOperationClick);
    btnCancelOperation->hide();
    column->addLayout(buttons);
    // The stretch pushes the settings panel to the bottom of the column.
    column->addStretch(1);

    pnlSettings = new QWidget;
    pnlSettings->setObjectName(QStringLiteral("pnlSettings"));
    pnlSettings->setFixedHeight(175);
    // ShowBusy disables this whole panel, so settings cannot be changed or saved during an
    // operation.
    FillBackground(pnlSettings, QColor(0x71, 0xBD, 0xA5));
    auto* grid = new QGridLayout(pnlSettings);
    grid->setContentsMargins(12, 8, 12, 10);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(5);
    auto* heading = new QLabel(QStringLiteral("Ayarlar"));
    heading->setFont(UiFont(14, QFont::DemiBold));
    SetTextColor(heading, Qt::white);
    grid->addWidget(heading, 0, 0, 1, 2);
    auto addField = [&](int row, const QString& caption, const char* name) {
        auto* label = new QLabel(caption);
        SetTextColor(label, Qt::white);
        auto* edit = new QLineEdit;
        edit->setObjectName(QLatin1String(name));
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        return edit;
    };
    edtVelmarRoot = addField(1, QStringLiteral("Root:"), "edtVelmarRoot");
    edtDBName = addField(2, QStringLiteral("DB:"), "edtDBName");
    edtPort = addField(3, QStringLiteral("Port:"), "edtPort");
    edtPassword = addField(4, QStringLiteral("Pass:"), "edtPassword");
    // The root is chosen, not typed: the event filter turns a double-click on it into the folder
    // dialog.
    edtVelmarRoot->setReadOnly(true);
    edtVelmarRoot->setCursor(Qt::PointingHandCursor);
    edtVelmarRoot->installEventFilter(this);
    edtPassword->setEchoMode(QLineEdit::Password);
    auto* stars = new TStarPasswordStyle;
    // Parented to the edit so the style is deleted together with it.
    stars->setParent(edtPassword);
    edtPassword->setStyle(stars);
    btnSaveSettings = new QPushButton(QStringLiteral("Kaydet"));
    btnSaveSettings->setObjectName(QStringLiteral("btnSaveSettings"));
    btnSaveSettings->setCursor(Qt::PointingHandCursor);
    connect(btnSaveSettings, &QPushButton::clicked, this, &TfrmMain::btnSaveSettingsClick);
    grid->addWidget(btnSaveSettings, 5, 1);
    column->addWidget(pnlSettings);
    return panel;
}

QWidget* TfrmMain::BuildRightPart() {
    auto* part = new QWidget;
    part->setObjectName(QStringLiteral("pnlRight"));
    FillBackground(part, QColor(0xEC, 0xF4, 0xF1));
    auto* column = new QVBoxLayout(part);
    column->setContentsMargins(8, 8, 8, 0);
    column->setSpacing(4);

    PageControl1 = new QTabWidget;
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // All four tabs whole: the window widens beyond its design width when the fonts need it.
    PageControl1->tabBar()->setUsesScrollButtons(false);
    PageControl1->tabBar()->setExpanding(false);
    PageControl1->setElideMode(Qt::ElideNone);
    auto addTab = [&](const char* name, const QString& caption, QWidget* content) {
        auto* page = new QWidget;
        page->setObjectName(QLatin1String(name));
        auto* fill = new QVBoxLayout(page);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(content);
        PageControl1->addTab(page, caption);
        return page;
    };

    lvFullBackups =
        MakeList(QStringLiteral("lvFullBackups"),
                 {QStringLiteral("#"), QStringLiteral("Dosya Adı"), QStringLiteral("Tarih / Saat")}, {45, 300, 150});
    lvTableBackups =
        MakeList(QStringLiteral("lvTableBackups"),
                 {QStringLiteral("#"), QStringLiteral("Dosya Adı"), QStringLiteral("Tablo")}, {45, 300, 150});
    lvTables = MakeList(QStringLiteral("lvTables"), {QStringLiteral("#"), QStringLiteral("Tablo Adı")}, {60, 400});
    // A double-click restores only when it leaves a row selected, the same check the restore
    // button makes.
    connect(lvFullBackups, &QTableWidget::cellDoubleClicked, this, [this] {
        if (!SelectedFileName(lvFullBackups).isEmpty()) btnFullRestoreClick();
    });
    connect(lvTableBackups, &QTableWidget::cellDoubleClicked, this, [this] {
        if (!SelectedFileName(lvTableBackups).isEmpty()) btnTableRestoreClick();
    });
    // Each click on a check box changes column 0 and updates the count. Code that sets many boxes
    // at once blocks these signals and counts once afterwards.
    connect(lvTables, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == 0) UpdateSelectedCount();
    });

    tabFullBackups = addTab("tabFullBackups", QStringLiteral("  🖾 Tam Yedekler  "), lvFullBackups);
    tabTableBackups = addTab("tabTableBackups", QStringLiteral("  📃 Tablo Yedekleri  "), lvTableBackups);

    auto* tablesPage = new QWidget;
    auto* tablesColumn = new QVBoxLayout(tablesPage);
    tablesColumn->setContentsMargins(0, 0, 0, 0);
    tablesColumn->setSpacing(0);
    auto* bar = new QWidget;
    FillBackground(bar, Qt::white);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 6, 8, 6);
    btnSelectAll = new QPushButton(QStringLiteral("✓ Tümünü Seç"));
    btnSelectAll->setObjectName(QStringLiteral("btnSelectAll"));
    btnSelectNone = new QPushButton(QStringLiteral("✗ Seçimi Kaldır"));
    btnSelectNone->setObjectName(QStringLiteral("btnSelectNone"));
    lblSelectedCount = new QLabel(QStringLiteral("0 tablo seçili"));
    lblSelectedCount->setObjectName(QStringLiteral("lblSelectedCount"));
    SetTextColor(lblSelectedCount, QColor(0x34, 0x98, 0xDB));
    connect(btnSelectAll, &QPushButton::clicked, this, &TfrmMain::btnSelectAllClick);
    connect(btnSelectNone, &QPushButton::clicked, this, &TfrmMain::btnSelectNoneClick);
    barRow->addWidget(btnSelectAll);
    barRow->addWidget(btnSelectNone);
    barRow->addSpacing(12);
    barRow->addWidget(lblSelectedCount);
    barRow->addStretch(1);
    tablesColumn->addWidget(bar);
    tablesColumn->addWidget(lvTables, 1);
    // Tab order matters: index 0, chosen in the constructor, is the full backups list.
    tabTables = addTab("tabTables", QStringLiteral("  🗁 Tablolar  "), tablesPage);

    memoLog = new QPlainTextEdit;
    memoLog->setObjectName(QStringLiteral("memoLog"));
    memoLog->setReadOnly(true);
    // Consolas where it is installed, else the system's fixed-width font.
    QFont logFont = qt::PixelFont(QStringLiteral("Consolas"), 16);
    // The family list falls back in order, and the monospace hint covers a system that has
    // neither.
    logFont.setFamilies({QStringLiteral("Consolas"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    logFont.setStyleHint(QFont::Monospace);
    memoLog->setFont(logFont);
    memoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    tabLog = addTab("tabLog", QStringLiteral("  📜 İşlem Kaydı  "), memoLog);
    column->addWidget(PageControl1, 1);

    auto* status = new QWidget;
    status->setObjectName(QStringLiteral("pnlStatus"));
    status->setFixedHeight(55);
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 2, 0, 2);
    lblBackupDir = new QLabel;
    lblBackupDir->setObjectName(QStringLiteral("lblBackupDir"));
    lblBackupDir->setFixedWidth(400);
    lblBackupDir->setWordWrap(true);
    lblBackupDir->setFont(UiFont(16));
    lblStatus = new QLabel(QStringLiteral("Hazır"));
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    SetTextColor(lblStatus, Qt::gray);
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setFixedWidth(85);
    ProgressBar1->setTextVisible(false);
    statusRow->addWidget(lblBackupDir);
    statusRow->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(lblStatus, 0, Qt::AlignRight);
    right->addWidget(ProgressBar1);
    statusRow->addLayout(right);
    column->addWidget(status);
    return part;
}

// ---- settings ----

void TfrmMain::LoadSettings() {
    // Held in an optional so that an unreadable file is logged and every key then takes its
    // fallback, instead of stopping the load.
    std::optional<TIniFile> ini;
    try {
        ini.emplace(FSettingsFile);
    } catch (const TIniError& e) {
        AppendLog(QStringLiteral("Ayar dosyası okunamadı. Detay: ") + Q(e.what()), true);
    }
    auto read = [&](const char* key, const std::string& fallback) {
        return ini ? ini->ReadString(kSection, key, fallback) : fallback;
    };
    const std::string exeFolder = FExePath.parent_path().string();
    const std::string root = read("VelmarRoot", exeFolder);
    const std::string db = read("DBName", kDefaultDBName);
    const std::string port = read("Port", std::to_string(kDefaultPort));
    std::string password;
    try {
        // A password that cannot be unprotected is logged and left empty, and the other settings
        // still load.
        password = platform::UnprotectSecret(read("Password", kDefaultPassword), platform::TKeyScope::ksUser);
    } catch (const platform::TSecretError& e) {
        AppendLog(QStringLiteral("Kayıtlı şifre çözülemedi. Detay: ") + Q(e.what()), true);
    }
    edtVelmarRoot->setText(Q(root));
    edtDBName->setText(Q(db));
    edtPort->setText(Q(port));
    edtPassword->setText(Q(password));

    FEngine->SetVelmarRoot(root);
    // The client programs are looked for under the root; for example /srv/velmar gives
    // /srv/velmar/mariadb/bin.
    FEngine->SetMySQLBin(root + "/mariadb/bin");
    FEngine->SetDBName(db);
    // Backups are split by database: DB name shop gives DB_Backups/shop below FBackupRoot.
    FEngine->SetBackupDir((FBackupRoot / db).string());
    // An unusable port text stays as typed in the edit, but the engine gets kDefaultPort.
    FEngine->SetPort(PortFromText(port));
    FEngine->SetPassword(password);
    // The settings path is shown only when it is not beside the program.
    lblBackupDir->setText(QStringLiteral("Yedek Klasörü: ") + Q(FEngine->BackupDir()) +
                          (FBesideProgram ? QString() : QStringLiteral("\nAyarlar: ") + Q(FSettingsFile.string())));
}

void TfrmMain::SaveSettings() {
    std::error_code ec;
    fs::create_directories(FSettingsFile.parent_path(), ec);
    // The file is read again first, so keys and sections this window does not know are written
    // back unchanged.
    TIniFile ini(FSettingsFile);
    // Protected before anything is written: the password never reaches the file in the clear.
    const std::string password = platform::ProtectSecret(S(edtPassword->text()), platform::TKeyScope::ksUser);
    ini.WriteString(kSection, "VelmarRoot", S(edtVelmarRoot->text()));
    ini.WriteString(kSection, "DBName", S(edtDBName->text()));
    ini.WriteString(kSection, "Port", S(edtPort->text()));
    ini.WriteString(kSection, "Password", password);
    ini.UpdateFile();
    // Reloading hands the engine the values just saved, with the backup folder and port derived
    // again.
    LoadSettings();
    AppendLog(QStringLiteral("Ayarlar kaydedildi."), false);
}

// ---- lists ----

void TfrmMain::RefreshLists() {
    RefreshFullBackups();
    RefreshTableBackups();
    RefreshTables();
}

void TfrmMain::RefreshFullBackups() {
    lvFullBackups->setRowCount(0);
    const auto names = FEngine->GetFullBackups();
    // The timestamp follows the database name and "_full_": yyyymmdd_hhnn.
    const qsizetype stampAt = Q(FEngine->DBName()).size() + 6;
    int number = 0;
    for (const auto& file : names) {
        const QString name = Q(file);
        const QString stamp = name.mid(stampAt, 13);
        // A name too short to hold all 13 stamp characters shows a dash instead of a date.
        const QString date = stamp.size() < 13 ? QStringLiteral("-")
                                               : stamp.mid(6, 2) + "." + stamp.mid(4, 2) + "." + stamp.mid(0, 4) + " " +
                                                     stamp.mid(9, 2) + ":" + stamp.mid(11, 2);
        AddRow(lvFullBackups, {QString::number(++number), name, date});
    }
    // The status line reports the number of full backups after each refresh.
    lblStatus->setText(QStringLiteral("Tam Yedek: %1 adet").arg(lvFullBackups->rowCount()));
}

void TfrmMain::RefreshTableBackups() {
    lvTableBackups->setRowCount(0);
    int number = 0;
    for (const auto& file : FEngine->GetTableBackups())
        AddRow(lvTableBackups, {QString::number(++number), Q(file), Q(TBackupEngine::ExtractTableName(file))});
}

void TfrmMain::RefreshTables() {
    // The server query runs through the runner, and the list is filled only afterwards.
    const auto tables = FRunner->Run([this] { return FEngine->GetTables(); });
    // Blocked so that filling the checkable rows does not recount once per row; one count follows
    // at the end.
    const QSignalBlocker quiet(lvTables);
    lvTables->setRowCount(0);
    int number = 0;
    for (const auto& table : tables)
        AddRow(lvTables, {QString::number(++number), Q(table)}, true);
    UpdateSelectedCount();
}

QString TfrmMain::SelectedFileName(QTableWidget* list) const {
    // Column 1 holds the file name in the backup lists and the table name in lvTables, so
    // SelectedTable can reuse this. With single selection, at most one row comes back.
    const auto rows = list->selectionModel()->selectedRows(1);
    return rows.isEmpty() ? QString() : rows.first().data().toString();
}

QString TfrmMain::SelectedTable() const {
    return SelectedFileName(lvTables);
}

QStringList TfrmMain::GetCheckedTables() const {
    QStringList names;
    for (int row = 0; row < lvTables->rowCount(); ++row)
        if (lvTables->item(row, 0)->checkState() == Qt::Checked) names << lvTables->item(row, 1)->text();
    return names;
}

void TfrmMain::UpdateSelectedCount() {
    const auto count = GetCheckedTables().size();
    // No checked table reads as Seçim yok rather than as a count of zero.
    lblSelectedCount->setText(count == 0 ? QStringLiteral("Seçim yok") : QStringLiteral("%1 tablo seçili").arg(count));
}

// ---- log and busy state ----

void TfrmMain::OnLog(const std::string& Msg, bool IsError) {
    // The message is converted now and held by value, because the posted call may run after this
    // reference is gone.
    FRunner->Post([this, text = Q(Msg), IsError] { AppendLog(text, IsError); });
}

void TfrmMain::AppendLog(const QString& Msg, bool IsError) {
    QString text = Msg;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Trailing line ends are cut because appendPlainText starts its own line; a message ending in
    // \r\n would otherwise leave a blank line.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    const QString stamp = QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) +
                          (IsError ? QStringLiteral("] HATA: ") : QStringLiteral("] "));
    memoLog->appendPlainText(stamp + text);
    // Moving to the end scrolls the newest line into view.
    memoLog->moveCursor(QTextCursor::End);
    memoLog->ensureCursorVisible();
    // The start of the lines stays in view, not the end of the last one.
    memoLog->horizontalScrollBar()->setValue(0);
}

void TfrmMain::SetBusy(bool IsBusy) {
    // The runner owns the busy state and calls ShowBusy back through the lambda given in the
    // constructor.
    FRunner->SetBusy(IsBusy);
}

void TfrmMain::ShowBusy(bool IsBusy) {
    // The cancel flag is cleared as each operation starts, so an earlier cancel does not stop the
    // next one.
    if (IsBusy) FEngine->ClearCancel();
    for (QWidget* w : std::initializer_list<QWidget*>{btnFullBackup, btnTableBackup, btnFullRestore, btnTableRestore,
                                                      btnRefresh, pnlSettings, btnSelectAll, btnSelectNone})
        w->setEnabled(!IsBusy);
    // Override cursors stack in Qt, so each busy start must be matched by exactly one end for the
    // normal cursor to return.
    if (IsBusy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
    if (!IsBusy) ProgressBar1->setValue(0);
    // The cancel button is shown only while busy. btnOpenFolder is not in the list above and stays
    // usable throughout.
    btnCancelOperation->setVisible(IsBusy);
    btnCancelOperation->setEnabled(IsBusy);
}

void TfrmMain::btnCancelOperationClick() {
    FEngine->Cancel();
    // Disabled after one click; ShowBusy enables it again when the next operation starts.
    btnCancelOperation->setEnabled(false);
    AppendLog(QStringLiteral("İptal ediliyor..."), false);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edtVelmarRoot && event->type() == QEvent::MouseButtonDblClick) {
        edtVelmarRootClick();
        // The event is consumed, so the read-only edit does not also select a word.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- actions ----

void TfrmMain::edtVelmarRootClick() {
    if (IsBusy()) return;
    const QString folder = qt::ChooseFolder(this, QStringLiteral("VelmarPay Klasörünü Seçin"), edtVelmarRoot->text());
    // An empty result means the dialog was cancelled. Only an existing folder is taken, and it
    // reaches the engine only after Kaydet.
    if (!folder.isEmpty() && fs::is_directory(S(folder))) edtVelmarRoot->setText(folder);
}

void TfrmMain::btnSaveSettingsClick() {
    if (IsBusy()) return;
    Guard([this] {
        SaveSettings();
        // Lists are refreshed after saving because a new DB name or root changes the backup folder
        // and the server being asked.
        RefreshLists();
    });
}

void TfrmMain::btnRefreshClick() {
    if (IsBusy()) return;
    Guard([this] {
        RefreshLists();
        AppendLog(QStringLiteral("Listeler yenilendi."), false);
    });
}

void TfrmMain::btnOpenFolderClick() {
    Guard([this] { FEngine->OpenBackupFolder(); });
}

void TfrmMain::btnSelectAllClick() {
    const QSignalBlocker quiet(lvTables);
    for (int row = 0; row < lvTables->rowCount(); ++row)
        lvTables->item(row, 0)->setCheckState(Qt::Checked);
    UpdateSelectedCount();
}

void TfrmMain::btnSelectNoneClick() {
    const QSignalBlocker quiet(lvTables);
    for (int row = 0; row < lvTables->rowCount(); ++row)
        lvTables->item(row, 0)->setCheckState(Qt::Unchecked);
    UpdateSelectedCount();
}

void TfrmMain::btnFullBackupClick() {
    if (IsBusy()) return;
    Guard([this] {
        if (!TurkceOnay(QStringLiteral("Tam Yedek Al"),
                        QStringLiteral("Veritabanının tam yedeği alınacak.\r\n\r\nDevam etmek istiyor musunuz?"),
                        ctQuestion))
            return;
        SetBusy(true);
        PageControl1->setCurrentWidget(tabLog);
        std::string file;
        // FullBackup fills file with the new backup's name, which the success dialog shows.
        if (FRunner->Run([&] { return FEngine->FullBackup(file); })) {
            RefreshFullBackups();
            TurkceOnayDetay(QStringLiteral("Başarılı"), QStringLiteral("Yedek başarıyla alındı!"), Q(file), ctInfo);
        } else {
            TurkceOnay(QStringLiteral("Hata"),
                       QStringLiteral("Yedek alınamadı!\r\n\r\nDetaylar için Log sekmesini kontrol edin."), ctDanger);
        }
        // Busy lasts until the result dialog is closed; an exception thrown before this point is
        // cleared by Guard.
        SetBusy(false);
    });
}

void TfrmMain::btnTableBackupClick() {
    if (IsBusy()) return;
    Guard([this] {
        QStringList tables = GetCheckedTables();
        // With nothing checked, the highlighted row of the Tables tab stands in for a single
        // table.
        if (tables.isEmpty() && !SelectedTable().isEmpty()) tables << SelectedTable();
        if (tables.isEmpty()) {
            PageControl1->setCurrentWidget(tabTables);
            TurkceOnay(QStringLiteral("Uyarı"),
                       QStringLiteral("Lütfen \"Tablolar\" sekmesinden yedeklenecek tabloları işaretleyin."),
                       ctWarning);
            return;
        }
        // One table gets a short question; several get a question with the table names listed in
        // its details.
        const bool confirmed =
            tables.size() == 1
                ? TurkceOnay(QStringLiteral("Tablo Yedekle"),
                             QStringLiteral("\"%1\" tablosu yedeklenecek.\r\n\r\nDevam etmek istiyor musunuz?")
                                 .arg(tables.first()),
                             ctQuestion)
                : TurkceOnayDetay(
                      QStringLiteral("Tablo Yedekle"),
                      QStringLiteral("%1 tablo yedeklenecek. Devam etmek istiyor musunuz?").arg(tables.size()),
                      tables.join(QStringLiteral("\r\n")), ctQuestion);
        if (!confirmed) return;
        SetBusy(true);
        PageControl1->setCurrentWidget(tabLog);
        const auto n = tables.size();
        int succeeded = 0, failed = 0;
        // Cancel is checked between tables: the running table finishes, and tables not reached
        // count as neither succeeded nor failed.
        for (qsizetype k = 1; k <= n && !FEngine->CancelRequested(); ++k) {
            AppendLog(QStringLiteral("--- %1/%2 ---").arg(k).arg(n), false);
            const std::string table = S(tables[k - 1]);
            std::string file;
            if (FRunner->Run([&] { return FEngine->TableBackup(table, file); }))
                ++succeeded;
            else
                ++failed;
            // Progress follows whole tables: with 3 tables the bar shows 33, 67 and 100.
            ProgressBar1->setValue(qRound(double(k) / double(n) * 100.0));
        }
        RefreshTableBackups();
        // Any failure gives both counts in a warning; otherwise only the successes are reported.
        if (failed > 0)
            TurkceOnayDetay(QStringLiteral("Tamamlandı"), QStringLiteral("Yedekleme tamamlandı."),
                            QStringLiteral("Başarılı: %1\r\nBaşarısız: %2").arg(succeeded).arg(failed), ctWarning);
        else
            TurkceOnay(QStringLiteral("Başarılı"), QStringLiteral("%1 tablo başarıyla yedeklendi!").arg(succeeded),
                       ctInfo);
        SetBusy(false);
    });
}

void TfrmMain::btnFullRestoreClick() {
    if (IsBusy()) return;
    Guard([this] {
        const QString file = SelectedFileName(lvFullBackups);
        if (file.isEmpty()) {
            PageControl1->setCurrentWidget(tabFullBackups);
            TurkceOnay(QStringLiteral("Uyarı"),
                       QStringLiteral("Lütfen \"Tam Yedekler\" sekmesinden yüklenecek yedeği seçin."), ctWarning);
            return;
        }
        // Two separate confirmations are needed before the database is replaced.
        if (!TurkceOnayDetay(QStringLiteral("⚠️ DİKKAT - Tam Geri Yükleme"),
                             QStringLiteral("Bu işlem mevcut veritabanını SİLECEK ve yedeği yükleyecek!\r\n\r\n"
                                            "Tüm mevcut veriler KAYBOLACAK!\r\n\r\nDevam etmek istiyor musunuz?"),
                             QStringLiteral("Seçilen yedek: ") + file, ctDanger))
            return;
        if (!TurkceOnay(QStringLiteral("⚠️ SON UYARI"),
                        QStringLiteral("Bu işlem GERİ ALINAMAZ!\r\n\r\nGerçekten devam etmek istiyor musunuz?"),
                        ctDanger))
            return;
        SetBusy(true);
        PageControl1->setCurrentWidget(tabLog);
        // Full backups are looked up in BackupDir, while table backups are looked up in TablesDir.
        const std::string path = FEngine->BackupDir() + "/" + S(file);
        if (FRunner->Run([&] { return FEngine->FullRestore(path); })) {
            // The table list is requested again, because the restore replaced the database's
            // tables.
            RefreshTables();
            TurkceOnay(QStringLiteral("Başarılı"), QStringLiteral("Veritabanı başarıyla yüklendi!"), ctInfo);
        } else {
            TurkceOnay(QStringLiteral("Hata"),
                       QStringLiteral("Yükleme başarısız!\r\n\r\nDetaylar için Log sekmesini kontrol edin."), ctDanger);
        }
        SetBusy(false);
    });
}

void TfrmMain::btnTableRestoreClick() {
    if (IsBusy()) return;
    Guard([this] {
        const QString file = SelectedFileName(lvTableBackups);
        if (file.isEmpty()) {
            PageControl1->setCurrentWidget(tabTableBackups);
            TurkceOnay(QStringLiteral("Uyarı"),
                       QStringLiteral("Lütfen \"Tablo Yedekleri\" sekmesinden yüklenecek yedeği seçin."), ctWarning);
            return;
        }
        // The table name comes from the backup's file name, not from the Tables tab.
        const QString table = Q(TBackupEngine::ExtractTableName(S(file)));
        TRestoreMethod method;
        switch (TurkceSecim(QStringLiteral("Yükleme Yöntemi Seçin"),
                            QStringLiteral("\"%1\" tablosu için yükleme yöntemi:\r\n\r\n"
                                           "• SİL/OLUŞTUR: Tabloyu tamamen sil, yeniden oluştur\r\n"
                                           "• TEMİZLE: Verileri sil, yapıyı koru\r\n"
                                           "• EKLE: Mevcut verilere ekle")
                                .arg(table),
                            {QStringLiteral("Sil/Oluştur"), QStringLiteral("Temizle"), QStringLiteral("Ekle")})) {
        // The choice index follows the button order; any other result, such as a closed dialog,
        // ends without restoring.
        case 0:
            method = rmDropCreate;
            break;
        case 1:
            method = rmTruncate;
            break;
        case 2:
            method = rmInsert;
            break;
        default:
            return;
        }
        if (!TurkceOnayDetay(
                QStringLiteral("Tablo Geri Yükle"),
                QStringLiteral("\"%1\" tablosu yüklenecek.\r\n\r\nDevam etmek istiyor musunuz?").arg(table),
                QStringLiteral("Yedek: ") + file, ctQuestion))
            return;
        SetBusy(true);
        PageControl1->setCurrentWidget(tabLog);
        const std::string path = FEngine->TablesDir() + "/" + S(file);
        // The restore gets the table name taken from the file name and the method chosen above.
        if (FRunner->Run([&] { return FEngine->TableRestore(path, S(table), method); }))
            TurkceOnay(QStringLiteral("Başarılı"), QStringLiteral("Tablo başarıyla yüklendi!"), ctInfo);
        else
            TurkceOnay(QStringLiteral("Hata"),
                       QStringLiteral("Tablo yüklenemedi!\r\n\r\nDetaylar için Log sekmesini kontrol edin."), ctDanger);
        SetBusy(false);
    });
}

} // namespace velmar::backuptool
