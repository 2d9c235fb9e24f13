#include "engine/foundation/HubClient.h"

#include "engine/foundation/FileLock.h"
#include "engine/foundation/HubRequest.h"
#include "support/CacheFiles.h"
#include "support/FakeHub.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/WithoutHome.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>

namespace basalith {
namespace {

namespace fs = std::filesystem;
using testing::bookkeepingFiles;
using testing::FakeHub;
using testing::hubFailure;
using testing::patterned;
using testing::readFile;
using testing::writeFile;

constexpr const char* kRepo = "owner/models";
const std::string kSmall = "m/small.bin";
const std::string kLarge = "m/large.bin";

// What the hub client does with answers that stop short, change under it, lie or come twice.
class HubClientTest : public ::testing::Test {
  protected:
    HubClientTest() {
        hub.addFile(kRepo, kSmall, patterned(1000, 'a'));
        hub.addFile(kRepo, kLarge, patterned(3000, 'b'));
    }

    HubClient client() const {
        return HubClient(HubClientOptions{.downloadBase = temp.path(), .endpoint = hub.endpoint()});
    }
    fs::path repo() const { return temp.path() / "models" / kRepo; }
    std::optional<HubError::Kind> snapshotFailure(const std::string& pattern = "m/*") const {
        return hubFailure([&] { client().snapshot(kRepo, "main", {pattern}); });
    }

    FakeHub hub;
    velnote::testing::TempDir temp;
};

// A file that changed on the hub after an interruption is fetched whole, never stitched from two
// versions.
TEST_F(HubClientTest, ChangedFileIsFetchedWholeNotStitched) {
    hub.breakOff(kSmall, 600);
    EXPECT_EQ(snapshotFailure(kSmall), HubError::Kind::interrupted);
    const std::string firstVersion = hub.etag(kRepo, kSmall);
    hub.addFile(kRepo, kSmall, patterned(1000, 'k')); // same size, other bytes

    client().snapshot(kRepo, "main", {kSmall});
    EXPECT_EQ(hub.lastRange(kSmall), "bytes=600-");
    EXPECT_EQ(hub.lastIfRange(kSmall), firstVersion);
    EXPECT_EQ(readFile(repo() / kSmall), patterned(1000, 'k'));
    EXPECT_EQ(bookkeepingFiles(repo()), std::vector<std::string>{});
}

// A lock file whose kept validator could not go into a request as it stands (a line break would add
// a header; a huge file would be read whole) counts as no validator: the file is fetched again.
TEST_F(HubClientTest, DamagedKeptValidatorRestartsTheFile) {
    for (const std::string& kept :
         {hub.etag(kRepo, kSmall) + "\r\nX-Extra: 1", std::string(FileLock::kMaxContentBytes + 1, 'v')}) {
        SCOPED_TRACE(kept.substr(0, 40));
        fs::remove_all(temp.path() / "models");
        hub.breakOff(kSmall, 600);
        EXPECT_EQ(snapshotFailure(kSmall), HubError::Kind::interrupted);
        writeFile(repo() / (kSmall + HubClient::kLockSuffix), kept);

        client().snapshot(kRepo, "main", {kSmall});
        EXPECT_EQ(hub.lastRange(kSmall), std::nullopt) << "fetched whole";
        EXPECT_EQ(readFile(repo() / kSmall), patterned(1000, 'a'));
    }
}

// A FIFO where the partial file goes fails the download at once; nothing waits for a reader.
TEST_F(HubClientTest, AFifoInPlaceOfThePartialFileIsAFileSystemError) {
    fs::create_directories(repo() / "m");
    ASSERT_EQ(::mkfifo((repo() / (kSmall + HubClient::kIncompleteSuffix)).c_str(), 0600), 0);
    EXPECT_EQ(snapshotFailure(kSmall), HubError::Kind::fileSystem);
}

// A link planted where the partial file or its lock file goes would have the download write a file
// outside (the lock file gets the validator of the bytes kept).
TEST_F(HubClientTest, ALinkInPlaceOfADownloadsOwnFileIsRefusedAndTheFileOutsideKept) {
    for (const char* linked : {HubClient::kIncompleteSuffix, HubClient::kLockSuffix}) {
        SCOPED_TRACE(linked);
        fs::remove_all(temp.path() / "models");
        fs::create_directories(repo() / "m");
        writeFile(temp.path() / "outside", "kept");
        // Beside the lock file, bytes of an earlier try that its validator would continue.
        if (linked == std::string_view(HubClient::kLockSuffix))
            writeFile(repo() / (kSmall + HubClient::kIncompleteSuffix), patterned(1000, 'a').substr(0, 300));
        fs::create_symlink(temp.path() / "outside", repo() / (kSmall + linked));
        EXPECT_EQ(snapshotFailure(kSmall), HubError::Kind::fileSystem);
        EXPECT_EQ(readFile(temp.path() / "outside"), "kept");
    }
}

// Models are the user's alone whatever the umask: files 0600, the folders made for them 0700.
TEST_F(HubClientTest, DownloadsArePrivateUnderAnOpenUmask) {
    const mode_t previous = ::umask(0);
    client().snapshot(kRepo, "main", {kSmall});
    ::umask(previous);
    const auto mode = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode(repo() / kSmall), 0600u);
    EXPECT_EQ(mode(repo() / "m"), 0700u);
}

// Without $HOME the models go to the home folder the password database names; with no home folder
// at all there is no default, never the shared temporary folder where another user could plant them.
TEST(HubClientDefaultBaseTest, NeverTheSharedTemporaryFolder) {
    {
        const velnote::testing::ScopedEnv noHome("HOME", std::nullopt);
        const passwd* user = ::getpwuid(::getuid());
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(HubClient::defaultDownloadBase(), fs::path(user->pw_dir) / "Documents" / "huggingface");
    }
    const auto outcome = velnote::testing::checkWithoutHome([] {
        try {
            HubClient::defaultDownloadBase();
        } catch (const HubError& e) {
            return e.kind() == HubError::Kind::fileSystem;
        }
        return false;
    });
    if (!outcome)
        GTEST_SKIP() << "needs root to run as a user without a home folder";
    EXPECT_TRUE(*outcome);
}

// A range answer with fewer bytes than asked is continued; until the file is whole its marker
// stays, so the model never counts as present with a file missing.
TEST_F(HubClientTest, ShortRangeAnswerIsContinuedAndTheMarkerKept) {
    hub.breakOff(kSmall, 100);
    EXPECT_EQ(snapshotFailure(), HubError::Kind::interrupted);
    hub.answerShortRange(kSmall, 50);
    hub.dropAfter(kSmall, 0); // the continuation breaks off
    EXPECT_EQ(snapshotFailure(), HubError::Kind::interrupted);
    EXPECT_EQ(hub.lastRange(kSmall), "bytes=150-");
    EXPECT_EQ(readFile(repo() / (kSmall + ".incomplete")), patterned(1000, 'a').substr(0, 150));

    hub.answerShortRange(kSmall, 50);
    client().snapshot(kRepo, "main", {"m/*"});
    EXPECT_EQ(hub.lastRange(kSmall), "bytes=200-");
    EXPECT_EQ(readFile(repo() / kSmall), patterned(1000, 'a'));
    EXPECT_EQ(readFile(repo() / kLarge), patterned(3000, 'b'));
    EXPECT_EQ(bookkeepingFiles(repo()), std::vector<std::string>{});
}

// A range answer that starts at another byte than the one asked for cannot continue the kept bytes:
// the file is fetched again whole, rather than the same answer refused on every later call.
TEST_F(HubClientTest, RangeAnswerFromAnotherByteRestartsTheFile) {
    hub.breakOff(kSmall, 600);
    EXPECT_EQ(snapshotFailure(kSmall), HubError::Kind::interrupted);
    hub.answerRangeFromStart(kSmall);

    EXPECT_EQ(snapshotFailure(kSmall), std::nullopt);
    EXPECT_EQ(hub.lastRange(kSmall), std::nullopt) << "fetched whole after the range answer";
    EXPECT_EQ(readFile(repo() / kSmall), patterned(1000, 'a'));
    EXPECT_EQ(bookkeepingFiles(repo()), std::vector<std::string>{});
}

// A hub whose answers break off: each answer of a file, in turn, drops the connection once it has
// sent the file up to the byte `cuts` names; later answers are whole. The server answers ranges
// (206) under one strong ETag.
TEST(HubClientCutAnswersTest, AnAnswerThatBreaksOffIsContinuedWithinTheCallAFewTimes) {
    const std::string content = patterned(1000, 'c');
    const HubFile file{.path = "m/cut.bin",
                       .size = 1000,
                       .digest = ContentDigest{ContentDigest::Kind::sha256,
                                               digestOfBytes(content, ContentDigest::Kind::sha256)}};
    struct Case {
        const char* name;
        std::vector<std::size_t> cuts;
        std::vector<std::string> ranges; // of each request, "" for none
        std::optional<std::size_t> keptOnFailure;
    };
    const Case cases[] = {
        {"cut once at 40%", {400}, {"", "bytes=400-"}, std::nullopt},
        {"cut three times, each adding bytes",
         {100, 300, 700},
         {"", "bytes=100-", "bytes=300-", "bytes=700-"},
         std::nullopt},
        {"cut four times", {100, 200, 300, 400}, {"", "bytes=100-", "bytes=200-", "bytes=300-"}, 400},
        {"a continuation that adds nothing", {500, 500}, {"", "bytes=500-"}, 500},
        {"cut before the first byte", {0}, {""}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velnote::testing::LoopbackServer hub;
        std::atomic<std::size_t> answered = 0;
        hub.setHandler([&](const velnote::testing::RecordedRequest&) {
            const std::size_t index = answered++;
            auto reply = velnote::testing::CannedReply::ok(content);
            reply.contentType = "application/octet-stream";
            reply.headers = {{"ETag", "\"v1\""}};
            reply.cutAfter = index < c.cuts.size() ? c.cuts[index] : content.size();
            return reply;
        });
        velnote::testing::TempDir temp;
        const fs::path target = temp.path() / "cut.bin";
        const HubClient client(HubClientOptions{.downloadBase = temp.path(), .endpoint = hub.url()});
        std::optional<HubError> failure;
        try {
            client.fetchFile(kRepo, "main", file, target);
        } catch (const HubError& error) {
            failure = error;
        }

        std::vector<std::string> ranges;
        for (const auto& request : hub.requests()) {
            ranges.push_back(request.header("Range"));
            if (request.hasHeader("Range")) {
                EXPECT_EQ(request.header("If-Range"), "\"v1\"");
            }
        }
        EXPECT_EQ(ranges, c.ranges);
        if (!c.keptOnFailure) {
            EXPECT_FALSE(failure) << failure->what();
            EXPECT_EQ(readFile(target), content);
            continue;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), HubError::Kind::interrupted) << failure->what();
        EXPECT_NE(std::string(failure->what())
                      .find("broke off at byte " + std::to_string(*c.keptOnFailure) + " of 1000"),
                  std::string::npos)
            << failure->what();
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(readFile(target.string() + HubClient::kIncompleteSuffix),
                  content.substr(0, *c.keptOnFailure))
            << "kept for the next call";
    }
}

// An answer whose validator holds control characters (which would go into the If-Range header as
// they stand) breaks off: its bytes cannot be confirmed by a range request, so the file restarts.
TEST(HubClientCutAnswersTest, AValidatorWithControlCharactersIsNeverSentBack) {
    const std::string content = patterned(1000, 'c');
    const HubFile file{.path = "m/cut.bin",
                       .size = 1000,
                       .digest = ContentDigest{ContentDigest::Kind::sha256,
                                               digestOfBytes(content, ContentDigest::Kind::sha256)}};
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> validators[] = {
        {"an ETag with a control character", {{"ETag", "\"v1\x01X-Extra: 1\""}}},
        {"an ETag with DEL", {{"ETag", "\"v1\x7f\""}}},
        {"a date with an escape", {{"Last-Modified", "Tue, 01 Dec 2026 \x1b[2J10:00:00 GMT"}}},
    };
    for (const auto& [name, headers] : validators) {
        SCOPED_TRACE(name);
        velnote::testing::LoopbackServer hub;
        std::atomic<int> answered = 0;
        hub.setHandler([&](const velnote::testing::RecordedRequest&) {
            auto reply = velnote::testing::CannedReply::ok(content);
            reply.contentType = "application/octet-stream";
            reply.headers = headers;
            reply.cutAfter = answered++ == 0 ? 400 : content.size();
            return reply;
        });
        velnote::testing::TempDir temp;
        const fs::path target = temp.path() / "cut.bin";
        HubClient(HubClientOptions{.downloadBase = temp.path(), .endpoint = hub.url()})
            .fetchFile(kRepo, "main", file, target);

        ASSERT_EQ(hub.requests().size(), 2u);
        for (const auto& request : hub.requests()) {
            EXPECT_FALSE(request.hasHeader("Range")) << request.header("Range");
            EXPECT_FALSE(request.hasHeader("If-Range"));
        }
        EXPECT_EQ(readFile(target), content);
    }
}

TEST_F(HubClientTest, SizeMustAgreeWithTheListing) {
    hub.overrideListedSize(kRepo, kSmall, 999);
    EXPECT_EQ(snapshotFailure(kSmall), HubError::Kind::invalidResponse);
    EXPECT_FALSE(fs::exists(repo() / kSmall));
    EXPECT_TRUE(fs::exists(repo() / (kSmall + ".incomplete")));

    // A chunked answer that never ends is cut off past the listed size, not written on for ever.
    hub.overrideListedSize(kRepo, kSmall, 1000);
    hub.sendEndlessly(kSmall);
    EXPECT_EQ(snapshotFailure(kSmall), HubError::Kind::invalidResponse);
    EXPECT_FALSE(fs::exists(repo() / kSmall));
    EXPECT_EQ(readFile(repo() / (kSmall + ".incomplete")), "");

    // A file of the wrong size under its own name (left by an older, racing download) is replaced.
    hub.overrideListedSize(kRepo, kSmall, 1000);
    writeFile(repo() / kSmall, patterned(2000, 'a'));
    client().snapshot(kRepo, "main", {kSmall});
    EXPECT_EQ(readFile(repo() / kSmall), patterned(1000, 'a'));
    EXPECT_EQ(bookkeepingFiles(repo()), std::vector<std::string>{});
}

// Over HTTP/1 a body without a length or chunking ends with the connection, so a cut one looks
// whole: it is not taken.
TEST_F(HubClientTest, BodyWithoutALengthIsNotTakenAsComplete) {
    hub.setListingSizes(false);
    hub.sendWithoutLength(kSmall, 100);
    EXPECT_EQ(snapshotFailure(kSmall), HubError::Kind::invalidResponse);
    EXPECT_FALSE(fs::exists(repo() / kSmall));
    EXPECT_TRUE(fs::exists(repo() / (kSmall + ".incomplete")));

    client().snapshot(kRepo, "main", {kSmall});
    EXPECT_EQ(readFile(repo() / kSmall), patterned(1000, 'a'));
}

// Whatever a hub sends that is not the file it names (cut short under the whole file's ETag, other
// bytes on a resume, a size no disk holds, a drip, nothing to check the bytes against) is refused
// with the client's own error, and no byte of it is kept.
TEST_F(HubClientTest, DownloadsTheHubCannotProveAreRefusedAndNothingKept) {
    using Options = HubClientOptions;
    struct Case {
        const char* name;
        std::function<void(FakeHub&, Options&)> arrange;
        HubError::Kind failure;
        bool interruptedFirst = false; // the file broke off at byte 600 once before
    };
    const Case cases[] = {
        {"cut under the whole file's ETag, digest listed",
         [](FakeHub& h, Options&) {
             h.setListingSizes(false);
             h.truncateNext(kSmall, 500);
         },
         HubError::Kind::invalidResponse},
        {"cut under the whole file's ETag, digest only in the ETag",
         [](FakeHub& h, Options&) {
             h.setListingSizes(false);
             h.setListedDigest(FakeHub::ListedDigest::none);
             h.truncateNext(kSmall, 500);
         },
         HubError::Kind::invalidResponse},
        {"cut, git blob id listed",
         [](FakeHub& h, Options&) {
             h.setListingSizes(false);
             h.setListedDigest(FakeHub::ListedDigest::gitBlob);
             h.truncateNext(kSmall, 500);
         },
         HubError::Kind::invalidResponse},
        {"other bytes on resume",
         [](FakeHub& h, Options&) { h.resumeWithOtherBytes(kSmall, patterned(1000, 'z')); },
         HubError::Kind::invalidResponse, true},
        {"no digest named anywhere",
         [](FakeHub& h, Options&) {
             h.setListedDigest(FakeHub::ListedDigest::none);
             h.setDigestEtags(false);
         },
         HubError::Kind::invalidResponse},
        {"listing larger than the disk",
         [](FakeHub& h, Options&) { h.overrideListedSize(kRepo, kSmall, std::uint64_t{1} << 62); },
         HubError::Kind::noSpace},
        {"drip below the minimum rate",
         [](FakeHub& h, Options& options) {
             h.dripNext(kSmall, std::chrono::milliseconds(200));
             options.minimumRate = 1000;
             options.rateWindow = std::chrono::seconds(1);
         },
         HubError::Kind::network},
        {"past the total limit",
         [](FakeHub& h, Options& options) {
             h.dripNext(kSmall, std::chrono::milliseconds(20));
             options.minimumRate = 0;
             options.totalLimit = std::chrono::milliseconds(300);
         },
         HubError::Kind::network},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHub stand; // a hub of its own: no setting left from another case
        stand.addFile(kRepo, kSmall, patterned(1000, 'a'));
        fs::remove_all(temp.path() / "models");
        Options options{.downloadBase = temp.path(), .endpoint = stand.endpoint()};
        const auto snapshot = [&] {
            return hubFailure([&] { HubClient(options).snapshot(kRepo, "main", {kSmall}); });
        };
        if (c.interruptedFirst) {
            stand.breakOff(kSmall, 600);
            EXPECT_EQ(snapshot(), HubError::Kind::interrupted);
        }
        c.arrange(stand, options);

        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(snapshot(), c.failure);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_FALSE(fs::exists(repo() / kSmall));
        // Bytes that arrived too slowly are sound and kept for a resume; refused ones are not.
        std::error_code ec;
        const auto kept = fs::file_size(repo() / (kSmall + HubClient::kIncompleteSuffix), ec);
        EXPECT_TRUE(ec || kept <= (c.failure == HubError::Kind::network ? 1000u : 0u)) << kept;
    }
}

// Each way a hub names a file's content verifies the whole file: the listing's SHA-256, a small
// file's git blob id, or the SHA-256 ETag alone.
TEST_F(HubClientTest, EachNamedDigestAcceptsTheWholeFile) {
    for (const auto digest :
         {FakeHub::ListedDigest::sha256, FakeHub::ListedDigest::gitBlob, FakeHub::ListedDigest::none}) {
        SCOPED_TRACE(static_cast<int>(digest));
        fs::remove_all(temp.path() / "models");
        hub.setListedDigest(digest);
        client().snapshot(kRepo, "main", {"m/*"});
        EXPECT_EQ(readFile(repo() / kSmall), patterned(1000, 'a'));
        EXPECT_EQ(readFile(repo() / kLarge), patterned(3000, 'b'));
    }
    EXPECT_EQ(digestOfBytes("hello", ContentDigest::Kind::gitBlob),
              "b6fc4c620b67d95f953a5c1c1230aaab5db5a1b0");
}

TEST_F(HubClientTest, RedirectsAreBounded) {
    hub.redirectListing(3);
    EXPECT_EQ(client().listFiles(kRepo, "main", {}), (std::vector<std::string>{kLarge, kSmall}));
    hub.redirectListing(HubRequest::kMaxRedirects + 1);
    EXPECT_EQ(hubFailure([&] { client().listFiles(kRepo, "main", {}); }), HubError::Kind::network);
}

// A hub sends large files on to a content store elsewhere: the token goes only where it was given,
// the same scheme, host and port.
TEST(HubRequestTest, TheTokenStaysWithTheOriginItWasGivenFor) {
    using velnote::testing::CannedReply;
    velnote::testing::LoopbackServer hubServer;
    velnote::testing::LoopbackServer store;
    store.reply(CannedReply::ok("bytes"));
    const struct {
        std::string location;
        const velnote::testing::LoopbackServer& answering;
        bool tokenSent;
    } cases[] = {{"/file", hubServer, true},
                 {hubServer.url("localhost") + "/file", hubServer, false},
                 {store.url() + "/file", store, false}};
    for (const auto& [location, answering, tokenSent] : cases) {
        SCOPED_TRACE(location);
        hubServer.setHandler([&](const velnote::testing::RecordedRequest& request) {
            if (request.path == "/file")
                return CannedReply::ok("bytes");
            CannedReply moved = CannedReply::with(302, "");
            moved.headers = {{"Location", location}};
            return moved;
        });
        HubRequest request(hubServer.url() + "/resolve", std::string("hf_secret"));
        request.run(TransferLimits{});
        EXPECT_EQ(answering.requests().back().path, "/file");
        EXPECT_EQ(answering.requests().back().header("Authorization"), tokenSent ? "Bearer hf_secret" : "");
    }
}

// A hub or mirror on this machine is asked directly, whatever proxy the environment names.
TEST_F(HubClientTest, AHubOnThisMachineIsAskedPastTheProxy) {
    velnote::testing::LoopbackServer proxy; // a proxy that cannot reach it: 404 to everything
    const velnote::testing::ScopedEnv httpProxy("http_proxy", proxy.url());
    EXPECT_EQ(client().listFiles(kRepo, "main", {}), (std::vector<std::string>{kLarge, kSmall}));
}

TEST_F(HubClientTest, HostileListingsAreRefused) {
    const std::string oversized =
        R"({"siblings":[],"padding":")" + std::string(HubClient::kMaxListingBytes, 'x') + R"("})";
    const std::string bodies[] = {
        oversized,
        R"({"siblings":[{"rfilename":"m/a\u0000b"}]})",
        R"({"siblings":[{"rfilename":"m/a\u007fb"}]})",
        R"({"siblings":[{"rfilename":"m/\u001b[2Jb"}]})",
        R"({"siblings":[{"rfilename":"m/a\nb"}]})",
        // Valid siblings, but nested past the depth limit elsewhere in the answer.
        R"({"siblings":[],"extra":)" + std::string(200, '[') + std::string(200, ']') + "}",
        R"({"siblings":[{"rfilename":"m/small.bin","size":-1}]})",
        R"({"siblings":[{"rfilename":"m/small.bin","size":"1000"}]})",
        R"({"siblings":[{"rfilename":"m/small.bin","size":1e999}]})",
        R"({"siblings":[{"rfilename":"m/small.bin","size":1.5}]})",
        R"({"siblings":{"rfilename":"m/small.bin"}})",
        R"({"siblings":[{"rfilename":"m/small.bin"})",
    };
    for (const auto& body : bodies) {
        hub.overrideListingBody(kRepo, body);
        EXPECT_EQ(hubFailure([&] { client().listFiles(kRepo, "main", {}); }), HubError::Kind::invalidResponse)
            << body.substr(0, 80);
    }
}

// A listing with a file "a" and a file "a/b" cannot be stored: the snapshot says so before it
// fetches or writes anything. Another pattern's files are fetched as before.
TEST_F(HubClientTest, AFileAndAFolderOfOneNameAreRefusedBeforeAnythingIsWritten) {
    hub.addFile(kRepo, "m/a", "file");
    hub.addFile(kRepo, "m/a/b", "file inside");
    try {
        client().snapshot(kRepo, "main", {"m/*"});
        ADD_FAILURE() << "no error";
    } catch (const HubError& e) {
        EXPECT_EQ(e.kind(), HubError::Kind::invalidResponse);
        EXPECT_NE(std::string(e.what()).find("\"m/a\" both as a file and as a folder"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(hub.requestsFor("m/a") + hub.requestsFor("m/a/b") + hub.requestsFor(kSmall), 0);
    EXPECT_FALSE(fs::exists(temp.path() / "models"));

    client().snapshot(kRepo, "main", {kSmall});
    EXPECT_EQ(readFile(repo() / kSmall), patterned(1000, 'a'));
}

// Names in the hub's answer reach the error's text: however long, the text is bounded.
TEST_F(HubClientTest, LongNamesInAnAnswerGiveABoundedError) {
    const std::string name(100'000, 'n');
    for (const std::string& body : {R"({"siblings":[{"rfilename":"../)" + name + R"("}]})",
                                    R"({"siblings":[{"rfilename":")" + name + R"(","size":-1}]})"}) {
        hub.overrideListingBody(kRepo, body);
        try {
            client().listFiles(kRepo, "main", {});
            ADD_FAILURE() << "no error";
        } catch (const HubError& e) {
            EXPECT_EQ(e.kind(), HubError::Kind::invalidResponse);
            EXPECT_LE(std::string_view(e.what()).size(), velnote::platform::kMaxOutsideTextBytes + 3);
        }
    }
}

// A file another writer (thread or process) holds is waited for, and not fetched again once that
// writer has finished it. A stop request ends the wait.
TEST_F(HubClientTest, AFileAnotherWriterHoldsIsWaitedFor) {
    fs::create_directories(repo() / "m");
    auto otherWriter = std::make_optional(FileLock::acquire(repo() / (kSmall + ".incomplete.lock"), {}));

    std::stop_source stop;
    std::promise<void> started;
    std::thread stopped([&] {
        bool first = true;
        EXPECT_EQ(hubFailure([&] {
                      client().snapshot(
                          kRepo, "main", {kSmall},
                          [&](const DownloadProgress&) {
                              if (std::exchange(first, false))
                                  started.set_value();
                          },
                          stop.get_token());
                  }),
                  HubError::Kind::cancelled);
    });
    started.get_future().wait();
    stop.request_stop();
    stopped.join();

    std::promise<void> waiting;
    std::optional<HubError::Kind> failure;
    std::thread caller([&] {
        bool first = true;
        failure = hubFailure([&] {
            client().snapshot(kRepo, "main", {"m/*"}, [&](const DownloadProgress&) {
                if (std::exchange(first, false))
                    waiting.set_value();
            });
        });
    });
    waiting.get_future().wait();
    writeFile(repo() / kSmall, patterned(1000, 'a')); // the other writer finishes the file
    fs::remove(repo() / (kSmall + ".incomplete"));
    otherWriter.reset();
    caller.join();

    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(hub.requestsFor(kSmall), 0);
    EXPECT_EQ(readFile(repo() / kLarge), patterned(3000, 'b'));
    EXPECT_EQ(bookkeepingFiles(repo()), std::vector<std::string>{});
}

// Two downloads of one repository at once: each file is fetched once and written whole.
TEST_F(HubClientTest, TwoCallersAtOnceFetchEachFileOnce) {
    // Without the per-file lock the second caller's request for the file would arrive while the
    // first answer is held, and both would append to one partial file.
    hub.holdForSecondRequest(kLarge, std::chrono::milliseconds(1000));
    std::optional<HubError::Kind> failures[2];
    std::thread first([&] { failures[0] = hubFailure([&] { client().snapshot(kRepo, "main", {"m/*"}); }); });
    std::thread second([&] { failures[1] = hubFailure([&] { client().snapshot(kRepo, "main", {"m/*"}); }); });
    first.join();
    second.join();

    EXPECT_EQ(failures[0], std::nullopt);
    EXPECT_EQ(failures[1], std::nullopt);

    EXPECT_EQ(hub.requestsFor(kLarge), 1);
    EXPECT_EQ(hub.requestsFor(kSmall), 1);
    EXPECT_EQ(readFile(repo() / kLarge), patterned(3000, 'b'));
    EXPECT_EQ(readFile(repo() / kSmall), patterned(1000, 'a'));
    EXPECT_EQ(bookkeepingFiles(repo()), std::vector<std::string>{});
}

} // namespace
} // namespace basalith
