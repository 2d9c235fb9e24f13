#include "context/ocr/VisionOCRService.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace velnote {
namespace {

using platform::TextObservation;
using namespace std::chrono_literals;

// Answers with fixed lines and remembers what it was asked.
class FakeRecognizer final : public platform::TextRecognizer {
  public:
    std::vector<TextObservation> recognize(const platform::GrayImage& image,
                                           const platform::TextRecognitionRequest& request,
                                           const std::stop_token&, std::string& error) override {
        ++calls;
        seenSize = {image.width, image.height};
        lastRequest = request;
        error = failure;
        return lines;
    }
    int calls = 0;
    std::pair<int, int> seenSize;
    platform::TextRecognitionRequest lastRequest;
    std::vector<TextObservation> lines;
    std::string failure;
};

class DefaultVisionOCRServiceTest : public ::testing::Test {
  protected:
    DefaultVisionOCRService service() {
        return DefaultVisionOCRService(VisionOCRDependencies{
            .recognizer = &recognizer,
            .supportedLanguages =
                [] {
                    return std::vector<std::string>{"en-US", "ja-JP"};
                },
            .effectiveInputLanguage = [this] { return inputLanguage; },
            .customWords = [] { return std::vector<std::string>{"Hushtape"}; },
        });
    }
    FakeRecognizer recognizer;
    std::optional<std::string> inputLanguage;
    platform::RgbImage image{400, 300, std::vector<std::uint8_t>(400 * 300 * 3, 250)};
};

TEST_F(DefaultVisionOCRServiceTest, AsksWithTheSessionsLanguagesAndTheCustomWords) {
    recognizer.lines = {
        {.text = "Sprint retrospective\n", .confidence = 0.9F, .x = 20, .y = 100, .width = 500, .height = 30},
        {.text = "ok", .confidence = 0.9F, .x = 20, .y = 200, .width = 30, .height = 20}};
    auto ocr = service();
    const auto lines = ocr.extractImportantTextWithVision(image, nullptr, nullptr, 800, {"ja", "fr-FR"});
    EXPECT_EQ(recognizer.seenSize, (std::pair{400, 300}));
    EXPECT_EQ(recognizer.lastRequest.languages, std::vector<std::string>{"ja-JP"});
    EXPECT_EQ(recognizer.lastRequest.customWords, std::vector<std::string>{"Hushtape"});
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].text, "Sprint retrospective");
    EXPECT_EQ(lines[0].boundingBox, (PixelRect{20, 100, 380, 30})); // cut to the image

    inputLanguage = "en_US"; // the session's languages match nothing: the input language leads
    EXPECT_EQ(ocr.recognizeTextOnEntireImage(image, {"xx"}), "Sprint retrospective\n ok");
    EXPECT_EQ(recognizer.lastRequest.languages, (std::vector<std::string>{"en-US", "ja-JP"}));
}

TEST_F(DefaultVisionOCRServiceTest, CancelledOrFailedRecognitionGivesNothing) {
    recognizer.lines = {
        {.text = "Quarterly numbers", .confidence = 1, .x = 0, .y = 100, .width = 100, .height = 20}};
    auto ocr = service();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(
        ocr.extractImportantTextWithVision(image, nullptr, nullptr, 800, {}, stop.get_token()).empty());
    EXPECT_EQ(ocr.extractStructuredTextRegions(image, nullptr, nullptr, 100, 20, stop.get_token()).second, 0);
    EXPECT_EQ(recognizer.calls, 0);
    EXPECT_TRUE(
        ocr.extractStructuredTextRegions(platform::RgbImage{}, nullptr, nullptr, 100, 20).first.empty());

    recognizer.lines.clear();
    recognizer.failure = "cannot load the recognition data";
    EXPECT_EQ(ocr.recognizeTextOnEntireImage(image, {}), "");
}

// Ignores its stop until the test lets it go, as the recogniser does in its layout pass.
class StallingRecognizer final : public platform::TextRecognizer {
  public:
    std::vector<TextObservation> recognize(const platform::GrayImage&,
                                           const platform::TextRecognitionRequest&, const std::stop_token&,
                                           std::string&) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        ended_ = true;
        changed_.notify_all();
        return {{.text = "Late line of text", .confidence = 1, .x = 0, .y = 100, .width = 200, .height = 20}};
    }
    void waitEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    // Lets the recognition end and waits until it has, so that nothing refers to this afterwards.
    void releaseAndWait() {
        std::unique_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return ended_ || !entered_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
    bool ended_ = false;
};

TEST(DefaultVisionOCRServiceStopTest, AStopReturnsWhileTheRecogniserStillWorksAndItsLinesAreDropped) {
    const platform::RgbImage image{400, 300, std::vector<std::uint8_t>(400 * 300 * 3, 250)};
    using Call = std::function<bool(DefaultVisionOCRService&, std::stop_token)>; // true: empty result
    const std::pair<const char*, Call> calls[] = {
        {"lines",
         [&](DefaultVisionOCRService& ocr, std::stop_token stop) {
             return ocr.extractImportantTextWithVision(image, nullptr, nullptr, 800, {}, stop).empty();
         }},
        {"whole text",
         [&](DefaultVisionOCRService& ocr, std::stop_token stop) {
             return ocr.recognizeTextOnEntireImage(image, {}, stop).empty();
         }},
        {"regions",
         [&](DefaultVisionOCRService& ocr, std::stop_token stop) {
             const auto [regions, salient] =
                 ocr.extractStructuredTextRegions(image, nullptr, nullptr, 100, 20, stop);
             return regions.empty() && salient == 0;
         }},
    };
    for (const auto& [name, call] : calls) {
        StallingRecognizer recognizer;
        DefaultVisionOCRService ocr(VisionOCRDependencies{
            .recognizer = &recognizer,
            .supportedLanguages = [] { return std::vector<std::string>{"en-US"}; },
            .effectiveInputLanguage = [] { return std::optional<std::string>(); },
            .customWords = [] { return std::vector<std::string>(); },
        });
        std::stop_source stop;
        auto result = std::async(std::launch::async, [&] { return call(ocr, stop.get_token()); });
        recognizer.waitEntered();
        stop.request_stop();
        const bool returned = result.wait_for(10s) == std::future_status::ready;
        recognizer.releaseAndWait();
        ASSERT_TRUE(returned) << name << ": the stop waited for the recogniser";
        EXPECT_TRUE(result.get()) << name;
    }
}

TEST(DefaultVisionOCRServiceWordsTest, UserDictionaryGivesWrongThenCorrectTexts) {
    const std::vector<UserDictionaryEntry> entries{{.id = {}, .wrong = "", .correct = "Kubernetes"},
                                                   {.id = {}, .wrong = "teh", .correct = "the"},
                                                   {.id = {}, .wrong = "x", .correct = ""}};
    EXPECT_EQ(DefaultVisionOCRService::customWordsOf(entries),
              (std::vector<std::string>{"Kubernetes", "teh", "the", "x"}));
    EXPECT_TRUE(DefaultVisionOCRService::customWordsOf({}).empty());
}

} // namespace
} // namespace velnote
