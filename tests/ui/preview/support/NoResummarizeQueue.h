#pragma once

#include "ui/preview/core/SummaryPreviewState.h"

#include <filesystem>
#include <future>

namespace velnote::testing {

// A queue for summary windows that are only looked at: every operation is done at once.
class NoResummarizeQueue final : public ResummarizeQueue {
  public:
    std::future<void> retrySummaryOnly(const std::filesystem::path&) override { return ready(); }
    std::future<void> pushSnapshotsForced() override { return ready(); }

  private:
    static std::future<void> ready() {
        std::promise<void> done;
        done.set_value();
        return done.get_future();
    }
};

} // namespace velnote::testing
