#include "ui/models/AuxiliaryWindows.h"

#include "ui/models/AboutWindowController.h"
#include "ui/models/ListEditorWindowControllers.h"
#include "ui/models/ModelManagementWindowController.h"
#include "ui/shell/AuxiliaryWindow.h"

namespace velnote {

void installAuxiliaryWindows(ShellWindows& windows, std::function<bool()> speakerModelsOnDisk) {
    windows.modelManagement = makeLazyWindow([speakerModelsOnDisk]() -> ShowableWindow& {
        return ModelManagementWindowController::shared({.speakerModelsOnDisk = speakerModelsOnDisk});
    });
    windows.hallucinationFilter =
        makeLazyWindow([]() -> ShowableWindow& { return HallucinationFilterWindowController::shared(); });
    windows.userDictionary =
        makeLazyWindow([]() -> ShowableWindow& { return UserDictionaryWindowController::shared(); });
    windows.about = makeLazyWindow([]() -> ShowableWindow& { return AboutWindowController::shared(); });
}

} // namespace velnote
