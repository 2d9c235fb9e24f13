#pragma once

#include "engine/diarization/DiarithError.h"
#include "platform/fs/Files.h"

#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace diarith::testing {

// Expects `call` to throw DiarithError::invalidConfiguration whose text contains `naming`.
template <class F> void expectRefused(F&& call, const std::string& naming) {
    try {
        call();
        ADD_FAILURE() << "expected DiarithError naming " << naming;
    } catch (const DiarithError& e) {
        EXPECT_EQ(e.code(), DiarithError::Code::invalidConfiguration);
        EXPECT_THAT(e.what(), ::testing::HasSubstr(naming));
    }
}

// One way to damage a network file.
struct FileDamage {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
};

// Expects `load` to refuse `file` damaged each way (from its `whole` bytes each time) with
// DiarithError::modelUnavailable naming the file, and to load nothing.
template <class Load>
void expectDamagedFilesRefused(const std::filesystem::path& file, const std::string& whole,
                               const std::vector<FileDamage>& damages, Load load) {
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        velnote::platform::writeFileAtomically(file, whole);
        d.damage(file);
        decltype(load(file)) loaded;
        try {
            loaded = load(file);
            ADD_FAILURE() << "loaded";
        } catch (const DiarithError& e) {
            EXPECT_EQ(e.code(), DiarithError::Code::modelUnavailable);
            EXPECT_THAT(e.what(), ::testing::HasSubstr(file.string()));
        }
        EXPECT_EQ(loaded, nullptr);
    }
}

} // namespace diarith::testing
