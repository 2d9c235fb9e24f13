#pragma once

#include "capture/controls/AvailableMicDevice.h"
#include "ui/controls/Binding.h"

#include <QComboBox>
#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velnote {

// The microphone choices as the pickers show them, (title, source name): the default input first
// (value ""), then every source of the sound server in its order, monitors named as such, then the
// chosen input while the server does not list it (it is followed again when it comes back).
std::vector<std::pair<QString, std::string>> microphoneChoices(const std::vector<AvailableMicDevice>& devices,
                                                               const std::string& chosen);

// The microphone picker of the recording panel and Preferences, over `value` (a source name, ""
// for the default input). It asks the sound server for its sources when it shows and each time it
// opens, never on its owner's every refresh. Main thread.
class MicrophonePicker final : public QComboBox {
  public:
    using Lister = std::function<std::vector<AvailableMicDevice>()>;

    explicit MicrophonePicker(Binding<std::string> value, Lister devices = {}, QWidget* parent = nullptr);

    // Shows `value` again over the sources last listed.
    void showChoice();
    // Asks the server for its sources, then shows `value`.
    void refresh();

    void showPopup() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    Binding<std::string> value_;
    Lister devices_;
    std::vector<AvailableMicDevice> listed_;
};

} // namespace velnote
