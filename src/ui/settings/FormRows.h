#pragma once

#include "session/config/SummaryProvider.h"
#include "ui/controls/PickerOptions.h"
#include "ui/settings/FormBindings.h"

#include <QString>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

// What the preferences form and the session settings form lay out alike: the pickers'
// options and the small row pieces. Main thread only.
namespace velnote::form {

QString qs(const std::string& text);
// The interface text of `key`, `english` when the catalogue has none.
std::string text(const char* key, const char* english);

// A vertical layout of `widget` without margins.
QVBoxLayout* column(QWidget* widget, int spacing = 6);
// `control` after a plain-text label of `title`, the control taking the width.
QWidget* labelled(const std::string& title, QWidget* control);
QFrame* divider();
QLabel* headline(const std::string& title);

// The provider a picker's text names exactly, if any.
std::optional<SummaryProvider> providerNamed(const std::string& value);

FormBindings::Options summaryProviderOptions();       // the providers this build offers
FormBindings::Options transcriptionProviderOptions(); // "local", "openai"
// The speech models the application can obtain (speechModelChoices).
FormBindings::Options whisperModelOptions(const std::string& current,
                                          const std::optional<std::set<std::string>>& downloaded);
FormBindings::Options promptModeOptions(); // "preset", "custom"
FormBindings::Options languageOptions(const std::vector<LanguageOption>& languages);

} // namespace velnote::form
