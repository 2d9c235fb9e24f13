#include "providers/cli/CLIPersistentSession.h"
#include "providers/cli/CLISessionError.h"
#include "providers/cli/CopilotACPSession.h"
#include "providers/cli/LineAssembler.h"
#include "providers/core/RemoteAISummarizationError.h"
#include "providers/support/FakeTools.h"
#include "support/TempDir.h"
#include "support/ThreadsExhausted.h"

#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <thread>

namespace velnote {
namespace {

using namespace std::chrono_literals;
using SessionErrorKind = CLISessionError::Kind;
using testing::FakeTools;

template <class F> CLISessionError::Kind failureOf(F&& call) {
    try {
        call();
    } catch (const CLISessionError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no CLISessionError";
    return SessionErrorKind::notRunning;
}

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A Claude tool in stream-JSON mode: answers each message line with "answer <n>", a message
// saying "slow" once the test lets it go (a file "$LINES.go"); leaves after a message saying "bye".
// The test, not the clock, decides when a slow answer comes: on a busy machine the answer after
// it would otherwise miss its own time limit, or a second turn come after the first had ended.
const char* kClaudeStream = R"(n=0
while IFS= read -r line; do
  n=$((n+1))
  printf '%s\n' "$line" >> "$LINES"
  case "$line" in *slow*) until [ -e "$LINES.go" ]; do sleep 0.05; done;; *bye*) exit 0;; esac
  echo '{"type":"system","subtype":"init"}'
  echo '{"type":"assistant","message":{"content":[{"type":"text","text":"answer '$n'"}]}}'
  echo '{"type":"result","subtype":"success","is_error":false,"result":"answer '$n'"}'
done)";

// A Copilot agent speaking JSON-RPC: the handshake, then per prompt a permission request of its
// own, two message chunks and the prompt's response (a slow prompt's once the test lets it go).
const char* kCopilotAgent = R"(while IFS= read -r line; do
  printf '%s\n' "$line" >> "$LINES"
  id=$(printf '%s' "$line" | sed -n 's/^{"id":\([0-9]*\),.*/\1/p')
  case "$line" in
    *'"method":"initialize"'*) echo "{\"jsonrpc\":\"2.0\",\"id\":$id,\"result\":{\"protocolVersion\":1}}";;
    *'"method":"session/new"'*) echo "{\"jsonrpc\":\"2.0\",\"id\":$id,\"result\":{\"sessionId\":\"s-1\"}}";;
    *'"method":"session/prompt"'*)
      case "$line" in *slow*) until [ -e "$LINES.go" ]; do sleep 0.05; done;; esac
      echo '{"jsonrpc":"2.0","id":99,"method":"session/request_permission","params":{}}'
      echo '{"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hello "}}}}'
      echo '{"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-1","update":{"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hmm"}}}}'
      echo '{"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"world '$id'"}}}}'
      echo "{\"jsonrpc\":\"2.0\",\"id\":$id,\"result\":{\"stopReason\":\"end_turn\"}}";;
  esac
done)";

class CLISessionsTest : public ::testing::Test {
  protected:
    CLISessionsTest() : tools(dir.path()), lines("LINES", (dir / "lines").string()) {
        tools.write("claude", kClaudeStream, FakeTools::Input::ignored);
        tools.write("copilot", kCopilotAgent, FakeTools::Input::ignored);
    }

    std::string path() const { return tools.bin().string() + ":/usr/bin:/bin"; }
    // Lets the fake tools give their slow answers.
    void letSlowAnswersGo() const { std::ofstream(dir / "lines.go").flush(); }
    // Waits until the fake tool has read a line holding `text`.
    bool toolRead(const std::string& text) const {
        for (int i = 0; i < 6000; ++i) { // 10 min: only a hang ends it
            for (const auto& line : linesOf(dir / "lines"))
                if (line.find(text) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    testing::TempDir dir;
    FakeTools tools;
    testing::ScopedEnv lines; // where the fake tools record what they read
};

TEST(LineAssemblerTest, CarriesUnfinishedLinesAndCharacters) {
    LineAssembler lines;
    EXPECT_TRUE(lines.push("{\"a\":\"\xe4\xbc").empty());
    EXPECT_EQ(lines.push("\x9a\"}\n\nb"), (std::vector<std::string>{"{\"a\":\"会\"}", ""}));
    EXPECT_EQ(lines.remainder(), "b");

    LineAssembler bounded(4);
    EXPECT_EQ(bounded.push("ab"), std::vector<std::string>{});
    EXPECT_EQ(bounded.push("cd\nefgh\ni"), (std::vector<std::string>{"abcd", "efgh"}));
    EXPECT_THROW(bounded.push("jklm"), LineTooLongError);
}

TEST_F(CLISessionsTest, APersistentClaudeSessionAnswersTurnAfterTurn) {
    CLIPersistentSession session(5s);
    EXPECT_EQ(failureOf([&] { session.send("hello"); }), SessionErrorKind::notRunning);
    session.start("claude", {"--model", "sonnet"}, path());
    EXPECT_TRUE(session.running());
    EXPECT_EQ(session.send("hello"), "answer 1");
    EXPECT_EQ(session.send("again"), "answer 2");
    EXPECT_EQ(tools.args("claude"),
              (std::vector<std::string>{"--print", "--input-format", "stream-json", "--output-format",
                                        "stream-json", "--verbose", "--model", "sonnet"}));
    const auto written = linesOf(dir / "lines");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0],
              R"({"message":{"content":[{"text":"hello","type":"text"}],"role":"user"},"type":"user"})");
    EXPECT_EQ(CLIPersistentSession::encodeUserMessage("hello"), written[0] + "\n");
    EXPECT_EQ(failureOf([&] { session.send(std::string("\xff bad")); }), SessionErrorKind::encodingFailed);
}

TEST_F(CLISessionsTest, ANulByteInAnArgumentOfAKeptToolIsDropped) {
    using namespace std::string_literals;
    CLIPersistentSession claude(5s);
    claude.start("claude", {"--model", "son\0net"s}, path());
    EXPECT_EQ(claude.send("hello"), "answer 1");
    EXPECT_EQ(tools.args("claude").back(), "sonnet");
    CopilotACPSession copilot(5s);
    copilot.start("copilot", {"--model", "g\0pt"s}, path(), dir.path().string());
    EXPECT_EQ(tools.args("copilot"), (std::vector<std::string>{"--acp", "--model", "gpt"}));
}

TEST_F(CLISessionsTest, AfterATimeOutTheNextTurnGetsItsOwnAnswer) {
    CLIPersistentSession session(2s);
    session.start("claude", {}, path());
    EXPECT_EQ(failureOf([&] { session.send("slow question"); }), SessionErrorKind::timeout);
    letSlowAnswersGo();
    // Not busy, and the late "answer 1" coming meanwhile is not taken for this turn's.
    EXPECT_EQ(session.send("next"), "answer 2");
}

TEST_F(CLISessionsTest, ASecondTurnWhileOneWaitsIsBusyAndAnEndedToolIsNotRunning) {
    CLIPersistentSession session(10min);
    session.start("claude", {}, path());
    auto slow = std::async(std::launch::async, [&] { return session.send("slow question"); });
    EXPECT_TRUE(toolRead("slow question"));
    EXPECT_EQ(failureOf([&] { session.send("meanwhile"); }), SessionErrorKind::busy);
    letSlowAnswersGo();
    EXPECT_EQ(slow.get(), "answer 1");

    EXPECT_EQ(failureOf([&] { session.send("bye"); }), SessionErrorKind::terminated);
    EXPECT_FALSE(session.running());
    EXPECT_EQ(failureOf([&] { session.send("anyone?"); }), SessionErrorKind::notRunning);
}

TEST_F(CLISessionsTest, AToolWritingWithoutEndEndsTheSession) {
    const std::string floods[] = {
        "read -r line; tr '\\0' x < /dev/zero", // one endless line
                                                // endless lines of assistant text and never a result
        R"(read -r line; t=$(head -c 65536 /dev/zero | tr '\0' x)
while :; do echo '{"type":"assistant","message":{"content":[{"type":"text","text":"'$t'"}]}}'; done)"};
    for (const auto& flood : floods) {
        tools.write("claude", flood, FakeTools::Input::ignored);
        // The size limit ends it; the time limit is only the test's guard (16 MiB of JSON lines take
        // seconds under the sanitizers on a loaded machine).
        CLIPersistentSession session(120s);
        session.start("claude", {}, path());
        EXPECT_EQ(failureOf([&] { session.send("hello"); }), SessionErrorKind::terminated) << flood;
        EXPECT_FALSE(session.running());
    }
}

// A turn writing a long message to a tool that never reads holds the session until the reply
// limit; stopping the session must not wait for it.
TEST_F(CLISessionsTest, StoppingASessionEndsATurnStillWritingToAToolThatDoesNotRead) {
    tools.write("claude", "exec sleep 60", FakeTools::Input::ignored);
    CLIPersistentSession session(20s);
    session.start("claude", {}, path());
    auto turn = std::async(std::launch::async, [&] { return session.send(std::string(1 << 20, 'x')); });
    std::this_thread::sleep_for(500ms); // the turn is writing by now, or finds the session stopped
    const auto start = std::chrono::steady_clock::now();
    session.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_THROW(turn.get(), CLISessionError);
}

TEST_F(CLISessionsTest, ACopilotAgentSessionShakesHandsAndNumbersItsRequests) {
    CopilotACPSession session(5s);
    EXPECT_EQ(failureOf([&] { session.send("hello"); }), SessionErrorKind::notRunning);
    session.start("copilot", {}, path(), dir.path().string());
    EXPECT_EQ(session.send("hello"), "Hello world 3");
    EXPECT_EQ(session.send("again"), "Hello world 4");
    EXPECT_EQ(session.send("more"), "Hello world 5");
    EXPECT_EQ(tools.args("copilot"), (std::vector<std::string>{"--acp"}));

    const auto written = linesOf(dir / "lines");
    ASSERT_GE(written.size(), 5u);
    EXPECT_EQ(written[0], R"({"id":1,"jsonrpc":"2.0","method":"initialize",)"
                          R"("params":{"protocolVersion":1,"clientCapabilities":{}}})");
    EXPECT_EQ(written[1], R"({"id":2,"jsonrpc":"2.0","method":"session/new","params":{"cwd":")" +
                              dir.path().string() + R"(","mcpServers":[]}})");
    EXPECT_EQ(written[2], R"({"id":3,"jsonrpc":"2.0","method":"session/prompt",)"
                          R"("params":{"prompt":[{"text":"hello","type":"text"}],"sessionId":"s-1"}})");
    // The agent's own request was refused, not left hanging.
    EXPECT_NE(
        std::find(
            written.begin(), written.end(),
            R"({"error":{"code":-32601,"message":"not offered by this client"},"id":99,"jsonrpc":"2.0"})"),
        written.end());
}

// A "\u0000" in a chunk decodes to a NUL, which must not reach the chat reply or live summary.
TEST_F(CLISessionsTest, ANulInAnAgentChunkReachesNoReply) {
    std::string agent = kCopilotAgent;
    const std::string chunk =
        R"(echo '{"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hello "}}}}')";
    agent.replace(
        agent.find(chunk), chunk.size(),
        R"(printf '%s\n' '{"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hel\u0000lo "}}}}')");
    tools.write("copilot", agent, FakeTools::Input::ignored);
    CopilotACPSession session(5s);
    session.start("copilot", {}, path(), dir.path().string());
    EXPECT_EQ(session.send("hello"), "Hello world 3");
}

// An error in any form (also a bare text, not JSON-RPC's object), or a turn the agent refused or that was
// cancelled, fails the turn: the chunks before it are no answer.
TEST_F(CLISessionsTest, AnAgentErrorOfAnyFormFailsTheTurn) {
    const std::string response =
        R"("{\"jsonrpc\":\"2.0\",\"id\":$id,\"result\":{\"stopReason\":\"end_turn\"}}")";
    const struct {
        const char* response;
        const char* reason;
    } cases[] = {
        {R"("{\"jsonrpc\":\"2.0\",\"id\":$id,\"error\":\"overloaded\"}")", "overloaded"},
        {R"("{\"jsonrpc\":\"2.0\",\"id\":$id,\"result\":{\"stopReason\":\"refusal\"}}")",
         "the agent ended its turn: refusal"},
        {R"("{\"jsonrpc\":\"2.0\",\"id\":$id,\"result\":{\"stopReason\":\"cancelled\"}}")",
         "the agent ended its turn: cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string agent = kCopilotAgent;
        ASSERT_NE(agent.find(response), std::string::npos);
        agent.replace(agent.find(response), response.size(), c.response);
        tools.write("copilot", agent, FakeTools::Input::ignored);
        CopilotACPSession session(5s);
        session.start("copilot", {}, path(), dir.path().string());
        try {
            const std::string answer = session.send("hello");
            ADD_FAILURE() << "answered " << answer;
        } catch (const RemoteAISummarizationError& error) {
            EXPECT_EQ(error.kind(), RemoteAISummarizationError::Kind::cliFailed);
            EXPECT_EQ(error.standardError(), c.reason);
        }
    }
}

// Requests of the agent's own, each refusal nearly a pipe's worth, and then the agent reads no more.
const char* kRequestFlood = R"(t=$(head -c 60000 /dev/zero | tr '\0' x)
i=0; while [ $i -lt 20 ]; do i=$((i+1)); echo '{"jsonrpc":"2.0","id":"'$t'","method":"fs/read","params":{}}'; done
exec sleep 60)";

// The refusals cannot go: neither the session's end nor a stop may wait for them one after another.
TEST_F(CLISessionsTest, AnAgentThatFloodsRequestsAndStopsReadingIsStopped) {
    // At the handshake: start() gives up after the reply limit and the session stops at once.
    tools.write("copilot", std::string("read -r line\n") + kRequestFlood, FakeTools::Input::ignored);
    const auto start = std::chrono::steady_clock::now();
    {
        CopilotACPSession session(1s);
        EXPECT_EQ(failureOf([&] { session.start("copilot", {}, path(), dir.path().string()); }),
                  SessionErrorKind::timeout);
        EXPECT_FALSE(session.running());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s); // 20 s when each refusal waits its limit

    // At a turn: the turn times out, and the agent, which can hold no conversation, is stopped.
    std::string agent = kCopilotAgent;
    agent.replace(agent.find("*slow*)"), 0, std::string("*flood*) ") + kRequestFlood + ";; ");
    tools.write("copilot", agent, FakeTools::Input::ignored);
    CopilotACPSession session(1s);
    session.start("copilot", {}, path(), dir.path().string());
    EXPECT_EQ(failureOf([&] { session.send("flood"); }), SessionErrorKind::timeout);
    bool ended = false;
    for (int i = 0; i < 50 && !(ended = !session.running()); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(ended);
}

TEST_F(CLISessionsTest, AfterATimeOutTheAgentSessionWorksAgain) {
    CopilotACPSession session(2s);
    session.start("copilot", {}, path(), dir.path().string());
    EXPECT_EQ(failureOf([&] { session.send("slow question"); }), SessionErrorKind::timeout);
    letSlowAnswersGo();
    // The late chunks and response of request 3 come while request 4 waits; it gets its own.
    EXPECT_EQ(session.send("next"), "Hello world 4");
}

// The tool is up with its own threads, then no thread is left for the session's reader: the start
// fails as a launch, nothing runs, and the session starts once threads are back.
TEST_F(CLISessionsTest, ASessionWhoseReaderCannotStartIsNotLeftRunning) {
    std::optional<testing::ThreadsExhausted> exhausted;
    bool exhaustAfterLaunch = true;
    const ToolLauncher launchThenExhaust = [&](const platform::ProcessSpec& spec) {
        auto process = platform::ChildProcess::launch(spec);
        if (exhaustAfterLaunch)
            exhausted.emplace();
        return process;
    };
    CLIPersistentSession claude(5s, launchThenExhaust);
    EXPECT_THROW(claude.start("claude", {}, path()), platform::ProcessLaunchError);
    exhausted.reset();
    EXPECT_FALSE(claude.running());
    EXPECT_EQ(failureOf([&] { claude.send("hello"); }), SessionErrorKind::notRunning);

    CopilotACPSession copilot(5s, launchThenExhaust);
    EXPECT_THROW(copilot.start("copilot", {}, path(), dir.path().string()), platform::ProcessLaunchError);
    exhausted.reset();
    EXPECT_FALSE(copilot.running());

    exhaustAfterLaunch = false;
    claude.start("claude", {}, path());
    EXPECT_EQ(claude.send("hello"), "answer 1");
}

} // namespace
} // namespace velnote
