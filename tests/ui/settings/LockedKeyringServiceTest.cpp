#include "state/support/AppStateFixture.h"
#include "support/OwnServiceStore.h"
#include "support/QueuedExecutor.h"
#include "support/TempDir.h"
#include "support/TestKeyring.h"
#include "ui/settings/PreferencesWindowController.h"
#include "ui/settings/SessionSettingsWindowController.h"
#include "ui/shell/QtMainLoop.h"
#include "ui/shell/support/QtTestApp.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>

namespace velnote {
namespace {

using S = ProviderSetting;

constexpr const char* kLocked = "The stored API key (openAIAPIKey) could not be read: the keyring is locked. "
                                "Unlock the keyring and try again.";

bool showsText(QWidget& root, const QString& text) {
    for (QLabel* label : root.findChildren<QLabel*>())
        if (label->isVisibleTo(&root) && label->text().contains(text))
            return true;
    return false;
}

// Against the keyring daemon of scripts/test-services, with the OpenAI key stored in a collection
// of the test's own, locked. Both settings windows showed an empty key field and a picker asking
// for a key, and the user took the key for lost and typed it again.
class LockedKeyringServiceTest : public testing::AppStateFixture {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-services";
        bindMainDispatcherToQt(testing::qtTestApp());
        keyring.store(service, KeychainHelper::openAIAPIKey, "sk-locked");
        keyring.lock();
    }

    // The model lists as the real service answers a blank key; no list is fetched.
    ModelListSource lists() {
        const auto missing = [] { return std::runtime_error("API key is required to fetch models"); };
        return {.fetchModels = [missing](SummaryProvider, const std::string& key,
                                         const std::string&) -> std::vector<std::string> {
                    throw key.empty() ? missing() : std::runtime_error("no list here");
                },
                .fetchOpenRouterModelInfos = {}};
    }

    // What the picker says once asked, after the keys came back on `main`.
    std::string pickerError(ProviderModelSelectionView& block) {
        ModelPickerField& picker = *block.modelPicker(SummaryProvider::openAI);
        picker.refreshButton()->click();
        EXPECT_TRUE(testing::processEventsUntil([&] {
            main.runAll();
            return !picker.model().isLoading();
        }));
        return picker.model().fetchError().value_or("");
    }

    const std::string service = "io.hushtape.velnote.test." + std::to_string(std::random_device{}());
    const KeychainHelper keychain{std::make_shared<testing::OwnServiceStore>(service)};
    testing::TestKeyring keyring;
    testing::TempDir dir;
    platform::SettingsStore store{dir.path() / "settings.json"};
    testing::QueuedExecutor main; // where the keys read come back: runAll()
};

TEST_F(LockedKeyringServiceTest, ThePreferencesSayWhyTheKeyFieldIsEmptyUntilTheKeyringIsUnlocked) {
    store.set("summaryProvider", std::string("openai"));
    PreferencesEnvironment env;
    env.defaults = &store;
    env.keychain = keychain;
    env.main = &main;
    env.background = &main;
    PreferencesWindow::Services services;
    services.lists = lists();
    PreferencesWindowController controller(
        [&] { return std::make_unique<PreferencesWindow>(env, std::move(services)); });
    controller.show();
    PreferencesWindow& window = *controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ProviderModelSelectionView& block = *window.summaryProviderBlock();

    EXPECT_TRUE(testing::processEventsUntil([&] {
        main.runAll();
        return showsText(block, kLocked);
    })) << "the key field says why it is empty";
    EXPECT_EQ(window.state().providerSettings().text(S::openAIAPIKey), "");
    EXPECT_EQ(pickerError(block), kLocked);
    QTest::mouseClick(window.saveButton(), Qt::LeftButton);
    main.runAll();

    keyring.unlock();
    EXPECT_EQ(testing::TestKeyring::values(service, KeychainHelper::openAIAPIKey),
              std::vector<std::string>{"sk-locked"})
        << "Save wrote no key over the one it could not read";
    window.hide();
    controller.show(); // reopened: the keys it could not read are asked for again
    EXPECT_TRUE(testing::processEventsUntil([&] {
        main.runAll();
        return window.state().providerSettings().text(S::openAIAPIKey) == "sk-locked";
    }));
    EXPECT_EQ(pickerError(block), "no list here") << "the key read is the one asked with";
    EXPECT_FALSE(showsText(block, "could not be read"));
}

TEST_F(LockedKeyringServiceTest, TheSessionSettingsPickerNamesTheLockedKeyring) {
    SessionConfig config;
    config.summary.provider = "openai";
    SessionSettingsEnvironment env;
    env.defaults = &store;
    env.keychain = keychain;
    env.main = &main;
    env.activeConfig = [&] { return std::optional<SessionConfig>(config); };
    SessionSettingsWindowController controller(
        state(), [&] { return std::make_unique<SessionSettingsWindow>(env, state(), lists()); });
    state().setRecordingState(RecordingState::recording());
    controller.show();
    SessionSettingsWindow* window = controller.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    std::string error;
    EXPECT_TRUE(testing::processEventsUntil([&] {
        error = pickerError(*window->summaryProviderBlock());
        return error == kLocked;
    })) << error;
}

} // namespace
} // namespace velnote
