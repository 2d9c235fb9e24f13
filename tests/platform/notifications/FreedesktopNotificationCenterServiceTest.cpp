#include "platform/concurrency/MainDispatcher.h"
#include "platform/notifications/FreedesktopNotificationCenter.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace velnote::platform {
namespace {

using namespace std::chrono_literals;

class FreedesktopNotificationCenterServiceTest : public ::testing::Test {
  protected:
    FreedesktopNotificationCenterServiceTest() {
        center.setCategories({{"Completion", {{"ShowAction", "Show in Folder"}}}});
        center.setResponseHandler([this](const NotificationResponse& r) { response = r; });
    }

    NotificationRequest request(std::string identifier = "velnote.completion.A") {
        return {std::move(identifier),
                "Title",
                "Body text",
                "",
                "Completion",
                {{"sessionDir", std::string("/s/A")}, {"hasError", true}},
                true};
    }

    testing::PrivateSessionBus bus;
    testing::FakeNotificationServer server;
    MainDispatcher main;
    FreedesktopNotificationCenter center{main, "Hushtape"};
    std::optional<NotificationResponse> response;
};

TEST_F(FreedesktopNotificationCenterServiceTest, PostsTextsActionsAndHints) {
    center.add(request());

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].appName, "Hushtape");
    EXPECT_EQ(calls[0].replacesId, 0u);
    EXPECT_EQ(calls[0].summary, "Title");
    EXPECT_EQ(calls[0].body, "Body text");
    const std::vector<std::pair<std::string, std::string>> actions{{"default", ""},
                                                                   {"ShowAction", "Show in Folder"}};
    EXPECT_EQ(calls[0].actions, actions);
    EXPECT_EQ(calls[0].stringHints.at("x-velnote-identifier"), "velnote.completion.A");
    EXPECT_EQ(calls[0].stringHints.at("sound-name"), "message-new-instant");
}

// The body is plain text: a remote server's error quoted in it must not become markup the
// notification server renders (a link, an image fetched from anywhere).
TEST_F(FreedesktopNotificationCenterServiceTest, TheBodyIsEscapedNotReadAsMarkup) {
    auto quoted = request();
    quoted.body = R"(HTTP 500: <a href="https://x.test">login</a> & <img src="file:///etc/passwd">)";
    center.add(quoted);
    EXPECT_EQ(server.calls().at(0).body, "HTTP 500: &lt;a href=\"https://x.test\"&gt;login&lt;/a&gt; &amp; "
                                         "&lt;img src=\"file:///etc/passwd\"&gt;");
}

// A folder name in a title or body can neither drive a terminal-like renderer nor turn the text
// after it around: controls and reordering characters are written out, lines and tabs stay, and
// bytes that are no UTF-8 (which the bus would refuse) become U+FFFD.
TEST_F(FreedesktopNotificationCenterServiceTest, ControlsAndBidiOverridesInTextsAreWrittenOut) {
    auto named = request();
    named.title = "2025-01-31\x1b[2J\u202Egpj.exe";
    named.body = "Session 2025\u2066x\u2069 failed:\n\tline\x7f \xC2\x85 \xff";
    center.add(named);
    EXPECT_EQ(server.calls().at(0).summary, "2025-01-31\\u{001B}[2J\\u{202E}gpj.exe");
    EXPECT_EQ(server.calls().at(0).body,
              "Session 2025\\u{2066}x\\u{2069} failed:\n\tline\\u{007F} \\u{0085} \uFFFD");
}

// The identifier names a session folder, whose name may be in a legacy encoding: its hint is
// written out as the texts are, and the click still answers with the identifier as given.
TEST_F(FreedesktopNotificationCenterServiceTest, AnIdentifierThatIsNoUtf8IsPostedAndAnswered) {
    center.add(request("velnote.completion.R\xe9union"));
    EXPECT_EQ(server.calls().at(0).stringHints.at("x-velnote-identifier"), "velnote.completion.R\uFFFDunion");

    server.invokeAction(server.calls().at(0).id, "default");
    ASSERT_TRUE(main.runUntil([&] { return response.has_value(); }, 5s));
    EXPECT_EQ(response->requestIdentifier, "velnote.completion.R\xe9union");
}

// Servers differ in what they show: one without actions turns a notification that has some into
// a dialog box (or an unclickable bubble), one without markup shows escapes as typed. Each is
// asked at every post, as another server may have taken over the name in between.
TEST_F(FreedesktopNotificationCenterServiceTest, ActionsAndMarkupFollowTheServersCapabilities) {
    struct Server {
        const char* name;
        std::vector<std::string> capabilities;
        bool showsActions;
        const char* body;
    };
    const std::vector<Server> servers{
        {"GNOME Shell",
         {"actions", "body", "body-markup", "icon-static", "persistence", "sound"},
         true,
         "a &lt;b&gt; &amp; c"},
        {"notify-osd",
         {"body", "body-markup", "icon-static", "image/svg+xml", "x-canonical-private-synchronous",
          "x-canonical-append", "x-canonical-private-icon-only", "x-canonical-truncation"},
         false,
         "a &lt;b&gt; &amp; c"},
        {"mako without markup", {"actions", "body", "body-hyperlinks", "icon-static"}, true, "a <b> & c"},
        {"plain text only", {"body"}, false, "a <b> & c"},
        {"no capabilities at all", {}, false, "a <b> & c"},
    };
    for (std::size_t i = 0; i < servers.size(); ++i) {
        SCOPED_TRACE(servers[i].name);
        server.setCapabilities(servers[i].capabilities);
        auto posted = request("velnote.completion." + std::to_string(i));
        posted.body = "a <b> & c";
        center.add(posted);

        const auto call = server.calls().at(i);
        EXPECT_EQ(call.body, servers[i].body);
        EXPECT_EQ(call.actions.size(), servers[i].showsActions ? 2u : 0u);
    }
}

// A server without actions ignores a click as well, so it gets the body that promises none, read
// as plain text as any body; a request without such a body is shown as it is.
TEST_F(FreedesktopNotificationCenterServiceTest, AServerWithoutActionsGetsTheBodyWithoutThem) {
    struct Case {
        std::vector<std::string> capabilities;
        const char* bodyWithoutActions;
        const char* shown;
    };
    const std::vector<Case> cases{
        {{"actions", "body-markup"}, "Done & <b>", "Body text"},
        {{"body-markup"}, "Done & <b>", "Done &amp; &lt;b&gt;"},
        {{"body"}, "", "Body text"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        server.setCapabilities(cases[i].capabilities);
        auto posted = request("velnote.completion." + std::to_string(i));
        posted.bodyWithoutActions = cases[i].bodyWithoutActions;
        center.add(posted);
        EXPECT_EQ(server.calls().at(i).body, cases[i].shown);
    }
}

TEST_F(FreedesktopNotificationCenterServiceTest, UnknownCategoryOffersOnlyTheClick) {
    auto plain = request();
    plain.categoryIdentifier = "Other";
    plain.playsDefaultSound = false;
    center.add(plain);

    const auto call = server.calls().at(0);
    EXPECT_EQ(call.actions.size(), 1u);
    EXPECT_EQ(call.stringHints.count("sound-name"), 0u);
}

TEST_F(FreedesktopNotificationCenterServiceTest, ActionComesBackWithIdentifierAndUserInfo) {
    center.add(request());
    server.invokeAction(server.calls().at(0).id, "ShowAction");

    ASSERT_TRUE(main.runUntil([&] { return response.has_value(); }, 5s));
    EXPECT_EQ(response->requestIdentifier, "velnote.completion.A");
    EXPECT_EQ(response->actionIdentifier, "ShowAction");
    const NotificationUserInfo expected{{"sessionDir", std::string("/s/A")}, {"hasError", true}};
    EXPECT_EQ(response->userInfo, expected);
}

TEST_F(FreedesktopNotificationCenterServiceTest, SameIdentifierReplacesUntilClosed) {
    center.add(request());
    const auto first = server.calls().at(0).id;
    center.add(request());
    EXPECT_EQ(server.calls().at(1).replacesId, first);

    server.close(first);
    // The closing signal is handled on the center's own thread; a click on an unknown number
    // afterwards must not be reported.
    server.invokeAction(first, "default");
    EXPECT_FALSE(main.runUntil([&] { return response.has_value(); }, 300ms));
    center.add(request());
    EXPECT_EQ(server.calls().at(2).replacesId, 0u);
}

TEST_F(FreedesktopNotificationCenterServiceTest, RefusalAndMissingServiceThrow) {
    server.setRefusing(true);
    EXPECT_THROW(center.add(request()), NotificationError);

    FreedesktopNotificationCenter unreachable(main);
    testing::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velnote-bus");
    EXPECT_THROW(unreachable.add(request()), NotificationError);
}

// A restarted service numbers its notifications afresh, so the numbers of ours it showed before
// name other applications' notifications now: a click on one of those is no response of ours, and
// a repeated notification replaces none of them.
TEST(FreedesktopNotificationCenterRestartTest, NumbersOfAServiceThatWentAwayAreForgotten) {
    testing::PrivateSessionBus bus;
    MainDispatcher main;
    FreedesktopNotificationCenter center{main};
    std::vector<std::string> clicked;
    center.setResponseHandler([&](const NotificationResponse& r) { clicked.push_back(r.requestIdentifier); });
    const NotificationRequest old{"velnote.completion.Old", "Title", "Body", "", "", {}, false};
    const NotificationRequest fresh{"velnote.completion.New", "Title", "Body", "", "", {}, false};

    std::optional<testing::FakeNotificationServer> server(std::in_place, 1);
    center.add(old);
    ASSERT_EQ(server->calls().at(0).id, 1u);
    server.reset();
    server.emplace(100);

    server->invokeAction(1, "default"); // another application's notification 1
    center.add(old);
    EXPECT_EQ(server->calls().at(0).replacesId, 0u);
    center.add(fresh);
    server->invokeAction(server->calls().at(1).id, "default");
    ASSERT_TRUE(main.runUntil([&] { return !clicked.empty(); }, 5s));
    EXPECT_EQ(clicked.front(), "velnote.completion.New");
}

} // namespace
} // namespace velnote::platform
