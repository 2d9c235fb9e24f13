#include "ui/monitor/SessionMonitorView.h"

#include "processing/sessions/SessionOverallStatus.h"
#include "session/l10n/L10n.h"
#include "ui/controls/PaletteFollow.h"
#include "ui/monitor/CloseSessionConfirmView.h"
#include "ui/monitor/MonitorWidgets.h"
#include "ui/monitor/SessionListModel.h"
#include "ui/monitor/SessionRowDelegate.h"
#include "ui/monitor/SessionRowWidget.h"
#include "ui/theme/AppTheme.h"

#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace velnote {

namespace {

// The session list without type-ahead: Qt's would read the text of every row (thousands of them)
// for each key; the search field is where sessions are found by typing.
// Keys on the current row go to `onRowKey` first (true: taken); Tab and Shift+Tab leave the list.
class SessionListView final : public QListView {
  public:
    using QListView::QListView;
    void keyboardSearch(const QString&) override {}
    std::function<bool(const QKeyEvent&)> onRowKey;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (onRowKey && onRowKey(*event))
            return event->accept();
        QListView::keyPressEvent(event);
    }
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

enum Page { loadingPage = 0, emptyPage = 1, listPage = 2 };

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QWidget* placeholder(QWidget* parent, QWidget* top, const QString& text) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(top, 0, Qt::AlignHCenter);
    auto* label = new QLabel(text, page);
    followStyleSheet(*label, [](const QPalette& palette) {
        return QStringLiteral("QLabel { color: %1; }")
            .arg(cssColor(toneColor(StatusTone::secondary, palette)));
    });
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

QProgressBar* busyIndicator(QWidget* parent, int width) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 8);
    return bar;
}

// Fills a picker without announcing it; the current value is selected when listed.
void fill(QComboBox& box, const std::vector<std::pair<QString, QVariant>>& options, const QVariant& current) {
    const QSignalBlocker block(&box);
    box.clear();
    for (const auto& [text, data] : options)
        box.addItem(text, data);
    box.setCurrentIndex(box.findData(current));
}

} // namespace

SessionMonitorView::SessionMonitorView(SessionMonitorModel::Dependencies dependencies, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<SessionMonitorModel>(std::move(dependencies))) {
    setMinimumSize(560, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolbar(layout);
    buildFilterBar(layout);
    layout->addWidget(divider(this));
    buildContent(layout);
    model_->setChangeHandler([this](SessionMonitorModel::Change change) { onChange(change); });
    renderToolbar();
    renderFilters();
    renderList();
}

SessionMonitorView::~SessionMonitorView() {
    model_->setChangeHandler({});
}

void SessionMonitorView::buildToolbar(QVBoxLayout* layout) {
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(14, 10, 14, 10);
    bar->setSpacing(10);
    auto* title = new QLabel(l10n("L10n.SessionMonitor.sessionStatus", "Session Status"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    bar->addWidget(title);
    bar->addStretch();
    processing_ = new QLabel(this);
    processing_->setObjectName(QStringLiteral("processingCount"));
    followPalette(*processing_, [this] {
        processing_->setStyleSheet(
            QStringLiteral("QLabel { color: %1; }").arg(cssColor(toneColor(StatusTone::blue, *processing_))));
    });
    bar->addWidget(processing_);
    refreshing_ = busyIndicator(this, 20);
    refreshing_->setObjectName(QStringLiteral("refreshing"));
    bar->addWidget(refreshing_);
    refresh_ = new QToolButton(this);
    refresh_->setObjectName(QStringLiteral("refresh"));
    refresh_->setAutoRaise(true);
    refresh_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refresh_->setToolTip(l10n("L10n.SessionMonitor.refresh", "Refresh"));
    refresh_->setAccessibleName(refresh_->toolTip());
    connect(refresh_, &QToolButton::clicked, this, [this] { model_->refresh(); });
    bar->addWidget(refresh_);
    layout->addLayout(bar);
}

void SessionMonitorView::buildFilterBar(QVBoxLayout* layout) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("filterBar"));
    row->setAttribute(Qt::WA_StyledBackground);
    followStyleSheet(*row, [](const QPalette& palette) {
        return QStringLiteral("#filterBar { background: %1; border: 0.5px solid %2; }")
            .arg(cssColor(AppTheme::cardBackground().resolve(palette)),
                 cssColor(AppTheme::cardBorder().resolve(palette)));
    });
    auto* bar = new QHBoxLayout(row);
    bar->setContentsMargins(14, 8, 14, 8);
    bar->setSpacing(12);
    const auto picker = [&](QComboBox*& box, const char* name, QString label) {
        auto* pair = new QHBoxLayout;
        pair->setSpacing(4);
        // The default width shows the captions whole; in a narrower window they give way first,
        // then the pickers; the pop-ups show every option whole, however long a model or provider
        // name is.
        auto* caption = new ElidedLabel(label, Qt::ElideRight, row);
        caption->setMinimumWidth(std::min(caption->sizeHint().width(), 48));
        box = new QComboBox(row);
        box->setObjectName(QString::fromLatin1(name));
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(4);
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        box->setMaximumWidth(200);
        caption->setBuddy(box); // its name for assistive tools, which read the box as its value
        pair->addWidget(caption);
        pair->addWidget(box);
        bar->addLayout(pair);
    };
    picker(statusFilter_, "statusFilter", l10n("L10n.SessionMonitor.statusFilter", "Status"));
    picker(modelFilter_, "modelFilter",
           l10n("L10n.SessionMonitor.transcriptionModelFilter", "Transcription Model"));
    picker(providerFilter_, "providerFilter", l10n("L10n.Common.summaryAIProvider", "Summary AI Provider"));
    bar->addStretch();
    search_ = new QLineEdit(row);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(l10n("L10n.SessionMonitor.search", "Search..."));
    search_->setAccessibleName(search_->placeholderText());
    search_->setMaximumWidth(220);
    bar->addWidget(search_);
    auto* reset = miniButton(l10n("L10n.Common.reset", "Reset"), row);
    reset->setObjectName(QStringLiteral("reset"));
    bar->addWidget(reset);

    connect(statusFilter_, &QComboBox::activated, this, [this](int index) {
        const QVariant data = statusFilter_->itemData(index);
        model_->setStatusFilter(
            data.isValid() ? std::optional(static_cast<SessionStatusSnapshot::OverallStatus>(data.toInt()))
                           : std::nullopt);
    });
    connect(modelFilter_, &QComboBox::activated, this, [this](int index) {
        model_->setWhisperModelFilter(modelFilter_->itemData(index).toString().toStdString());
    });
    connect(providerFilter_, &QComboBox::activated, this, [this](int index) {
        model_->setSummaryProviderFilter(providerFilter_->itemData(index).toString().toStdString());
    });
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->setFreeTextFilter(text.toStdString()); });
    connect(reset, &QPushButton::clicked, this, [this] { model_->resetFilters(); });
    layout->addWidget(row);
    layout->addWidget(divider(this));
}

void SessionMonitorView::buildContent(QVBoxLayout* layout) {
    content_ = new QStackedWidget(this);
    auto* spinner = busyIndicator(content_, 80);
    content_->addWidget(
        placeholder(content_, spinner, l10n("L10n.SessionMonitor.loadingSessions", "Loading sessions...")));
    auto* tray = new QLabel(content_);
    tray->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(36, 36));
    content_->addWidget(placeholder(content_, tray, l10n("L10n.SessionMonitor.noSessions", "No sessions")));
    list_ = new SessionListModel(*model_, model_->appState(), this);
    listView_ = new SessionListView(content_);
    listView_->setObjectName(QStringLiteral("sessionList"));
    listView_->setFrameShape(QFrame::NoFrame);
    listView_->setSelectionMode(QAbstractItemView::NoSelection);
    listView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    listView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listView_->setResizeMode(QListView::Adjust);
    listView_->setMouseTracking(true);
    listView_->setTabKeyNavigation(false);
    listView_->setAccessibleName(l10n("L10n.SessionMonitor.sessionStatus", "Session Status"));
    static_cast<SessionListView*>(listView_)->onRowKey = [this](const QKeyEvent& event) {
        return rowKey(event);
    };
    delegate_ = new SessionRowDelegate(
        *list_, *listView_, [this](int row, RowPart part, QPoint position) { press(row, part, position); },
        [this](QWidget* parent, int row) { return makeRow(parent, row); });
    listView_->setItemDelegate(delegate_);
    listView_->setModel(list_);
    // An expanded row's widget changes height with its content.
    connect(
        list_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& first, const QModelIndex&) {
            if (first.isValid() && list_->entry(first.row()).row && list_->entry(first.row()).row->expanded())
                delegate_->announceSizeChange(first);
        });
    list_->setLayoutHandler([this] { syncEditors(); });
    content_->addWidget(listView_);
    layout->addWidget(content_, 1);
}

void SessionMonitorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        model_->appear();
}

void SessionMonitorView::onChange(SessionMonitorModel::Change change) {
    switch (change) {
    case SessionMonitorModel::Change::list:
        renderList();
        break;
    case SessionMonitorModel::Change::toolbar:
        renderToolbar();
        renderList(); // the placeholder may change with the first refresh
        break;
    case SessionMonitorModel::Change::filters:
        renderFilters();
        break;
    case SessionMonitorModel::Change::alerts:
        renderAlerts();
        break;
    }
}

void SessionMonitorView::renderToolbar() {
    const std::int64_t count = model_->processingSessionCount();
    processing_->setVisible(count >= 1);
    processing_->setText(QStringLiteral("⟳ ") + qs(L10n::localized("L10n.SessionMonitor.processingCount",
                                                                   "%d processing", {count})));
    refreshing_->setVisible(model_->isRefreshing());
    refresh_->setVisible(!model_->isRefreshing());
}

void SessionMonitorView::renderFilters() {
    const SessionFilters& filters = model_->filters();
    const QString all = qs(SessionListFilter::allSentinel());
    std::vector<std::pair<QString, QVariant>> statuses{{all, QVariant()}};
    for (const auto status : SessionStatusSnapshot::kAllOverallStatuses)
        statuses.emplace_back(qs(SessionOverallStatus::label(status)), static_cast<int>(status));
    fill(*statusFilter_, statuses, filters.status ? QVariant(static_cast<int>(*filters.status)) : QVariant());

    std::vector<std::pair<QString, QVariant>> models{{all, all}};
    for (const std::string& model : model_->whisperModelOptions())
        models.emplace_back(qs(model), qs(model));
    fill(*modelFilter_, models, qs(filters.whisperModel));

    std::vector<std::pair<QString, QVariant>> providers{{all, all}};
    for (const auto& [value, label] : SessionListFilter::summaryProviderFilterOptions())
        providers.emplace_back(qs(label), qs(value));
    fill(*providerFilter_, providers, qs(filters.summaryProvider));

    if (search_->text().toStdString() != filters.freeText)
        search_->setText(qs(filters.freeText));
}

SessionRowWidget* SessionMonitorView::row(const std::filesystem::path& sessionDir) const {
    const auto found = editors_.find(sessionDir.string());
    if (found == editors_.end() || !found->second.isValid())
        return nullptr;
    return dynamic_cast<SessionRowWidget*>(listView_->indexWidget(found->second));
}

void SessionMonitorView::press(int row, RowPart part, QPoint globalPosition) {
    if (row < 0 || row >= list_->rowCount())
        return;
    const SessionListModel::Entry& entry = list_->entry(row);
    if (!entry.row)
        return;
    const SessionStatusSnapshot snapshot = entry.row->snapshot();
    switch (part) {
    case RowPart::view:
        return model_->view(snapshot);
    case RowPart::viewMenu:
        return showVersionMenu(row, globalPosition);
    case RowPart::retry:
        return model_->openRetryProviderSelection(snapshot);
    case RowPart::stop:
        return list_->pressStop(row);
    case RowPart::remove:
        return model_->remove(snapshot);
    case RowPart::close:
        return model_->requestClose(snapshot);
    case RowPart::open:
        return model_->open(snapshot);
    case RowPart::del:
        return model_->requestDelete(snapshot);
    case RowPart::reveal:
        return model_->reveal(snapshot);
    case RowPart::expand:
        return list_->toggleExpanded(row);
    case RowPart::none:
        return;
    }
}

bool SessionMonitorView::rowKey(const QKeyEvent& event) {
    const QModelIndex current = listView_->currentIndex();
    if (!current.isValid() || !list_->entry(current.row()).row)
        return false;
    const int row = current.row();
    const QRect rect = listView_->visualRect(current);
    const auto controls = delegate_->geometry(rect, listView_->font(), *list_->entry(row).row).controls;
    const auto offered = [&controls](RowPart part) {
        return std::any_of(controls.begin(), controls.end(),
                           [part](const auto& control) { return control.part == part && control.enabled; });
    };
    const QPoint below = listView_->viewport()->mapToGlobal(QPoint(rect.left() + 20, rect.bottom()));
    const bool menuKey =
        event.key() == Qt::Key_Menu || (event.key() == Qt::Key_F10 && event.modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        showRowMenu(row, controls, below);
        return true;
    }
    if (event.modifiers() != Qt::NoModifier && event.modifiers() != Qt::KeypadModifier)
        return false;
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (offered(RowPart::view) || offered(RowPart::viewMenu))
            press(row, RowPart::view, below);
        return true;
    case Qt::Key_Space:
        press(row, RowPart::expand, below);
        return true;
    case Qt::Key_Delete:
        if (offered(RowPart::del))
            press(row, RowPart::del, below);
        return true;
    default:
        return false;
    }
}

// The row's actions as a menu, for the keyboard and assistive tools.
void SessionMonitorView::showRowMenu(int row, const std::vector<SessionRowDelegate::Control>& controls,
                                     QPoint globalPosition) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::string key(list_->entry(row).key());
    for (const auto& control : controls) {
        QString text = control.text;
        if (control.part == RowPart::reveal)
            text = l10n("L10n.Common.openInFinder", "Open in File Manager");
        if (text.isEmpty() || control.part == RowPart::expand)
            continue;
        QAction* item = menu->addAction(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setEnabled(control.enabled);
        const RowPart part = control.part == RowPart::viewMenu ? RowPart::view : control.part;
        connect(item, &QAction::triggered, this,
                [this, key, part, globalPosition] { press(list_->rowOf(key), part, globalPosition); });
    }
    menu->popup(globalPosition);
    rowMenu_ = menu;
}

void SessionMonitorView::showVersionMenu(int row, QPoint globalPosition) {
    const SessionListModel::Entry& entry = list_->entry(row);
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const SummaryVersion& version : entry.row->summaryVersions()) {
        // "&" in a model name is text, not a mnemonic.
        QAction* item = menu->addAction(qs(version.label()).replace(QLatin1Char('&'), QStringLiteral("&&")));
        connect(item, &QAction::triggered, this, [this, snapshot = entry.row->snapshot(), version] {
            model_->viewVersion(snapshot, version);
        });
    }
    menu->popup(globalPosition);
}

SessionRowWidget* SessionMonitorView::makeRow(QWidget* parent, int at) {
    const std::string key(list_->entry(at).key());
    // Each action looks its row up when pressed: rows move as the list changes.
    const auto act = [this, key](RowPart part) {
        return [this, key, part] { press(list_->rowOf(key), part, QCursor::pos()); };
    };
    SessionRowWidget::Actions actions{
        .onView = act(RowPart::view),
        .onRetry = act(RowPart::retry),
        .onRemove = act(RowPart::remove),
        .onClose = act(RowPart::close),
        .onDelete = act(RowPart::del),
        .onOpen = act(RowPart::open),
        .onReveal = act(RowPart::reveal),
        .onStop = act(RowPart::stop),
        .onToggleExpanded = act(RowPart::expand),
        .onViewVersion =
            [this, key](const SummaryVersion& version) {
                if (const int row = list_->rowOf(key); row >= 0)
                    model_->viewVersion(list_->entry(row).row->snapshot(), version);
            },
        .onOpenTranscript = [this](const TranscriptVersion& version) { model_->openTranscript(version); },
        .modelStatus = [this] { return model_->appState().transcriptionModelStatus(); },
        .screenTextOff = [this, key]() -> std::optional<std::string> {
            const int row = list_->rowOf(key);
            return row < 0 ? std::nullopt : list_->screenTextOff(list_->entry(row).row->snapshot());
        },
    };
    auto* row = new SessionRowWidget(list_->entry(at).row, std::move(actions), parent);
    row->setAttribute(Qt::WA_StyledBackground);
    followPalette(*row, [row] {
        const QPalette& palette = row->window()->palette();
        row->setStyleSheet(QStringLiteral("#sessionRow { background: %1; border-bottom: 0.5px solid %2; }")
                               .arg(cssColor(AppTheme::cardBackground().resolve(palette)),
                                    cssColor(AppTheme::separator().resolve(palette))));
    });
    row->setContentsMargins(10, 6, 10, 6);
    return row;
}

// Opens a widget over each expanded row and closes those of rows no longer expanded or shown.
void SessionMonitorView::syncEditors() {
    std::map<std::string, QPersistentModelIndex> open;
    for (const int row : list_->expandedRows()) {
        const std::string key(list_->entry(row).key());
        const QModelIndex index = list_->index(row);
        if (!listView_->isPersistentEditorOpen(index)) {
            listView_->openPersistentEditor(index);
            delegate_->announceSizeChange(index);
        }
        open.emplace(key, index);
    }
    for (const auto& [key, index] : editors_) {
        if (open.contains(key) || !index.isValid())
            continue;
        listView_->closePersistentEditor(index);
        delegate_->announceSizeChange(index);
    }
    editors_ = std::move(open);
}

void SessionMonitorView::renderList() {
    switch (model_->content()) {
    case SessionMonitorModel::Content::loading:
        content_->setCurrentIndex(loadingPage);
        return;
    case SessionMonitorModel::Content::empty:
        content_->setCurrentIndex(emptyPage);
        break;
    case SessionMonitorModel::Content::list:
        content_->setCurrentIndex(listPage);
        break;
    }
    list_->apply();
}

void SessionMonitorView::renderAlerts() {
    if (const auto& target = model_->deleteConfirmation(); target && alert_ == nullptr) {
        alert_ = new QMessageBox(QMessageBox::Warning,
                                 l10n("L10n.SessionMonitor.deleteSessionTitle", "Delete Session?"),
                                 qs(L10n::localized("L10n.Common.deleteSessionTitle",
                                                    "This will permanently delete %@.", {target->dirName})),
                                 QMessageBox::NoButton, window());
        alert_->setTextFormat(Qt::PlainText);
        auto* remove = alert_->addButton(l10n("L10n.Common.delete", "Delete"), QMessageBox::DestructiveRole);
        // Return must never delete: Cancel is the default and holds the focus.
        alert_->setDefaultButton(
            alert_->addButton(l10n("L10n.Common.cancel", "Cancel"), QMessageBox::RejectRole));
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        connect(alert_, &QMessageBox::finished, this, [this, remove] {
            const bool confirmed = alert_->clickedButton() == remove;
            alert_ = nullptr;
            confirmed ? model_->confirmDelete() : model_->cancelDelete();
        });
        alert_->setWindowModality(Qt::WindowModal);
        alert_->open();
    }
    if (const auto& message = model_->infoAlertMessage(); message && alert_ == nullptr) {
        alert_ = new QMessageBox(QMessageBox::Information, l10n("L10n.Common.notice", "Notice"), qs(*message),
                                 QMessageBox::NoButton, window());
        alert_->setTextFormat(Qt::PlainText);
        alert_->addButton(l10n("L10n.Common.okLabel", "OK"), QMessageBox::RejectRole);
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        connect(alert_, &QMessageBox::finished, this, [this] {
            alert_ = nullptr;
            model_->dismissInfoAlert();
        });
        alert_->setWindowModality(Qt::WindowModal);
        alert_->open();
    }
    if (const auto& target = model_->closeTarget(); target && closeSheet_ == nullptr) {
        closeSheet_ = new CloseSessionConfirmView(
            *target, model_->closeDeleteMediaFiles(),
            [this](bool on) { model_->setCloseDeleteMediaFiles(on); }, [this] { model_->cancelClose(); },
            [this](bool deleteMedia) { model_->confirmClose(deleteMedia); }, window());
        closeSheet_->setAttribute(Qt::WA_DeleteOnClose);
        connect(closeSheet_, &QDialog::finished, this, [this] { closeSheet_ = nullptr; });
        closeSheet_->setWindowModality(Qt::WindowModal);
        closeSheet_->open();
    }
}

} // namespace velnote
