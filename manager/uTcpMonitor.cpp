/*
 * Builds a Qt window that asks an HTTP service whether its TCP hub is running, lists the hub's
 * clients and posts broadcast texts to it. The constructor builds the widgets, then FormCreate
 * sets the default address and the grid; SetServerInfo may later replace the address, which Base
 * turns into the prefix of every request. Showing the window runs both queries at once and starts
 * a 2-second timer, and hiding it stops the timer. Poll allows one request per endpoint at a time
 * through a pending flag that its callback clears. Replies go to ShowStatus and ShowClients, which
 * parse the JSON body and update the status shape, the labels and the grid.
 */
#include "manager/uTcpMonitor.h"

#include "manager/uBoxes.h"
#include "manager/uHttpClient.h"
#include "manager/uShape.h"
#include "qt/uLook.h"
#include "qt/uQtText.h"
#include "shared/uJsonText.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <boost/json.hpp>

#include <charconv>
#include <stdexcept>

namespace velmar::manager {

namespace json = boost::json;

namespace {

// The window, the title, the status label and the client count all use this font family.
const QString kFamily = QStringLiteral("Segoe UI");
// Navy colours the title and the client count. While the hub runs, lime fills the status shape and
// green colours its label; red marks both when the hub is stopped or cannot be reached.
const QColor kNavy(0x00, 0x00, 0x80);
const QColor kLime(0x00, 0xFF, 0x00);
const QColor kGreen(0x00, 0x80, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);

// One grid column: its header text, its width in pixels, and the client member whose value fills
// it.
struct TColumn {
    const char* Header;
    int Width;
    const char* Member;
};
// The order here is the grid's column order. SetupGrid and ShowClients both loop over exactly
// seven columns, so an added entry needs those counts changed as well.
const TColumn kColumns[] = {{"Client ID", 100, "id"},         {"IP", 100, "ip"},
                            {"Cihaz Adi", 120, "deviceName"}, {"Tip", 80, "clientType"},
                            {"Platform", 80, "platform"},     {"Baglanti", 130, "connectedAt"},
                            {"Son Ping", 130, "lastPing"}};

// A JSON document, or nothing when the text is not JSON.
std::optional<json::value> ParseJson(const QByteArray& body) {
    boost::system::error_code ec;
    // A parse failure is reported through ec rather than by an exception, so a malformed body
    // becomes nullopt.
    json::value value = json::parse(json::string_view(body.constData(), std::size_t(body.size())), ec);
    if (ec) return std::nullopt;
    return value;
}

// A member's value as the grid shows it: strings as they are, numbers and booleans as their text, "-"
// for a missing or null member. Objects and arrays cannot be shown.
QString CellText(const json::object& client, const char* member) {
    const json::value* v = client.if_contains(member);
    if (!v || v->is_null()) return QStringLiteral("-");
    switch (v->kind()) {
    case json::kind::string:
        return qt::ToQt(std::string_view(v->get_string()));
    case json::kind::bool_:
        return v->get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    case json::kind::int64:
        return QString::number(v->get_int64());
    case json::kind::uint64:
        return QString::number(v->get_uint64());
    case json::kind::double_: {
        char buf[64];
        // With no format given, to_chars writes the shortest text that reads back to the same
        // double, so 0.5 becomes "0.5". If it ever failed, ec would be set and the cell would get
        // an empty string.
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v->get_double());
        return QString::fromLatin1(buf, ec == std::errc() ? int(end - buf) : 0);
    }
    default:
        // Objects and arrays end up here. The exception stops the whole grid update, and
        // ShowClients shows its message in the count label.
        throw std::runtime_error(std::string("'") + member + "' metin olarak okunamadi");
    }
}

} // namespace

// FHttp takes the window as its parent. The widgets must exist before FormCreate runs, because its
// SetupGrid configures GridClients.
TfrmTcpMonitor::TfrmTcpMonitor(QWidget* parent) : QWidget(parent), FHttp(new THttpClient(this)) {
    BuildWindow();
    FormCreate();
}

// The widgets, the timer and FHttp are all children of the window, so QWidget's destructor
// releases them.
TfrmTcpMonitor::~TfrmTcpMonitor() = default;

void TfrmTcpMonitor::BuildWindow() {
    setObjectName(QStringLiteral("frmTcpMonitor"));
    // Qt::Window makes the form a top-level window even when it is built with a parent.
    setWindowFlag(Qt::Window);
    setWindowTitle(QStringLiteral("TCP Socket Monitor"));
    setFont(qt::PixelFont(kFamily, 12));
    qt::FillBackground(this, Qt::white);
    resize(850, 500);
    // This centres the 850 x 500 frame on the primary screen's usable area. resize comes first so
    // that rect() already has the final size. Without a primary screen the window keeps Qt's
    // default position.
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The window has three stacked parts: a fixed 55-pixel top bar, the client group with stretch
    // 3 and the log group with stretch 1. The spare height is shared 3 to 1 in favour of the grid.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 0, 8, 8);
    auto* top = new QWidget;
    top->setObjectName(QStringLiteral("PanelTop"));
    top->setFixedHeight(55);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(4, 0, 4, 0);
    LabelTitle = new QLabel(QStringLiteral("TCP Socket Monitor"));
    LabelTitle->setObjectName(QStringLiteral("LabelTitle"));
    LabelTitle->setFont(qt::PixelFont(kFamily, 16, QFont::Bold));
    qt::SetTextColor(LabelTitle, kNavy);
    // The shape and label start in the stopped look; the first status reply sets the real state.
    ShapeStatus = new TShape(QStringLiteral("ShapeStatus"), kRed, 16);
    LabelStatus = new QLabel(QStringLiteral("TCP Server: KAPALI"));
    LabelStatus->setObjectName(QStringLiteral("LabelStatus"));
    LabelStatus->setFont(qt::PixelFont(kFamily, 12, QFont::Bold));
    LabelStatus->setMinimumWidth(130);
    qt::SetTextColor(LabelStatus, kRed);
    EditBroadcastMsg = new QLineEdit;
    EditBroadcastMsg->setObjectName(QStringLiteral("EditBroadcastMsg"));
    EditBroadcastMsg->setPlaceholderText(QStringLiteral("Broadcast mesaji..."));
    BtnBroadcast = new QPushButton(QStringLiteral("Broadcast"));
    BtnBroadcast->setObjectName(QStringLiteral("BtnBroadcast"));
    connect(BtnBroadcast, &QPushButton::clicked, this, &TfrmTcpMonitor::BtnBroadcastClick);
    BtnRefresh = new QPushButton(QStringLiteral("Yenile"));
    BtnRefresh->setObjectName(QStringLiteral("BtnRefresh"));
    connect(BtnRefresh, &QPushButton::clicked, this, &TfrmTcpMonitor::BtnRefreshClick);
    row->addWidget(LabelTitle);
    row->addSpacing(16);
    row->addWidget(ShapeStatus);
    row->addWidget(LabelStatus);
    row->addSpacing(10);
    // Stretch 1 gives the message field all the width the bar has left over.
    row->addWidget(EditBroadcastMsg, 1);
    row->addWidget(BtnBroadcast);
    row->addWidget(BtnRefresh);
    column->addWidget(top);

    GroupClients = new QGroupBox(QStringLiteral(" Bagli Clientlar "));
    GroupClients->setObjectName(QStringLiteral("GroupClients"));
    auto* clients = new QVBoxLayout(GroupClients);
    LabelClientCount = new QLabel(QStringLiteral("Bagli Client: 0"));
    LabelClientCount->setObjectName(QStringLiteral("LabelClientCount"));
    LabelClientCount->setFont(qt::PixelFont(kFamily, 12, QFont::Bold));
    qt::SetTextColor(LabelClientCount, kNavy);
    GridClients = new QTableWidget;
    GridClients->setObjectName(QStringLiteral("GridClients"));
    // Selection works on whole rows, one at a time, and cells cannot be edited: the grid is only a
    // view that ShowClients rebuilds.
    GridClients->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridClients->setSelectionMode(QAbstractItemView::SingleSelection);
    GridClients->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridClients->verticalHeader()->hide();
    GridClients->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    GridClients->setWordWrap(false);
    clients->addWidget(LabelClientCount);
    clients->addWidget(GridClients, 1);
    column->addWidget(GroupClients, 3);

    GroupLog = new QGroupBox(QStringLiteral(" Log "));
    GroupLog->setObjectName(QStringLiteral("GroupLog"));
    auto* log = new QHBoxLayout(GroupLog);
    MemoLog = new QPlainTextEdit;
    MemoLog->setObjectName(QStringLiteral("MemoLog"));
    MemoLog->setReadOnly(true);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Once the log holds 10000 lines, the oldest are dropped as new ones arrive, so a window left
    // open does not grow without limit.
    MemoLog->setMaximumBlockCount(10000);
    MemoLog->setFont(qt::PixelFont(QStringLiteral("Consolas"), 11));
    BtnClearLog = new QPushButton(QStringLiteral("Temizle"));
    BtnClearLog->setObjectName(QStringLiteral("BtnClearLog"));
    connect(BtnClearLog, &QPushButton::clicked, this, &TfrmTcpMonitor::BtnClearLogClick);
    log->addWidget(MemoLog, 1);
    log->addWidget(BtnClearLog, 0, Qt::AlignTop);
    column->addWidget(GroupLog, 1);

    TimerRefresh = new QTimer(this);
    TimerRefresh->setObjectName(QStringLiteral("TimerRefresh"));
    // Polls are 2 s apart. Only showEvent starts this timer.
    TimerRefresh->setInterval(2000);
    connect(TimerRefresh, &QTimer::timeout, this, &TfrmTcpMonitor::TimerRefreshTimer);
}

void TfrmTcpMonitor::FormCreate() {
    // These defaults stay in use until SetServerInfo is called. Base builds every request from
    // FServerIP and FHttpPort.
    FServerIP = QStringLiteral("127.0.0.1");
    FHttpPort = 3001;
    FTcpPort = 3002;
    SetupGrid();
}

void TfrmTcpMonitor::SetServerInfo(const QString& AIP, int AHttpPort, int ATcpPort) {
    FServerIP = AIP;
    FHttpPort = AHttpPort;
    FTcpPort = ATcpPort;
    // FTcpPort appears only in the title, and requests go to the HTTP port. The new address takes
    // effect from the next Poll or broadcast.
    setWindowTitle(QStringLiteral("TCP Socket Monitor - ") + AIP + QLatin1Char(':') + QString::number(ATcpPort));
}

void TfrmTcpMonitor::SetupGrid() {
    // Seven matches the number of kColumns entries, and the loop below indexes them directly.
    GridClients->setColumnCount(7);
    GridClients->setRowCount(1); // below the header: one empty row
    // Rows are 22 pixels high, and the minimum keeps them from shrinking below that.
    GridClients->verticalHeader()->setDefaultSectionSize(22);
    GridClients->verticalHeader()->setMinimumSectionSize(22);
    QStringList headers;
    for (int i = 0; i < 7; ++i) {
        headers << QLatin1String(kColumns[i].Header);
        GridClients->setColumnWidth(i, kColumns[i].Width);
    }
    GridClients->setHorizontalHeaderLabels(headers);
}

QString TfrmTcpMonitor::Base() const {
    return QStringLiteral("http://") + FServerIP + QLatin1Char(':') + QString::number(FHttpPort);
}

void TfrmTcpMonitor::AddLog(const QString& text) {
    // Each line starts with the local time in 24-hour form, for example "[14:05:09] " followed by
    // the text.
    MemoLog->appendPlainText(QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) +
                             QStringLiteral("] ") + text);
    // The log scrolls to its end so the newest line stays in view.
    MemoLog->verticalScrollBar()->setValue(MemoLog->verticalScrollBar()->maximum());
}

void TfrmTcpMonitor::showEvent(QShowEvent* event) {
    // Both refreshes run before the timer starts, so the window is filled at once rather than
    // after the first 2 s tick.
    QWidget::showEvent(event);
    if (event->spontaneous()) return; // the window system's own show of a window already shown
    // FormShow
    RefreshServerStatus();
    RefreshClients();
    TimerRefresh->start();
}

void TfrmTcpMonitor::hideEvent(QHideEvent* event) {
    // Hides that come from the window system are spontaneous, and they leave the timer running.
    QWidget::hideEvent(event);
    if (!event->spontaneous()) TimerRefresh->stop(); // nobody watches a hidden window
}

void TfrmTcpMonitor::TimerRefreshTimer() {
    // This is the same pair as a manual refresh, without the log line. Each Poll is skipped while
    // its previous request is still under way.
    RefreshServerStatus();
    RefreshClients();
}

void TfrmTcpMonitor::BtnRefreshClick() {
    RefreshServerStatus();
    RefreshClients();
    AddLog(QStringLiteral("Yenilendi"));
}

void TfrmTcpMonitor::BtnClearLogClick() {
    // Only the log is cleared; the grid and the status display stay as they are.
    MemoLog->clear();
}

// ---- status ----

void TfrmTcpMonitor::RefreshServerStatus() {
    // FStatusPending guards this endpoint apart from /clients, so a slow client list does not hold
    // back status updates.
    Poll(QStringLiteral("/status"), FStatusPending, &TfrmTcpMonitor::ShowStatus);
}

void TfrmTcpMonitor::Poll(const QString& path, bool& pending, void (TfrmTcpMonitor::*show)(const THttpResult&)) {
    if (pending) return; // the previous request is still under way
    // pending refers to one of the member flags. Because it is set before Send, a timer tick
    // during the request returns at the line above.
    pending = true;
    THttpCall call;
    call.Url = Base() + path;
    call.ConnectTimeoutMs = 1000;
    call.AnswerTimeoutMs = 1000;
    // The flag is captured by reference; it stays valid because it is a member of this window. It
    // is cleared before show is called, so the next Poll can go ahead even when show returns
    // early.
    FHttp->Send(call, [this, &pending, show](const THttpResult& result) {
        pending = false;
        (this->*show)(result);
    });
}

void TfrmTcpMonitor::SetRunning(bool running) {
    ShapeStatus->SetColor(running ? kLime : kRed);
    LabelStatus->setText(running ? QStringLiteral("TCP Server: AKTIF") : QStringLiteral("TCP Server: KAPALI"));
    qt::SetTextColor(LabelStatus, running ? kGreen : kRed);
}

void TfrmTcpMonitor::ShowStatusError() {
    ShapeStatus->SetColor(kRed);
    LabelStatus->setText(QStringLiteral("Baglanti Hatasi"));
    qt::SetTextColor(LabelStatus, kRed);
}

void TfrmTcpMonitor::ShowStatus(const THttpResult& result) {
    // A transport failure shows the error state. A non-200 answer or a body that is not JSON
    // leaves the display as it was.
    if (!result.Ok) return ShowStatusError();
    if (result.Status != 200) return;
    const std::optional<json::value> root = ParseJson(result.Body);
    if (!root) return;
    if (!root->is_object()) return ShowStatusError();
    const json::value* hub = root->get_object().if_contains("tcpsocket");
    if (!hub) return;
    if (!hub->is_object()) return ShowStatusError();
    const json::value* running = hub->get_object().if_contains("running");
    // A missing or null running member counts as stopped. Any other value that is not a boolean is
    // shown as an error.
    if (!running || running->is_null()) return SetRunning(false);
    if (!running->is_bool()) return ShowStatusError();
    SetRunning(running->get_bool());
}

// ---- clients ----

void TfrmTcpMonitor::RefreshClients() {
    Poll(QStringLiteral("/clients"), FClientsPending, &TfrmTcpMonitor::ShowClients);
}

void TfrmTcpMonitor::ShowClients(const THttpResult& result) {
    try {
        // A transport error is turned into an exception so the catch below shows it in the count
        // label as "Hata: " followed by result.Error.
        if (!result.Ok) throw std::runtime_error(qt::ToUtf8(result.Error));
        // A non-200 answer or a body that is not JSON leaves the grid and the label unchanged.
        if (result.Status != 200) return;
        const std::optional<json::value> root = ParseJson(result.Body);
        if (!root) return;
        if (!root->is_object()) throw std::runtime_error("yanit bir JSON nesnesi degil");
        const json::value* clients = root->get_object().if_contains("clients");
        // Without a clients array, only the count is reset to 0; the grid keeps the rows it
        // already had.
        if (!clients || !clients->is_array()) {
            LabelClientCount->setText(QStringLiteral("Bagli Client: 0"));
            return;
        }
        const json::array& list = clients->get_array();
        const int n = int(list.size());
        LabelClientCount->setText(QStringLiteral("Bagli Client: ") + QString::number(n));
        // At least one row stays, and clearContents then removes every old item. A list of 0
        // clients therefore leaves one blank row, while 5 clients give exactly 5 rows.
        GridClients->setRowCount(n > 0 ? n : 1);
        GridClients->clearContents();
        for (int i = 0; i < n; ++i) {
            // An entry that is not an object stops the loop partway. Rows before it keep their new
            // text, and the count label shows the error.
            if (!list[std::size_t(i)].is_object())
                throw std::runtime_error("client " + std::to_string(i) + " bir JSON nesnesi degil");
            const json::object& client = list[std::size_t(i)].get_object();
            QStringList cells;
            // All of a row's cells are built before any is placed. If CellText throws, row i is
            // left empty rather than half filled.
            for (const TColumn& column : kColumns)
                cells << CellText(client, column.Member);
            // setItem hands ownership of each new item to the grid.
            for (int c = 0; c < 7; ++c)
                GridClients->setItem(i, c, new QTableWidgetItem(cells[c]));
        }
    } catch (const std::exception& e) {
        // The error replaces the count text; any rows already filled in this update stay in the
        // grid.
        LabelClientCount->setText(QStringLiteral("Hata: ") + qt::ToQt(e.what()));
    }
}

// ---- broadcast ----

void TfrmTcpMonitor::BtnBroadcastClick() {
    const QString text = EditBroadcastMsg->text();
    // Empty text shows an information box and sends nothing. Text made only of spaces is sent.
    if (text.isEmpty()) {
        ManagerBox(this, QMessageBox::Information, QStringLiteral("Mesaj girin!"));
        return;
    }
    // Only one broadcast can be under way. The disabled button blocks further clicks, and this
    // check also covers direct calls of the slot.
    if (FBroadcastPending) return;
    std::string body = R"({"type":"message","data":{"text":)";
    // AppendJsonString supplies the text value between the fixed prefix and the two closing
    // braces.
    AppendJsonString(body, qt::ToUtf8(text));
    body += "}}";
    THttpCall call;
    call.Method = "POST";
    call.Url = Base() + QStringLiteral("/broadcast");
    call.Body = QByteArray::fromStdString(body);
    call.ContentType = "application/json";
    // Bounded, so a service that never answers cannot hold the button for good.
    call.ConnectTimeoutMs = 10000;
    call.AnswerTimeoutMs = 30000;
    FBroadcastPending = true;
    BtnBroadcast->setEnabled(false);
    // text is captured by value, so the log shows what was sent even if the field changes
    // meanwhile. The field is cleared only on a 200 answer, so text that failed to send stays for
    // another try.
    FHttp->Send(call, [this, text](const THttpResult& result) {
        FBroadcastPending = false;
        BtnBroadcast->setEnabled(true);
        if (!result.Ok) {
            AddLog(QStringLiteral("Hata: ") + result.Error);
        } else if (result.Status == 200) {
            AddLog(QStringLiteral("Broadcast gonderildi: ") + text);
            EditBroadcastMsg->clear();
        } else {
            // Any other status logs the server's reason phrase, not the response body.
            AddLog(QStringLiteral("Broadcast hatasi: ") + QString::fromUtf8(result.Reason));
        }
    });
}

} // namespace velmar::manager
