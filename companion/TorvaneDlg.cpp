/*
 * Runs the companion's login dialog. A login page checks a name and password against the stored
 * accounts. An information page offers links to the manual and the website, plus an About box.
 * Both links open through one opener held in a function-local static, which SetUrlOpener replaces
 * for every dialog at once. The constructor wires every button and link, then shows the login page
 * with focus on the name field. A failed check starts a timer, and OnLogin ignores presses until
 * kFailurePauseMs has passed.
 */
#include "companion/TorvaneDlg.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenu>

#include "common/Log.h"
#include "common/Utilities.h"
#include "companion/AboutDlg.h"
#include "companion/CompanionMessages.h"
#include "companion/KeyGuard.h"
#include "store/Accounts.h"
#include "store/Settings.h"
#include "ui_TorvaneDlg.h"
#include "uikit/Translator.h"

namespace {
constexpr char kWebsiteSetting[] = "WebsiteUrl";
constexpr char kDefaultWebsite[] = "https://torvane.example/";
constexpr char kManualFile[] = "Manual/Torvane-User-Manual.html";

// The opener is a function-local static, so it is made on first use and shared by every dialog. By
// default it hands the URL to the desktop's handler.
CTorvaneDlg::UrlOpener& OpenerSlot() {
    static CTorvaneDlg::UrlOpener opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}

// The href is a dummy: the linkActivated handlers ignore it and open the target themselves. The
// text is HTML-escaped because the labels show rich text.
QString Link(const QString& text) { return QString("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()); }
}  // namespace

void CTorvaneDlg::SetUrlOpener(UrlOpener opener) {
    // An empty opener puts the desktop default back, so tests can reset it by passing nothing.
    OpenerSlot() = opener ? std::move(opener) : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QString CTorvaneDlg::ManualPath() {
    // The package's read-only resources, else the program home (a build tree is both).
    for (const std::string& folder :
         {ResourcesFolderFor(QCoreApplication::applicationDirPath().toStdString()), ProgramDirectory()}) {
        // The candidates are tried in order and the first existing file wins. If neither exists
        // the result is empty, which OpenManual reports as a failure.
        const std::string path = folder + "/" + kManualFile;
        if (FileExists(path)) return QString::fromStdString(path);
    }
    return {};
}

QUrl CTorvaneDlg::WebsiteUrl() {
    std::string text;
    try {
        // A read that throws is logged and leaves the text empty, which falls through to the
        // default without a warning.
        text = ReadSetting(kWebsiteSetting).value_or(std::string());
    } catch (const std::exception& e) {
        GetLogger()->Error("%s: %s", "CTorvaneDlg::WebsiteUrl", e.what());
    }
    // A web page, nothing else: the setting must not make the link run a program or open a file.
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == "https" || url.scheme() == "http") && !url.host().isEmpty()) return url;
    if (!text.empty()) GetLogger()->Warning("%s: not a web address: %s", "CTorvaneDlg::WebsiteUrl", text.c_str());
    return QUrl(kDefaultWebsite);
}

CTorvaneDlg::CTorvaneDlg(QWidget* parent) : CBaseDlg("Torvane", parent, false), m_ui(new Ui::TorvaneDlg) {
    m_ui->setupUi(this);
    setObjectName("TorvaneDlg");
    m_ui->edit_password->setEchoMode(QLineEdit::Password);
    m_ui->edit_password->setStyleSheet("lineedit-password-character: 9679;");  // U+25CF
    // The links are reached by Tab and opened by Return as well as by a click.
    for (QLabel* link : {m_ui->link_manual, m_ui->link_website}) {
        link->setTextFormat(Qt::RichText);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        link->setFocusPolicy(Qt::StrongFocus);
    }
    m_ui->link_manual->setText(Link(Tr("Download user manual")));
    // The label shows the address read at construction; OpenWebsite reads the setting again on
    // each activation.
    m_ui->link_website->setText(Link(WebsiteUrl().toString()));
    connect(m_ui->link_manual, &QLabel::linkActivated, this, [this] { OpenManual(); });
    connect(m_ui->link_website, &QLabel::linkActivated, this, [this] { OpenWebsite(); });
    connect(m_ui->btn_about, &QPushButton::clicked, this, &CTorvaneDlg::ShowAbout);
    // The header's menu stands where a window's system menu would.
    m_ui->header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->header, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(Tr("&About Torvane..."), this, &CTorvaneDlg::ShowAbout);
        menu.exec(m_ui->header->mapToGlobal(at));
    });
    connect(m_ui->btn_login, &QPushButton::clicked, this, &CTorvaneDlg::OnLogin);
    connect(m_ui->btn_info, &QPushButton::clicked, this, [this] { ShowInfoPage(true); });
    connect(m_ui->btn_return, &QPushButton::clicked, this, [this] { ShowInfoPage(false); });
    connect(m_ui->btn_min, &QPushButton::clicked, this, &QWidget::showMinimized);
    FinishSetup();
    IgnoreSpaceOnButtons(this);
    // Starts on the login page; btn_info and btn_return switch between the two pages.
    ShowInfoPage(false);
    m_ui->edit_name->setFocus();
}

CTorvaneDlg::~CTorvaneDlg() { delete m_ui; }

void CTorvaneDlg::ShowInfoPage(bool show) {
    m_ui->page_info->setVisible(show);
    m_ui->page_login->setVisible(!show);
    m_ui->btn_info->setVisible(!show);
}

void CTorvaneDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CTorvaneDlg::OpenManual() {
    const QString path = ManualPath();
    // An empty path and a refused open give the same message.
    if (path.isEmpty() || !OpenerSlot()(QUrl::fromLocalFile(path)))
        ShowMessage(Tr("The user manual cannot be opened."), kCompanionTitle, 0);
}

void CTorvaneDlg::OpenWebsite() {
    if (!OpenerSlot()(WebsiteUrl())) ShowMessage(Tr("The website cannot be opened."), kCompanionTitle, 0);
}

void CTorvaneDlg::OnLogin() {
    // Presses within kFailurePauseMs of the last failure are dropped silently. With a failure at 0
    // ms, a press at 600 ms does nothing and one at 1200 ms is checked.
    if (m_lastFailure.isValid() && m_lastFailure.elapsed() < kFailurePauseMs) return;
    int match = -1;
    try {
        // Only a result of 0 counts as a match; an exception is treated like a mismatch.
        match = CheckAdmin(m_ui->edit_name->text().toStdString(), m_ui->edit_password->text().toStdString());
    } catch (const std::exception&) {
        match = -1;
    }
    if (match == 0) {
        Close(kConfirmed);
        return;
    }
    ShowMessage("Please input correct name and password!", kCompanionTitle, MB_TYPE_OK);
    // The timer restarts on each failure, so every failed attempt begins a new pause.
    m_lastFailure.start();
}
