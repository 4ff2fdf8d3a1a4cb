/*
 * Handles the application's lifecycle, its deep links and its tray status menu, and opens the main
 * window in the matching mode. At launch it registers the launch agent, cleans up stored sessions,
 * builds the status menu and subscribes to the window's open and close notifications. Deep links
 * are dispatched by their raw host to signing, bulk signing or certificate retrieval, and status
 * menu items open other modes. Two flags decide whether becoming active shows the menu window
 * after a delay: opening from a link or from the status menu suppresses it. Most work goes through
 * post, which drops it once the delegate is gone.
 */
#include "KelvPCSigningSceneDelegate.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QUrlQuery>
#include <optional>
#include <string_view>

#include "LoggedLink.h"
#include "Quorvane/core/AppSettings.h"
#include "Quorvane/core/AppVersionsFileLocationSelection.h"
#include "Quorvane/core/BulkSigningCallback.h"
#include "Quorvane/core/BulkSigningRequest.h"
#include "Quorvane/core/HalcyraEnvironmentSelection.h"
#include "Quorvane/core/LaunchAgentService.h"
#include "Quorvane/core/PluginClient.h"
#include "Quorvane/core/SigningSessionDatabaseClient.h"
#include "outside/Logger/LoggerClient.h"
#include "platform/Codecs.h"
#include "platform/Workspace.h"
#include "platform/qt/Localizable.h"
#include "platform/qt/UserDefaults.h"

namespace {

// The host as the URL spells it, still percent-encoded and in its own letter case (QUrl would lower-case and
// decode it): "sign" for "quorvane://sign?x", none for "quorvane:sign" or "quorvane://".
std::optional<std::string> rawHost(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//")
        return std::nullopt;
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        authority = authority.substr(0, authority.find(']') + 1);
    } else if (const auto port = authority.rfind(':'); port != std::string_view::npos) {
        authority = authority.substr(0, port);
    }
    if (authority.empty())
        return std::nullopt;
    return std::string(authority);
}

// The query as the link spells it, between its "?" and any "#". A strict reading gives none for a link with a
// stray "%" or a blank anywhere, yet its callback may be plain to read, and the page that sent it waits.
QString rawQuery(std::string_view url) {
    const auto start = url.find('?');
    if (start == std::string_view::npos)
        return {};
    const std::string_view query = url.substr(start + 1, url.find('#', start) - start - 1);
    return QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size()));
}

// The first item of the name, percent-decoded ("+" stays "+"); none when there is no such item or it has no
// value.
std::optional<std::string> firstQueryValue(const QUrlQuery& query, const QString& name) {
    if (!query.hasQueryItem(name))
        return std::nullopt;
    QString value = query.queryItemValue(name, QUrl::FullyDecoded);
    // "request=" has an item with an empty value, so the caller treats it like a missing item.
    if (value.isEmpty())
        return std::nullopt;
    return value.toStdString();
}

}  // namespace

KelvPCSigningSceneDelegate::KelvPCSigningSceneDelegate(std::shared_ptr<SharedApplication> application,
                                                       std::shared_ptr<platform::Scheduler> scheduler,
                                                       MainWindowController& mainWindowController)
    : application_(std::move(application)),
      scheduler_(std::move(scheduler)),
      mainWindowController_(mainWindowController) {}

// The tray icon and the menu are held as raw pointers and deleted here.
KelvPCSigningSceneDelegate::~KelvPCSigningSceneDelegate() {
    delete statusItem_;
    delete statusMenu_;
}

template <class Work>
void KelvPCSigningSceneDelegate::post(Work work) {
    // The work runs on a later scheduler turn and only if the delegate is still alive; mutable
    // lets the work change its own captures.
    scheduler_->post([weak = weak_from_this(), work = std::move(work)]() mutable {
        if (auto self = weak.lock())
            work(*self);
    });
}

// --- The application's callbacks

void KelvPCSigningSceneDelegate::applicationDidFinishLaunching() {
    _launchAgentService.get()->registerService();
    _signingSessionDatabase.get()->cleanUpSessions();
    setUpStatusItem();
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<KelvPCSigningSceneDelegate> weak = weak_from_this();
    didOpenObservation_ = center.addObserver(MainWindowController::mainWindowDidOpenNotification, [weak] {
        if (auto self = weak.lock())
            self->mainWindowDidOpen();
    });
    willCloseObservation_ = center.addObserver(MainWindowController::mainWindowWillCloseNotification, [weak] {
        if (auto self = weak.lock())
            self->mainWindowWillClose();
    });
    _logger.get()->info("Application launched");
}

void KelvPCSigningSceneDelegate::applicationDidBecomeActive() {
    _signingSessionDatabase.get()->flushImmediatePrivacyPurge();
    // An activation caused by a link or the status menu only clears that flag and skips the menu;
    // appMenuHasBeenHandled_ stays set until the window closes or a link arrives, so the menu is
    // scheduled at most once in between.
    if (appHasBeenOpenedFromStatusBarMenuOrDeeplink_ || appMenuHasBeenHandled_) {
        appHasBeenOpenedFromStatusBarMenuOrDeeplink_ = false;
        return;
    }
    if (mainWindowController_.window && mainWindowController_.window->isVisible())
        return;
    appMenuHasBeenHandled_ = true;
    _logger.get()->info("App did become active, starting main menu display timer.");
    MainWindowController& controller = mainWindowController_;
    // The timer captures the controller by reference; handleOpenedURL invalidates it when a link
    // arrives before it fires.
    appMenuShowTimer_ =
        scheduler_->scheduleOnce(appMenuShowDelay, [&controller] { controller.show(AppOpenMode::menu()); });
}

void KelvPCSigningSceneDelegate::applicationWillTerminate() {
    _signingSessionDatabase.get()->purgeExpiredSessionsAndTokens();
}

void KelvPCSigningSceneDelegate::openURLs(const std::vector<std::string>& urls) {
    handleOpenedURL(urls);
}

void KelvPCSigningSceneDelegate::applicationShouldHandleReopen() {
    auto& controller = mainWindowController_;
    if (controller.window && controller.window->isVisible()) {
        controller.window->makeKeyAndOrderFront();
        application_->activate(true);
        return;
    }
    // The menu window is on its way already.
    if (appMenuShowTimer_ && appMenuShowTimer_->isValid())
        return;
    controller.show(AppOpenMode::menu());
}

// --- Deep links

void KelvPCSigningSceneDelegate::handleOpenedURL(const std::vector<std::string>& urls) {
    // A link decides the window itself: the flag keeps the next activation from scheduling the
    // menu, and a pending menu timer is cancelled.
    appHasBeenOpenedFromStatusBarMenuOrDeeplink_ = true;
    appMenuHasBeenHandled_ = false;
    if (appMenuShowTimer_)
        appMenuShowTimer_->invalidate();
    appMenuShowTimer_.reset();
    if (urls.empty())
        return;
    // Only the first URL is handled, and the rest are ignored.
    const std::string& url = urls.front();
    _logger.get()->info("Received deeplink " + loggedLink(url));
    const auto host = rawHost(url);
    if (host == "sign")
        mainWindowController_.show(AppOpenMode::sign(SigningRequestType::overXPC()));
    else if (host == "bulk")
        handleBulkSigningRequest(url);
    else if (host == "certificate")
        handleCertificateRequest();
}

void KelvPCSigningSceneDelegate::handleBulkSigningRequest(const std::string& url) {
    const QUrlQuery query(rawQuery(url));
    const auto request = firstQueryValue(query, "request");
    // Only a link that reads the same to every reader is signed for.
    const auto requestBytes = request && QUrl(QString::fromStdString(url), QUrl::StrictMode).isValid()
                                  ? platform::base64Decoded(*request)
                                  : std::nullopt;
    const auto callback = firstQueryValue(query, "callback");
    // The callback must exist and pass isAcceptedCallback; answer dereferences it, and every call
    // to answer below comes only after answerable has been checked true.
    const bool answerable = callback && bulksigning::isAcceptedCallback(*callback);
    // Answers the request at once, without the window: its callback is a web address.
    const auto answer = [&callback](const std::string& error) {
        const std::string reply = bulksigning::callbackWithQueryItem(*callback, "error", error);
        // A reply that fails strict parsing is not opened, and the page gets no answer.
        if (QUrl(QString::fromStdString(reply), QUrl::StrictMode).isValid())
            platform::Workspace::open(reply);
    };
    if (!answerable || !requestBytes) {
        _logger.get()->error("Bulk signing request received with invalid URL: " + loggedLink(url));
        // The page that sent the link waits for its callback.
        if (answerable)
            answer(L("The signing request cannot be read."));
        return;
    }
    // While the window is busy the page is answered with bulkBusyError, and the window is not
    // shown for this request.
    if (mainWindowController_.isBusy()) {
        answer(bulkBusyError);
        return;
    }

    BulkSigningRequest decoded;
    try {
        // The decoded bytes are read as text for the JSON parser; any exception it throws answers
        // the page with the read error.
        decoded = BulkSigningRequest::fromJSON(
            std::string_view(reinterpret_cast<const char*>(requestBytes->data()), requestBytes->size()));
    } catch (const std::exception&) {
        _logger.get()->error("Bulk signing request parameter cannot be decoded");
        answer(L("The signing request cannot be read."));
        return;
    }
    mainWindowController_.show(AppOpenMode::sign(SigningRequestType::bulk(std::move(decoded), *callback)));
}

void KelvPCSigningSceneDelegate::handleCertificateRequest() {
    // A window left open closes without the retrieved signal: the plug-in is about to wait for this request.
    post([](KelvPCSigningSceneDelegate& self) { self.mainWindowController_.close(true); });
    // The signal is sent now, before the posted close runs.
    _pluginClient.get()->signalCertificateRequested();
    // With external retrieval turned off, the plug-in is told at once that retrieval is over, and
    // no window opens.
    if (_appSettings.get()->externalCertificateRetrievalDisabled()) {
        _pluginClient.get()->signalCertificateRetrieved();
        appHasBeenOpenedFromStatusBarMenuOrDeeplink_ = false;
        return;
    }
    // Opens on a later turn, after the close posted above has run.
    post([](KelvPCSigningSceneDelegate& self) {
        self.appHasBeenOpenedFromStatusBarMenuOrDeeplink_ = false;
        self.mainWindowController_.show(AppOpenMode::getCertificate(false));
    });
}

// --- The main window's notifications

void KelvPCSigningSceneDelegate::mainWindowDidOpen() {
    post([](KelvPCSigningSceneDelegate& self) {
        // isBusy is read on a later scheduler turn, after the notification has been handled.
        const bool enabled = !self.mainWindowController_.isBusy();
        for (QAction* item : self.exclusiveProcessesMenuItems_)
            item->setEnabled(enabled);
    });
}

void KelvPCSigningSceneDelegate::mainWindowWillClose() {
    // Closing enables the exclusive items again and lets the next activation schedule the menu.
    for (QAction* item : exclusiveProcessesMenuItems_)
        item->setEnabled(true);
    appMenuHasBeenHandled_ = false;
}

// --- The status menu

void KelvPCSigningSceneDelegate::setUpStatusItem() {
    // Without a tray the menu is still built, so the exclusive items exist for the window
    // notifications to toggle.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        statusItem_ = new QSystemTrayIcon(QIcon(":/images/MenuBarExtra.svg"));
        statusItem_->setToolTip("Quorvane");
        // The status item's menu opens on any click, as a status-bar item's does.
        QObject::connect(statusItem_, &QSystemTrayIcon::activated, statusItem_,
                         [weak = weak_from_this()](QSystemTrayIcon::ActivationReason reason) {
                             auto self = weak.lock();
                             // Only a Trigger activation pops the menu at the cursor; the context
                             // menu is attached in buildStatusMenu.
                             if (self && self->statusMenu_ && reason == QSystemTrayIcon::Trigger)
                                 self->statusMenu_->popup(QCursor::pos());
                         });
    } else {
        _logger.get()->info(
            "No system tray available: the status menu cannot be shown, the main window is the "
            "way into the app");
    }
    buildStatusMenu();
    if (statusItem_)
        statusItem_->show();
}

QAction* KelvPCSigningSceneDelegate::addMenuItem(QMenu* menu, const std::string& title, char key,
                                                 void (KelvPCSigningSceneDelegate::*action)()) {
    auto* item = new QAction(QString::fromStdString(title), menu);
    if (key)
        item->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_A + (key - 'a'))));
    // The connection's context is the item, so it goes away when the item is deleted along with
    // its menu.
    QObject::connect(item, &QAction::triggered, item, [weak = weak_from_this(), action] {
        if (auto self = weak.lock())
            ((*self).*action)();
    });
    menu->addAction(item);
    return item;
}

void KelvPCSigningSceneDelegate::buildStatusMenu() {
    auto* menu = new QMenu;
    // These three items open flows that take over the window; mainWindowDidOpen disables them
    // while the window is busy.
    exclusiveProcessesMenuItems_ = {
        addMenuItem(menu, L("Retrieve remote sign certificate"), 'r',
                    &KelvPCSigningSceneDelegate::retrieveRemoteSignCertificateMenuItemUsed),
        addMenuItem(menu, L("Account info"), 'i', &KelvPCSigningSceneDelegate::accountInfoMenuItemUsed),
        addMenuItem(menu, L("Settings"), 's', &KelvPCSigningSceneDelegate::settingsMenuItemUsed),
    };
    menu->addSeparator();

    QMenu* logs = menu->addMenu(QString::fromStdString(L("Logs")));
    logs->menuAction()->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    addMenuItem(logs, L("Show app logs folder"), 'p', &KelvPCSigningSceneDelegate::showAppLogsFolderItemUsed);
    addMenuItem(logs, L("Show service logs folder"), 'e',
                &KelvPCSigningSceneDelegate::showServiceLogsFolderItemUsed);
    menu->addSeparator();

    QMenu* locations = menu->addMenu("App Versions File Location");
    locations->menuAction()->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    const auto storedLocation = _appVersionsFileSelection.get()->storedFileLocation();
    for (AppVersionsFileLocation location : allAppVersionsFileLocations) {
        auto* item = locations->addAction(QString::fromUtf8(
            menuTitle(location).data(), static_cast<qsizetype>(menuTitle(location).size())));
        // Each item carries its location as data for the handler, and only the stored location is
        // checked; selecting one rebuilds the menu, so the check marks follow the stored value.
        item->setData(QVariant::fromValue(location));
        item->setCheckable(true);
        item->setChecked(location == storedLocation);
        QObject::connect(item, &QAction::triggered, item, [weak = weak_from_this(), item] {
            if (auto self = weak.lock())
                self->setAppVersionsFileLocationItemused(item);
        });
    }
    menu->addSeparator();

    QMenu* environments = menu->addMenu("Backend Environment");
    environments->menuAction()->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    const auto currentEnvironment = _halcyraEnvironmentSelection.get()->currentEnvironment();
    for (HalcyraEnvironment environment : allHalcyraEnvironments) {
        const auto title = rawValue(environment);
        auto* item =
            environments->addAction(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
        // As with the locations, each item carries its environment, and the current one is
        // checked.
        item->setData(QVariant::fromValue(environment));
        item->setCheckable(true);
        item->setChecked(environment == currentEnvironment);
        QObject::connect(item, &QAction::triggered, item, [weak = weak_from_this(), item] {
            if (auto self = weak.lock())
                self->setEnvironmentItemUsed(item);
        });
    }
    menu->addSeparator();

    addMenuItem(menu, L("About"), 'a', &KelvPCSigningSceneDelegate::aboutItemUsed);
    menu->addSeparator();
    addMenuItem(menu, L("Quit"), 'q', &KelvPCSigningSceneDelegate::quitItemUsed);
    menu->addSeparator();
    // No shortcut: Ctrl+P is the app logs item's, and one key cannot stand for both.
    addMenuItem(menu, "Purge (beware!)", 0, &KelvPCSigningSceneDelegate::purgeItemUsed);

    if (statusItem_)
        statusItem_->setContextMenu(menu);
    // The old menu may still be closing after the click that led here.
    if (statusMenu_)
        statusMenu_->deleteLater();
    statusMenu_ = menu;
}

// The flag is set before the window shows, so the activation that follows does not schedule the
// menu window as well.
void KelvPCSigningSceneDelegate::showFromStatusMenu(AppOpenMode mode) {
    appHasBeenOpenedFromStatusBarMenuOrDeeplink_ = true;
    post([mode = std::move(mode)](KelvPCSigningSceneDelegate& self) {
        self.mainWindowController_.show(mode);
    });
}

void KelvPCSigningSceneDelegate::retrieveRemoteSignCertificateMenuItemUsed() {
    showFromStatusMenu(AppOpenMode::getCertificate(true));
}

void KelvPCSigningSceneDelegate::accountInfoMenuItemUsed() {
    showFromStatusMenu(AppOpenMode::accountInfo());
}

void KelvPCSigningSceneDelegate::settingsMenuItemUsed() {
    showFromStatusMenu(AppOpenMode::settings());
}

void KelvPCSigningSceneDelegate::showAppLogsFolderItemUsed() {
    const auto folder = LoggerClient::logFolder();
    std::error_code error;
    // The error_code overload keeps a missing or unreadable folder from throwing; nothing opens
    // then.
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return;
    platform::Workspace::open(QUrl::fromLocalFile(QString::fromStdString(folder.string()))
                                  .toString(QUrl::FullyEncoded)
                                  .toStdString());
}

std::filesystem::path KelvPCSigningSceneDelegate::serviceLogsFolder() {
    // The relay writes its log next to the app's.
    return LoggerClient::logFolder();
}

void KelvPCSigningSceneDelegate::showServiceLogsFolderItemUsed() {
    platform::Workspace::open(QUrl::fromLocalFile(QString::fromStdString(serviceLogsFolder().string()))
                                  .toString(QUrl::FullyEncoded)
                                  .toStdString());
}

void KelvPCSigningSceneDelegate::setAppVersionsFileLocationItemused(QAction* sender) {
    // A sender whose data is not a location is ignored. Selecting and rebuilding are posted
    // because the rebuild schedules deletion of the menu that holds the sender.
    if (!sender || sender->data().metaType() != QMetaType::fromType<AppVersionsFileLocation>())
        return;
    const auto location = sender->data().value<AppVersionsFileLocation>();
    post([location](KelvPCSigningSceneDelegate& self) {
        self._appVersionsFileSelection.get()->select(location);
        self.buildStatusMenu();
    });
}

void KelvPCSigningSceneDelegate::setEnvironmentItemUsed(QAction* sender) {
    if (!sender || sender->data().metaType() != QMetaType::fromType<HalcyraEnvironment>())
        return;
    const auto environment = sender->data().value<HalcyraEnvironment>();
    post([environment](KelvPCSigningSceneDelegate& self) {
        self._halcyraEnvironmentSelection.get()->select(environment);
        self.buildStatusMenu();
    });
}

void KelvPCSigningSceneDelegate::aboutItemUsed() {
    post([](KelvPCSigningSceneDelegate& self) {
        self.application_->activate(true);
        auto& controller = self.mainWindowController_;
        if (controller.window && controller.window->isVisible()) {
            controller.window->makeKeyAndOrderFront();
            self.application_->setActivationPolicy(MainWindowController::ActivationPolicy::regular);
            self.application_->activate(true);
        } else {
            controller.show(AppOpenMode::menu());
        }
        // The about panel opens after aboutPanelDelay, once the window has come to the front.
        self.scheduler_->scheduleOnce(aboutPanelDelay, [application = self.application_] {
            application->orderFrontStandardAboutPanel();
        });
    });
}

void KelvPCSigningSceneDelegate::quitItemUsed() {
    post([](KelvPCSigningSceneDelegate& self) {
        // The close runs to its end first, so that a running flow answers its requester and the plug-in
        // hears that retrieval is over; what they queue in answer runs before the end.
        self.mainWindowController_.close(false);
        self.scheduler_->post([application = self.application_] { application->terminate(); });
    });
}

void KelvPCSigningSceneDelegate::purgeItemUsed() {
    post([](KelvPCSigningSceneDelegate& self) {
        // Ending the process would leave a running flow's requester without an answer, as Quit would.
        self.mainWindowController_.close(false);
        // Tokens and all user defaults are cleared after the close; the terminate is posted so
        // that it runs after work queued until then.
        self._signingSessionDatabase.get()->removeAllTokens();
        platform::UserDefaults::standard().clear();
        self.scheduler_->post([application = self.application_] { application->terminate(); });
    });
}
