#include "speech/live/LocalModelTranslation.h"

#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/fs/AppFolders.h"
#include "platform/text/Characters.h"
#include "platform/text/Regex.h"
#include "platform/text/Split.h"
#include "platform/text/Whitespace.h"
#include "processing/modelslot/ModelExecutionSchedulerError.h"
#include "processing/modelslot/ModelExecutionSlotHold.h"
#include "providers/ondevice/LlamaOnDeviceModel.h"
#include "session/VelnoteLogger.h"
#include "speech/live/AppleTranslationError.h"
#include "summary/local/LlamaCppTextGenerator.h"
#include "summary/local/SummaryPromptBuilder.h"
#include "summary/text/SummaryFormatter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <unicode/locid.h>

namespace velnote {
namespace {

// A translation is seldom longer in tokens than its line in bytes; a little more leaves room for
// a model that opens with a sentence of its own. A line of the live transcript is short: a model
// that goes on beyond this is rambling.
std::int64_t tokenBudget(const std::string& line) {
    return std::clamp<std::int64_t>(2 * static_cast<std::int64_t>(line.size()) + 32, 64, 256);
}

const platform::Regex& leadingStampRegex() {
    static const platform::Regex regex(R"(^\[\d{2}:\d{2}\]\s*)");
    return regex;
}

std::string withoutLeadingStamp(const std::string& text) {
    const auto match = leadingStampRegex().search(text);
    return match ? text.substr(match->whole().end) : text;
}

// A note the model appends after the translation, in parentheses.
std::string withoutTrailingNote(const std::string& text) {
    static const platform::Regex note(R"(\s*\((?:note|translator's note|translation note)\b[^)]*\)\s*$)",
                                      {.caseInsensitive = true});
    const auto match = note.search(text);
    return match ? text.substr(0, match->whole().begin) : text;
}

bool endsWithColon(std::string_view text) {
    return text.ends_with(":") || text.ends_with("：");
}

// The first line of the answer that is not a lead-in to the translation.
std::string firstTranslationLine(const std::string& answer, bool colonEndsLine) {
    std::string leadIn;
    for (const auto& piece : platform::splitOn(answer, "\n")) {
        std::string candidate = platform::trimWhitespace(piece);
        if (candidate.empty() || candidate.starts_with("```")) {
            continue;
        }
        if (!colonEndsLine && endsWithColon(candidate)) {
            if (leadIn.empty()) {
                leadIn = std::move(candidate);
            }
            continue;
        }
        return candidate;
    }
    return leadIn; // nothing but a lead-in: that is what the model had to say
}

std::string withoutLabel(const std::string& text, std::string_view targetLanguage) {
    const std::string names =
        "translation|translated text|translated|" +
        platform::Regex::escapedPattern(LocalModelTranslationSession::languageName(targetLanguage)) + "|" +
        platform::Regex::escapedPattern(targetLanguage) + "|翻訳|訳";
    const platform::Regex label(R"(^\**\s*(?:)" + names + R"()\s*\**\s*[:：]\s*\**\s*)",
                                {.caseInsensitive = true});
    const auto match = label.search(text);
    return match ? platform::trimWhitespace(std::string_view(text).substr(match->whole().end)) : text;
}

// Wrapped in one pair of the quotes, with none of the closing quote inside.
bool wrappedIn(std::string_view text, std::string_view open, std::string_view close) {
    return text.size() >= open.size() + close.size() && text.starts_with(open) && text.ends_with(close) &&
           text.substr(open.size(), text.size() - open.size() - close.size()).find(close) ==
               std::string_view::npos;
}

std::string withoutAddedQuotes(const std::string& text, std::string_view line) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> quotes{
        {{"\"", "\""}, {"“", "”"}, {"'", "'"}, {"「", "」"}, {"«", "»"}, {"『", "』"}}};
    for (const auto& [open, close] : quotes) {
        if (wrappedIn(text, open, close) && !wrappedIn(line, open, close)) {
            return platform::trimWhitespace(
                text.substr(open.size(), text.size() - open.size() - close.size()));
        }
    }
    return text;
}

} // namespace

std::optional<LocalTranslationModel> onDeviceTranslationModel() {
    try {
        const std::filesystem::path dedicated = LlamaOnDeviceModel::defaultModelPath();
        std::error_code error;
        if (std::filesystem::is_regular_file(dedicated, error)) {
            return LocalTranslationModel{.file = dedicated, .model = dedicated.stem().string()};
        }
    } catch (const platform::NoHomeFolderError&) {
        // no dedicated file without a home folder; the chosen model's own path may still do
    }
    const UserSettings settings;
    if (auto file = LlamaOnDeviceModel::chosenSummaryModel(
            settings, LlamaSummarizationPipeline::LocalModelStore::standard())) {
        return LocalTranslationModel{.file = std::move(*file), .model = settings.localSummaryModel()};
    }
    return std::nullopt;
}

LocalModelTranslationSession::LocalModelTranslationSession(std::string sourceLanguage,
                                                           std::string targetLanguage,
                                                           LocalTranslationModel model,
                                                           LocalModelGeneration generation)
    : sourceLanguage_(std::move(sourceLanguage)), targetLanguage_(std::move(targetLanguage)),
      model_(std::move(model)), generation_(std::move(generation)) {
    if (!generation_.generate) {
        generation_.generate = [](const std::string& prompt, const std::filesystem::path& file,
                                  std::int64_t maxTokens, std::stop_token stop) {
            return LlamaCppTextGenerator::shared().generateAsync(prompt, file, maxTokens, stop);
        };
    }
}

void LocalModelTranslationSession::prepareTranslation() {
    std::error_code error;
    if (!std::filesystem::is_regular_file(model_.file, error)) {
        throw platform::TranslationSessionError("the local model " + model_.file.string() + " is missing");
    }
}

std::string LocalModelTranslationSession::translate(const std::string& line, std::stop_token stop) {
    const std::string request = prompt(sourceLanguage_, targetLanguage_, line, model_.model);
    std::string answer;
    for (int gaveWay = 0;; ++gaveWay) {
        Ending ending = Ending::answered;
        try {
            ending = generateOnce(request, line, stop, answer);
        } catch (const ModelExecutionSchedulerError& error) {
            throw platform::TranslationSessionError(error.what());
        } catch (const platform::CancellationError&) {
            throw platform::TranslationSessionError("the translation was stopped");
        }
        if (ending == Ending::answered) {
            break;
        }
        if (ending == Ending::timedOut) {
            throw platform::TranslationSessionError("the local model took longer than " +
                                                    std::to_string(lineTimeLimit.count()) + " s for a line");
        }
        VelnoteLogger::processing().debug("live translation gave the model slot way");
        if (gaveWay + 1 >= maxGiveWays) {
            throw platform::TranslationSessionError("the line gave the model to the live transcript " +
                                                    std::to_string(maxGiveWays) + " times");
        }
    }
    std::string translated = translationLine(answer, line, targetLanguage_);
    if (translated.empty()) {
        throw platform::TranslationSessionError("the local model gave no translation");
    }
    return translated;
}

LocalModelTranslationSession::Ending LocalModelTranslationSession::generateOnce(const std::string& request,
                                                                                const std::string& line,
                                                                                const std::stop_token& stop,
                                                                                std::string& answer) {
    auto& scheduler =
        generation_.scheduler != nullptr ? *generation_.scheduler : ModelExecutionScheduler::shared();
    auto& timers = generation_.timers != nullptr ? *generation_.timers : platform::TimerScheduler::shared();
    const ModelExecutionSlotHold hold(scheduler, ModelExecutionPriority::localSummary, stop);
    // The generation ends at the caller's stop, when a higher priority waits for the slot, or when
    // the line has had its time.
    std::stop_source generation;
    const std::stop_callback onStop(stop, [&generation] { generation.request_stop(); });
    const std::stop_callback onGiveWay(hold.yieldRequested(), [&generation] { generation.request_stop(); });
    auto timedOut = std::make_shared<std::atomic<bool>>(false);
    const platform::Timer limit =
        timers.once(lineTimeLimit, platform::ThreadPool::shared().executor(platform::Priority::utility),
                    [timedOut, generation]() mutable {
                        timedOut->store(true);
                        generation.request_stop();
                    });
    try {
        answer = generation_.generate(request, model_.file, tokenBudget(line), generation.get_token());
        return Ending::answered;
    } catch (const platform::CancellationError&) {
        if (stop.stop_requested()) {
            throw;
        }
        if (timedOut->load()) {
            return Ending::timedOut;
        }
        if (hold.yieldRequested().stop_requested()) {
            return Ending::gaveWay;
        }
        throw;
    }
}

std::string LocalModelTranslationSession::prompt(std::string_view sourceLanguage,
                                                 std::string_view targetLanguage, std::string_view line,
                                                 std::string_view model) {
    const std::string target = languageName(targetLanguage);
    const std::string system = "You translate lines of a live meeting transcript from " +
                               languageName(sourceLanguage) + " to " + target + ". Reply with the " + target +
                               " translation of the user's line and nothing else: no notes, no explanations, "
                               "no quotation marks, no time stamps.";
    return SummaryPromptBuilder::buildLlamaPrompt(line, system, model);
}

std::string LocalModelTranslationSession::translationLine(std::string_view answer, std::string_view line,
                                                          std::string_view targetLanguage) {
    const std::string source = platform::trimWhitespace(line);
    // The line goes to a file of one translation a line: the model's control characters stay out.
    std::string text = platform::withControlsAsSpaces(
        firstTranslationLine(SummaryFormatter::withoutEndMarkersAndReasoning(answer), endsWithColon(source)));
    text = withoutTrailingNote(withoutLabel(text, targetLanguage));
    if (!leadingStampRegex().search(source)) {
        text = withoutLeadingStamp(text);
    }
    return withoutAddedQuotes(platform::trimWhitespace(text), source);
}

std::string LocalModelTranslationSession::languageName(std::string_view code) {
    std::string tag(code);
    std::replace(tag.begin(), tag.end(), '_', '-');
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    if (U_FAILURE(status) || locale.getLanguage()[0] == '\0') {
        return std::string(code);
    }
    icu::UnicodeString name;
    locale.getDisplayName(icu::Locale::getEnglish(), name);
    std::string text;
    name.toUTF8String(text);
    return text.empty() ? std::string(code) : text;
}

LiveTranslationSessionFactory::LiveTranslationSessionFactory(Backends backends)
    : backends_(std::move(backends)) {
    if (!backends_.apertium) {
        backends_.apertium = std::make_shared<platform::ApertiumTranslationSessionFactory>();
    }
    if (!backends_.localModel) {
        backends_.localModel = onDeviceTranslationModel;
    }
}

namespace {

// A pair nothing here translates: its preparation says that a local model would.
class PairWithoutTranslator final : public platform::TranslationSession {
  public:
    PairWithoutTranslator(std::string source, std::string target)
        : source_(std::move(source)), target_(std::move(target)) {}

    void prepareTranslation() override {
        throw AppleTranslationError::unsupportedLanguagePair(source_, target_);
    }
    std::string translate(const std::string&, std::stop_token) override {
        throw AppleTranslationError::unsupportedLanguagePair(source_, target_);
    }

  private:
    std::string source_;
    std::string target_;
};

} // namespace

std::unique_ptr<platform::TranslationSession>
LiveTranslationSessionFactory::makeSession(const std::string& sourceLanguage,
                                           const std::string& targetLanguage) {
    if (backends_.apertium->hasPair(sourceLanguage, targetLanguage)) {
        return backends_.apertium->makeSession(sourceLanguage, targetLanguage);
    }
    if (auto model = backends_.localModel()) {
        VelnoteLogger::processing().debug("live translation {}->{} on the local model {}", sourceLanguage,
                                          targetLanguage, model->file.string());
        return std::make_unique<LocalModelTranslationSession>(sourceLanguage, targetLanguage,
                                                              std::move(*model), backends_.generation);
    }
    return std::make_unique<PairWithoutTranslator>(sourceLanguage, targetLanguage);
}

} // namespace velnote
