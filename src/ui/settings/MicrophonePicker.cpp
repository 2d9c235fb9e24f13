#include "ui/settings/MicrophonePicker.h"

#include "session/l10n/L10n.h"

#include <QSignalBlocker>
#include <algorithm>

namespace velnote {
namespace {

QString localizedQ(std::string_view key, std::string_view english, const std::vector<L10nArg>& args = {}) {
    return QString::fromStdString(L10n::localized(key, english, args));
}

} // namespace

std::vector<std::pair<QString, std::string>> microphoneChoices(const std::vector<AvailableMicDevice>& devices,
                                                               const std::string& chosen) {
    std::vector<std::pair<QString, std::string>> choices{
        {localizedQ("L10n.Recording.defaultMicrophone", "Default input"), ""}};
    for (const AvailableMicDevice& device : devices) {
        choices.emplace_back(device.isMonitor
                                 ? localizedQ("L10n.Recording.monitorSource",
                                              "%@ (monitor: what an output plays)", {device.name})
                                 : QString::fromStdString(device.name),
                             device.id);
    }
    const bool listed =
        std::ranges::any_of(devices, [&](const AvailableMicDevice& d) { return d.id == chosen; });
    if (!chosen.empty() && !listed)
        choices.emplace_back(localizedQ("L10n.Recording.missingMicrophone", "%@ (not connected)", {chosen}),
                             chosen);
    return choices;
}

MicrophonePicker::MicrophonePicker(Binding<std::string> value, Lister devices, QWidget* parent)
    : QComboBox(parent), value_(std::move(value)),
      devices_(devices ? std::move(devices) : Lister([] { return AvailableMicDevice::enumerate(); })) {
    setObjectName(QStringLiteral("microphonePicker"));
    setToolTip(localizedQ("L10n.Recording.microphone", "Microphone"));
    setAccessibleName(toolTip());
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            value_.set(itemData(index).toString().toStdString());
    });
}

void MicrophonePicker::showChoice() {
    const QSignalBlocker blocker(this);
    const std::string chosen = value_.get();
    const auto choices = microphoneChoices(listed_, chosen);
    bool same = count() == static_cast<int>(choices.size());
    for (int i = 0; same && i < count(); ++i)
        same = itemText(i) == choices[static_cast<std::size_t>(i)].first &&
               itemData(i).toString().toStdString() == choices[static_cast<std::size_t>(i)].second;
    if (!same) {
        clear();
        for (const auto& [title, id] : choices)
            addItem(title, QString::fromStdString(id));
    }
    setCurrentIndex(findData(QString::fromStdString(chosen)));
}

void MicrophonePicker::refresh() {
    listed_ = devices_();
    showChoice();
}

void MicrophonePicker::showPopup() {
    refresh();
    QComboBox::showPopup();
}

void MicrophonePicker::showEvent(QShowEvent* event) {
    refresh();
    QComboBox::showEvent(event);
}

} // namespace velnote
